#pragma once
// A stand-in for the GHTK shipment service: HTTPS on 127.0.0.1 at a free
// port with a certificate made for the test, recording every request it
// gets and answering what the test planned.
#include <httplib.h>

#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "store/settings.h"
#include "support/files.h"

namespace vorda::testing {

// A self-signed certificate for the address 127.0.0.1 (its own authority)
// and its private key, written as PEM files into a folder of their own.
class TestCertificate {
 public:
  TestCertificate();
  const std::string& certFile() const { return cert_; }
  const std::string& keyFile() const { return key_; }

 private:
  files::TempDir dir_;
  std::string cert_, key_;
};

struct SeenRequest {
  std::string method;
  std::string target;  // path and query as sent
  httplib::Headers headers;
  std::string body;
};

class FakeGhtk {
 public:
  FakeGhtk();
  ~FakeGhtk();
  FakeGhtk(const FakeGhtk&) = delete;
  FakeGhtk& operator=(const FakeGhtk&) = delete;

  // https://127.0.0.1:port
  std::string base() const;
  const TestCertificate& certificate() const { return cert_; }
  // What every later request is answered with, after the delay.
  void answer(int status, std::string body, std::chrono::milliseconds delay = {});
  std::vector<SeenRequest> seen() const;

 private:
  TestCertificate cert_;
  std::unique_ptr<httplib::SSLServer> server_;
  int port_ = 0;
  std::thread thread_;
  mutable std::mutex mu_;
  int status_ = 200;
  std::string body_;
  std::chrono::milliseconds delay_{};
  std::vector<SeenRequest> seen_;
};

// A reply of GHTK accepting an order with this label.
std::string ghtkAccepted(const std::string& label);

// The shop's GHTK account token "tok-123" and its pick-up point.
void setGhtkAccount(Settings& st);

}  // namespace vorda::testing
