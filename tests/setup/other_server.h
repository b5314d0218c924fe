#pragma once
// Another copy of the built program on 127.0.0.1 at a port of its own, with
// its own data folder: the server a setup check or a client switch talks to.
#include <memory>
#include <string>
#include <vector>

#include "../process/proc_util.h"

namespace vorda::testing {

class OtherServer {
 public:
  // server: started with -server; otherwise in setup mode (no choice made
  // yet). env entries are added to its environment.
  explicit OtherServer(bool server, std::vector<std::string> env = {}) : env_(std::move(env)), server_(server) {
    data_ = dir_.path() + "/data";
    start();
  }
  void start() {
    for (int attempt = 0;; ++attempt) {
      port_ = proc::freePort();
      std::vector<std::string> args{proc::vordaBin(), "-nobrowser", "-data", data_, "-port", std::to_string(port_)};
      if (server_) args.push_back("-server");
      proc_ = std::make_unique<proc::Proc>(args, dir_.path(), "", env_);
      if (proc::waitServing(*proc_, port_, proc::kStartLimit, host())) return;
      if (attempt >= 3) throw std::runtime_error("not serving:\n" + proc_->describe());
    }
  }
  // Stops the copy (saving as on a console stop) and starts it again on the
  // same data folder.
  void restart() {
    proc_->signal(SIGTERM);
    proc_->waitExit();
    start();
  }
  int port() const { return port_; }
  // Where it listens: 127.0.0.1, or the one address its environment names.
  std::string host() const {
    for (const std::string& e : env_)
      if (e.starts_with("VORDA_LISTEN_ADDR=") && e != "VORDA_LISTEN_ADDR=0.0.0.0") return e.substr(18);
    return "127.0.0.1";
  }
  std::string address() const { return "http://" + host() + ":" + std::to_string(port_); }
  const std::string& data() const { return data_; }
  proc::Proc& proc() { return *proc_; }

 private:
  proc::TempDir dir_;
  std::string data_;
  std::vector<std::string> env_;
  bool server_;
  int port_ = 0;
  std::unique_ptr<proc::Proc> proc_;
};

}  // namespace vorda::testing
