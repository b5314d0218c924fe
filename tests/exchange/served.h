#pragma once
// The built server (VORDA_BIN) started for a test with a fresh data folder,
// its administrator logged in, users of chosen rights, and what the kernel
// counts of its memory; requests timed while other requests load it.
#include <gtest/gtest.h>
#include <httplib.h>

#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include "process/proc_util.h"

namespace vorda::testing {

// The times of requests made one after another, in milliseconds: the
// median, the slowest and the one before it (a single hiccup of a busy
// machine aside, what the slowest of them waited); and the shortest of the
// loads they were made beside.
struct Waits {
  double median = 0, worst = 0, second = 0;
  size_t count = 0;
  double shortestLoad = 0;
};

class ServedShop : public proc::ProcessTest {
 protected:
  void SetUp() override;

  // Stops the server with SIGTERM (it saves) and starts it again on the
  // same data folder; the administrator logs in anew.
  void restart();

  httplib::Client client() const;
  httplib::Result post(const std::string& path, const std::string& body, const std::string& token,
                       const std::string& type = "application/json") const;
  httplib::Result get(const std::string& path, const std::string& token) const;
  // Adds an active staff user with the rights and logs him in: his token.
  std::string userWith(const std::string& username, const std::vector<std::string>& perms);

  // The server's resident memory, in MiB: now, and its peak since the
  // last resetPeak.
  double residentMiB() const;
  double peakMiB() const;
  void resetPeak() const;

  // Runs load on threads threads, each calling it over and over, while
  // probe is timed one call after another for at least span and until
  // load has been done loads times in all.
  static Waits timedDuring(const std::function<void()>& probe, const std::function<void()>& load, int threads,
                           int loads, std::chrono::milliseconds span);
  // A probe: GET path, answered 200. GET /api/shifts needs the store to
  // itself, as a sale does (without a sale's wait for the disk).
  std::function<void()> probe(const std::string& path, const std::string& token) const;

  Served served;
  int port = 0;
  std::string admin;

 private:
  double statusMiB(const char* field) const;
};

}  // namespace vorda::testing
