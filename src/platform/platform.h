#pragma once
// What differs between the shop's Windows PC and this machine: opening the
// browser, console stop signals, LAN addresses and datagrams, the
// open-file limit, the program's own path, child programs, the printer
// queues. Files are in platform/files.h, descriptors and TCP connections in
// platform/io.h, memory in platform/memory.h, child processes tied to the
// server in platform/child.h; this layer is the only code that calls the
// system.
#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/status.h"

namespace vorda::platform {

// Opens the URL in the desktop's browser without waiting; failures ignored.
void openBrowser(const std::string& url);

// This machine's LAN addresses as dotted IPv4 text, in interface order;
// falls back to the private address of the default route. Read from the
// system at most once per kAddressAge (see AddressCache).
std::vector<std::string> localIPs();

// Reading the addresses is a netlink round trip that costs more than the
// rest of a small API reply, and every page asks for them: they are kept
// this long, so a changed address shows after a few seconds at most.
inline constexpr std::chrono::milliseconds kAddressAge{3000};

// A list of addresses read through `source` when it is older than
// `maxAge` by `clock`; one reader refreshes it while the others wait.
// Safe to call from any thread.
class AddressCache {
 public:
  using Source = std::function<std::vector<std::string>()>;
  using Clock = std::function<std::chrono::steady_clock::time_point()>;
  AddressCache(Source source, std::chrono::milliseconds maxAge, Clock clock = std::chrono::steady_clock::now);
  std::vector<std::string> get();

 private:
  Source source_;
  std::chrono::milliseconds maxAge_;
  Clock clock_;
  std::mutex mu_;
  std::optional<std::chrono::steady_clock::time_point> readAt_;
  std::vector<std::string> ips_;
};

// The computer's name; empty when it cannot be read.
std::string hostName();

// A dotted IPv4 address as a number in host order; nothing when the text
// is not one.
std::optional<uint32_t> parseIPv4(const std::string& dotted);
// The dotted form of an IPv4 address in host order.
std::string formatIPv4(uint32_t address);
// Whether the text is an IPv6 address (without brackets).
bool isIPv6Literal(const std::string& text);
// Whether the text is a loopback address: 127.0.0.0/8 or ::1.
bool isLoopbackIP(const std::string& text);

// One IPv4 address of a network interface.
struct Ipv4Iface {
  std::string name;     // the interface's
  std::string address;  // dotted
  std::string netmask;  // dotted
  bool up = false;
  bool loopback = false;
};
// Every IPv4 address of every interface, in interface order.
std::vector<Ipv4Iface> ipv4Interfaces();

// An IPv4 UDP socket, closed with its owner.
class UdpSocket {
 public:
  UdpSocket() = default;
  ~UdpSocket();
  UdpSocket(const UdpSocket&) = delete;
  UdpSocket& operator=(const UdpSocket&) = delete;

  // Binds port on every interface (0: a free one), with broadcasts allowed.
  // shared: other programs may bind the same port, and a broadcast reaches
  // each of them. A failure's text is the system's reason.
  Status open(int port, bool shared);
  bool isOpen() const { return fd_ >= 0; }
  int port() const;  // the bound port
  // One datagram to a dotted IPv4 address, from the local address fromIP
  // when one is given (else the one the route chooses); false when it could
  // not be sent.
  bool sendTo(const std::string& ip, int port, std::string_view bytes, const std::string& fromIP = "");

  struct Datagram {
    std::string bytes;
    std::string fromIP;  // dotted
    int fromPort = 0;
    std::string toIP;   // the address it was sent to (a broadcast address for a broadcast), dotted
    std::string iface;  // the name of the interface it came in on
  };
  // The next datagram, cut to max bytes; nothing once deadline has passed
  // or on a failure.
  std::optional<Datagram> receive(size_t max, std::chrono::steady_clock::time_point deadline);

 private:
  int fd_ = -1;
};

// Keeps the stop requests (interrupt, terminate, hang-up of the console)
// from killing the process so that waitForStopRequest can take them. Call
// before any thread starts.
void holdStopRequests();
// Blocks until the first stop request arrives.
void waitForStopRequest();

// The cores this process may run on, at least one (a pinned process has
// fewer than the machine has).
unsigned usableCores();

// Lets the process hold as many open files as the system allows: every
// client connection holds one, and a burst of them must not starve the
// rest.
void raiseOpenFileLimit();

// The path of this program's own file.
Result<std::string> programPath();

// How a child program's run ended and what it wrote.
struct ProgramRun {
  bool timedOut = false;  // killed at the deadline
  int status = -1;        // exit status; -1 when ended by a signal
  std::string out, err;   // standard output and error, each up to 1 MiB
  bool succeeded() const { return !timedOut && status == 0; }
};
// Runs a program found on PATH with an argument vector (never a shell),
// input on its standard input, and its output captured; it and what it
// started in its process group are killed when it has not ended within the
// time-out. A failure when it could not be started (the system's reason,
// ENOENT when there is no such program).
Result<ProgramRun> runProgram(const std::vector<std::string>& argv, std::string_view input,
                              std::chrono::milliseconds timeout);

// Whether the spooler has the named printer queue, so that it can take a
// job: a failure says why not (the spooler not installed or not running,
// no such queue), in the spooler's words where it gave any.
Status openPrinterQueue(const std::string& name);
// Hands bytes to the named printer queue as one raw job (here: the CUPS
// queue, `lp -d NAME -o raw` with the job on its standard input). The name
// goes into an argument vector as it is: the caller refuses names that
// could read as options. A failure is the spooler refusing the job, in its
// words; with the code ETIMEDOUT, the job could not be handed over in time.
Status rawPrintQueue(const std::string& name, std::string_view job);
// The printer queues the spooler lists (here: `lpstat -e`, one name a line,
// trimmed, empty lines left out), or nothing when it cannot be asked (CUPS
// not installed, the scheduler not running).
std::optional<std::vector<std::string>> printerQueues();

}  // namespace vorda::platform
