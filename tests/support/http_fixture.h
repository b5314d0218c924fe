#pragma once
// An in-process server for HTTP tests: a fresh data folder and store, the
// real handler chain on 127.0.0.1 at a free port, and a client for it.
#include <httplib.h>

#include <functional>
#include <memory>
#include <string>
#include <thread>

#include "server/http.h"
#include "server/httpserver.h"
#include "store/db.h"

namespace vorda::testing {

class HttpFixture {
 public:
  // extra registers test-only routes after the real ones.
  explicit HttpFixture(std::function<void(Router&)> extra = {});
  ~HttpFixture();

  const std::string& dir() const { return dir_; }
  int port() const { return server_->port(); }
  httplib::Client client() const;
  // The whole handler chain, as the LAN listener runs it.
  Handler chainHandler() const { return chain_; }

  // Adds an active user (under the global lock) and gives its id.
  std::string addUser(const std::string& username, const std::string& password, const std::string& role,
                      std::vector<std::string> perms = {});
  // Logs in through POST /api/login and gives the session token.
  std::string login(const std::string& username, const std::string& password) const;
  std::string adminToken() const;

 private:
  std::string dir_;
  Router router_;
  Handler chain_;
  std::unique_ptr<HttpServer> server_;
  std::thread thread_;
};

httplib::Headers tokenHeader(const std::string& token);
// Makes a fresh temporary folder.
std::string makeTempDir();
void removeTree(const std::string& dir);

}  // namespace vorda::testing
