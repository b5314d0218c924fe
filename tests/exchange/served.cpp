/*
 * Starts the built server for a test, talks to it over HTTP, reads its memory figures from /proc
 * and times requests made beside a load. SetUp fills served, port and admin, which the requests
 * and the memory figures depend on, so it has to succeed first; restart replaces all three.
 * Requests go through post and get, and userWith and probe are built on those two.
 */
#include "served.h"

#include <signal.h>

#include <algorithm>
#include <atomic>
#include <fstream>
#include <mutex>
#include <sstream>
#include <thread>

#include "json/json.h"

namespace vorda::testing {

namespace {

struct TokenReply {
  std::string token;
};
JSON_FIELDS(TokenReply, JF(token))

struct NewUser {
  // userWith fills these fields by position, so their order has to match its initializer; active
  // is left out there and stays true.
  std::string username, name, role, password;
  std::vector<std::string> perms;
  bool active = true;
};
JSON_FIELDS(NewUser, JF(username), JF(name), JF(role), JF(password), JF(perms), JF(active))

struct Login {
  std::string username, password;
};
JSON_FIELDS(Login, JF(username), JF(password))

}  // namespace

void ServedShop::SetUp() {
  served = startServing({"-server"});
  port = served.port;
  admin = proc::adminToken(port);
  ASSERT_FALSE(admin.empty()) << served.proc->describe();
}

// The old process must be gone before SetUp starts the next one on the same data folder. If it
// does not exit, ASSERT_TRUE returns here and no second server is started.
void ServedShop::restart() {
  served.proc->signal(SIGTERM);
  ASSERT_TRUE(served.proc->waitExit()) << served.proc->describe();
  SetUp();
}

// A new client for each request, so calls from several threads share no connection.
httplib::Client ServedShop::client() const {
  httplib::Client c("127.0.0.1", port);
  c.set_connection_timeout(5, 0);
  // Long enough for what the server did before these bounds.
  c.set_read_timeout(120, 0);
  c.set_write_timeout(60, 0);
  return c;
}

httplib::Result ServedShop::post(const std::string& path, const std::string& body, const std::string& token,
                                 const std::string& type) const {
  return client().Post(path.c_str(), {{"X-Token", token}}, body, type.c_str());
}

httplib::Result ServedShop::get(const std::string& path, const std::string& token) const {
  return client().Get(path.c_str(), {{"X-Token", token}});
}

// The password follows from the name: "quanly" logs in with "matkhau-quanly". The checks are
// EXPECTs, so a failed step marks the test and the caller still gets a token, an empty one.
std::string ServedShop::userWith(const std::string& username, const std::vector<std::string>& perms) {
  NewUser u{username, "Nhân viên " + username, "staff", "matkhau-" + username, perms};
  auto made = post("/api/users", json::encode(u), admin);
  EXPECT_TRUE(made && made->status == 200) << (made ? made->body : "no reply");
  auto res = post("/api/login", json::encode(Login{u.username, u.password}), "");
  TokenReply t;
  if (res && res->status == 200) json::decode(res->body, t);
  EXPECT_FALSE(t.token.empty()) << (res ? res->body : "no reply");
  return t.token;
}

// field is the start of a line with its colon, as "VmRSS:". The kernel gives the figure in kB, so
// 51200 comes back as 50. A missing line fails the test and gives 0.
double ServedShop::statusMiB(const char* field) const {
  std::ifstream in("/proc/" + std::to_string(served.proc->pid()) + "/status");
  std::string line;
  while (std::getline(in, line))
    if (line.starts_with(field)) {
      std::istringstream kb(line.substr(std::string(field).size()));
      double n = 0;
      kb >> n;
      return n / 1024;
    }
  ADD_FAILURE() << "no " << field << " for the server";
  return 0;
}

double ServedShop::residentMiB() const { return statusMiB("VmRSS:"); }
double ServedShop::peakMiB() const { return statusMiB("VmHWM:"); }

// The stream is a temporary: it closes at the end of the statement, so the write has reached the
// kernel before the method returns.
void ServedShop::resetPeak() const {
  // "5" sets the peak back to what is resident now.
  std::ofstream("/proc/" + std::to_string(served.proc->pid()) + "/clear_refs") << "5";
}

Waits ServedShop::timedDuring(const std::function<void()>& probe, const std::function<void()>& load, int threads,
                              int loads, std::chrono::milliseconds span) {
  using Clock = std::chrono::steady_clock;
  std::atomic<bool> stop = false;
  std::atomic<int> started = 0, done = 0;
  std::mutex m;
  double shortest = 1e12;
  std::vector<std::thread> loaders;
  for (int i = 0; i < threads; ++i)
    loaders.emplace_back([&] {
      // The first round ignores stop, so each thread finishes at least one load and shortest is a
      // measured time.
      for (bool first = true; first || !stop; first = false) {
        if (first) ++started;
        const auto began = Clock::now();
        load();
        const double ms = std::chrono::duration<double, std::milli>(Clock::now() - began).count();
        std::lock_guard<std::mutex> g(m);
        shortest = std::min(shortest, ms);
        ++done;
      }
    });
  while (started < threads) std::this_thread::yield();
  std::vector<double> took;
  const auto end = Clock::now() + span;
  // At least one probe is made, even with a span of zero, so took is not empty when it is indexed
  // below.
  do {
    const auto began = Clock::now();
    probe();
    took.push_back(std::chrono::duration<double, std::milli>(Clock::now() - began).count());
  } while (Clock::now() < end || done < loads);
  // The loaders finish the load they are in before join returns; after that shortest can be read
  // without the mutex.
  stop = true;
  for (std::thread& t : loaders) t.join();
  std::sort(took.begin(), took.end());
  // Sorted times 3, 4, 5, 9, 20 give a median of 5, a worst of 20 and a second of 9. With a single
  // probe all three are that one time.
  return {took[took.size() / 2], took.back(), took[took.size() - std::min<size_t>(2, took.size())], took.size(),
          shortest};
}

// Path and token are copied, but the fixture is held by pointer and must outlive the function.
// After a restart it uses the new port with the old token.
std::function<void()> ServedShop::probe(const std::string& path, const std::string& token) const {
  return [this, path, token] {
    auto res = get(path, token);
    EXPECT_TRUE(res && res->status == 200) << path << ": " << (res ? res->body : httplib::to_string(res.error()));
  };
}

}  // namespace vorda::testing
