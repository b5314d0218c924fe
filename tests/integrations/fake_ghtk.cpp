/*
 * Runs an HTTPS server inside the test process that stands in for the GHTK delivery service. A
 * throwaway self-signed certificate is written to PEM files, which the server loads and a client
 * can be told to trust. Each POST, whatever its path, is recorded and given the reply last set
 * through answer(); seen() hands back the record. The server runs on its own thread, so the canned
 * reply and the recorded requests are shared under one mutex.
 */
#include "integrations/fake_ghtk.h"

#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509v3.h>

#include <csignal>
#include <cstdio>
#include <stdexcept>

#include "json/json.h"

namespace vorda::testing {

namespace {

void check(bool ok, const char* what) {
  if (!ok) throw std::runtime_error(std::string("test certificate: ") + what);
}

void addExt(X509* x, int nid, const char* value) {
  X509V3_CTX ctx;
  X509V3_set_ctx_nodb(&ctx);
  X509V3_set_ctx(&ctx, x, x, nullptr, nullptr, 0);
  // The context names x as both issuer and subject, so "hash" for the key identifier is computed
  // from x's own public key, which must already be set.
  X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value);
  check(ext != nullptr, value);
  check(X509_add_ext(x, ext, -1) == 1, value);
  X509_EXTENSION_free(ext);
}

// The file is closed before the result is checked, so a failed write throws without leaking the
// handle.
template <class W>
void writePem(const std::string& path, W write) {
  FILE* f = std::fopen(path.c_str(), "w");
  check(f != nullptr, path.c_str());
  bool ok = write(f);
  std::fclose(f);
  check(ok, path.c_str());
}

}  // namespace

TestCertificate::TestCertificate() : cert_(dir_.path() + "/cert.pem"), key_(dir_.path() + "/key.pem") {
  EVP_PKEY* key = EVP_EC_gen("P-256");
  check(key != nullptr, "key");
  X509* x = X509_new();
  // Version numbers count from zero: 2 means X.509 v3, the version that allows extensions.
  X509_set_version(x, 2);
  ASN1_INTEGER_set(X509_get_serialNumber(x), 1);
  // Valid from an hour ago until 24 hours from now, which tolerates small clock differences.
  X509_gmtime_adj(X509_getm_notBefore(x), -3600);
  X509_gmtime_adj(X509_getm_notAfter(x), 24 * 3600);
  X509_set_pubkey(x, key);
  X509_NAME* name = X509_get_subject_name(x);
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>("ghtk test"), -1, -1,
                             0);
  X509_set_issuer_name(x, name);
  addExt(x, NID_basic_constraints, "critical,CA:TRUE");
  addExt(x, NID_key_usage, "critical,digitalSignature,keyCertSign");
  // Clients connect by IP address, so the host check needs an IP entry here; the common name would
  // not match.
  addExt(x, NID_subject_alt_name, "IP:127.0.0.1");
  addExt(x, NID_subject_key_identifier, "hash");
  check(X509_sign(x, key, EVP_sha256()) > 0, "sign");
  writePem(cert_, [&](FILE* f) { return PEM_write_X509(f, x) == 1; });
  writePem(key_, [&](FILE* f) { return PEM_write_PrivateKey(f, key, nullptr, nullptr, 0, nullptr, nullptr) == 1; });
  X509_free(x);
  EVP_PKEY_free(key);
}

FakeGhtk::FakeGhtk() : server_(std::make_unique<httplib::SSLServer>(cert_.certFile().c_str(), cert_.keyFile().c_str())) {
  // As the server does at start: a peer that hangs up is an error of that
  // connection, never the end of the test program.
  std::signal(SIGPIPE, SIG_IGN);
  if (!server_->is_valid()) throw std::runtime_error("fake GHTK: the TLS server cannot start");
  server_->Post(".*", [this](const httplib::Request& req, httplib::Response& res) {
    int status;
    std::string body;
    std::chrono::milliseconds delay;
    {
      std::lock_guard<std::mutex> g(mu_);
      seen_.push_back({req.method, req.target, req.headers, req.body});
      status = status_;
      body = body_;
      delay = delay_;
    }
    // Sleeps after the lock is released, so a delayed reply doesn't block answer() or seen(); the
    // request is already recorded by then.
    std::this_thread::sleep_for(delay);
    res.status = status;
    res.set_content(body, "application/json");
  });
  // Binding before the thread starts means the system-chosen port is known once the constructor
  // returns.
  port_ = server_->bind_to_any_port("127.0.0.1");
  thread_ = std::thread([this] { server_->listen_after_bind(); });
  // A stop() before the loop runs would be lost, and the loop never end.
  while (!server_->is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

FakeGhtk::~FakeGhtk() {
  // Stopping makes the listen loop return; without it join() would wait forever.
  server_->stop();
  thread_.join();
}

std::string FakeGhtk::base() const { return "https://127.0.0.1:" + std::to_string(port_); }

void FakeGhtk::answer(int status, std::string body, std::chrono::milliseconds delay) {
  std::lock_guard<std::mutex> g(mu_);
  status_ = status;
  body_ = std::move(body);
  delay_ = delay;
}

std::vector<SeenRequest> FakeGhtk::seen() const {
  std::lock_guard<std::mutex> g(mu_);
  // Returns a copy made under the lock, so later requests don't alter it.
  return seen_;
}

std::string ghtkAccepted(const std::string& label) {
  json::Object order;
  order.set("label", label).set("fee", 30000).set("partner_id", "HD-x");
  json::Object reply;
  reply.set("success", true).set("message", "").set("order", order);
  return json::encode(reply);
}

// Changes only the given settings; the caller still has to store them.
void setGhtkAccount(Settings& st) {
  st.ghtkToken = "tok-123";
  st.ghtkPickName = "Cửa hàng Vorda";
  st.ghtkPickTel = "0281234567";
  st.ghtkPickAddr = "5 Hai Bà Trưng";
  st.ghtkPickProvince = "TP. Hồ Chí Minh";
  st.ghtkPickDistrict = "Quận 3";
  st.ghtkPickWard = "Phường 6";
}

}  // namespace vorda::testing
