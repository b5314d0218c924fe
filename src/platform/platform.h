#pragma once
// What differs between the shop's Windows PC and this machine: opening the
// browser, console stop signals, LAN addresses, writing files safely,
// the open-file limit, the heap's pages, child programs, the printer
// queues.
#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vorda::platform {

// Opens the URL in the desktop's browser without waiting; failures ignored.
void openBrowser(const std::string& url);

// This machine's LAN addresses as dotted IPv4 text, in interface order;
// falls back to the private address of the default route.
std::vector<std::string> localIPs();

// The computer's name; empty when it cannot be read.
std::string hostName();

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
  // each of them. Gives the system's reason on failure, empty on success.
  std::string open(int port, bool shared);
  bool isOpen() const { return fd_ >= 0; }
  int port() const;  // the bound port
  // One datagram to a dotted IPv4 address; false when it could not be sent.
  bool sendTo(const std::string& ip, int port, std::string_view bytes);

  struct Datagram {
    std::string bytes;
    std::string fromIP;  // dotted
    int fromPort = 0;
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

// Microseconds that the first touch of one fresh 4 KiB page costs, over
// pages of the given number of bytes mapped for the purpose.
double freshPageMicros(size_t bytes);

// Has the allocator take its memory in transparent huge pages where the
// system offers them on request (glibc's malloc.hugetlb setting, which the
// C library reads only when a program starts: the process runs itself anew
// once with it) and where fresh small pages are dear: on some virtual
// machines the first touch of each page costs ten times what it costs
// elsewhere, and loading a large store touches hundreds of thousands of
// them. Where they are cheap, huge pages make a load slower (each one is
// cleared whole), so a short probe decides. Call first thing in main,
// before any thread starts; returns at once when the setting is in force
// already, huge pages are not to be had, or small pages are cheap.
void useHugePageHeap(char** argv);

// Lets the process hold as many open files as the system allows: every
// client connection holds one, and a burst of them must not starve the
// rest.
void raiseOpenFileLimit();

// Why a file could not be written: the step and path with the system's
// reason ("write /data/db.json.tmp: No space left on device"), and the
// system's error number behind it.
struct WriteError {
  std::string text;
  int code = 0;
  // No room left on the disk (or in the user's quota).
  bool diskFull() const;
};

// Replaces the file at path with bytes in one step: they are written to
// path + ".tmp" (created with the permission bits mode, which a stale
// temporary file is given too), flushed to disk, renamed over path, and the
// folder is flushed. A crash at any moment leaves either the old or the new
// file whole. On failure the temporary file is removed, path is left as it
// was, and the failure is given.
std::optional<WriteError> writeFileAtomic(const std::string& path, std::string_view bytes, unsigned mode);
// The same for bytes given in pieces, written in order.
std::optional<WriteError> writeFileAtomic(const std::string& path, const std::vector<std::string_view>& pieces,
                                          unsigned mode);

// Writes bytes to a new file at path, created with the permission bits
// mode, and flushes it to disk; an existing file (or anything else at path)
// is never overwritten or followed. On failure no partial file is left.
std::optional<WriteError> writeNewFile(const std::string& path, std::string_view bytes, unsigned mode);

// A child program's run: whether it started (and why not), its exit
// status, what it wrote.
struct ProgramRun {
  bool started = false;
  int startError = 0;     // the system's error number when not started
  bool timedOut = false;  // killed at the deadline
  int status = -1;        // exit status; -1 when ended by a signal
  std::string out, err;   // standard output and error, each up to 1 MiB
  bool succeeded() const { return started && !timedOut && status == 0; }
};
// Runs a program found on PATH with an argument vector (never a shell),
// input on its standard input, and its output captured; it is killed when
// it has not ended within the time-out.
ProgramRun runProgram(const std::vector<std::string>& argv, std::string_view input, std::chrono::milliseconds timeout);

// Why a raw print job did not reach the printer queue: the queue could not
// be opened, it refused the job, or the job could not be handed over.
struct SpoolError {
  enum class Step { Open, Refused, Send } step;
  std::string text;  // the system's or the spooler's reason
};
// Hands bytes to the named printer queue as one raw job (here: the CUPS
// queue, `lp -d NAME -o raw` with the job on its standard input). The name
// goes into an argument vector as it is: the caller refuses names that
// could read as options.
std::optional<SpoolError> rawPrintQueue(const std::string& name, std::string_view job);
// The printer queues the spooler lists (here: `lpstat -e`, one name a line,
// trimmed, empty lines left out), or nothing when it cannot be asked (CUPS
// not installed, the scheduler not running).
std::optional<std::vector<std::string>> printerQueues();

}  // namespace vorda::platform
