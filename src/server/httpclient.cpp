#include "server/httpclient.h"

#include <httplib.h>

#include <cstdlib>
#include <mutex>

namespace vorda {

namespace {

std::mutex caMu;
std::optional<std::string> caFile;  // unset until the first call

std::string currentCaFile() {
  std::lock_guard<std::mutex> g(caMu);
  if (!caFile) {
    const char* v = std::getenv("VORDA_CA_FILE");
    caFile = v ? std::string(v) : std::string();
  }
  return *caFile;
}

}  // namespace

void setCaFile(std::string path) {
  std::lock_guard<std::mutex> g(caMu);
  caFile = std::move(path);
}

HttpOutcome httpPost(const HttpCall& call) {
  using Clock = std::chrono::steady_clock;
  httplib::Client cli(call.base);
  if (!cli.is_valid()) return {std::nullopt, "địa chỉ không hợp lệ: " + call.base};
  const auto secs = std::chrono::duration_cast<std::chrono::seconds>(call.limit);
  const auto usecs = std::chrono::duration_cast<std::chrono::microseconds>(call.limit - secs);
  cli.set_connection_timeout(time_t(secs.count()), time_t(usecs.count()));
  cli.set_read_timeout(time_t(secs.count()), time_t(usecs.count()));
  cli.set_write_timeout(time_t(secs.count()), time_t(usecs.count()));
  cli.enable_server_certificate_verification(true);
  if (std::string ca = currentCaFile(); !ca.empty()) cli.set_ca_cert_path(ca.c_str());

  const auto deadline = Clock::now() + call.limit;
  HttpAnswer answer;
  const char* stopped = nullptr;  // why the reply was cut off
  httplib::Request req;
  req.method = "POST";
  req.path = call.target;
  for (const auto& [k, v] : call.headers) req.headers.emplace(k, v);
  req.set_header("Content-Type", call.contentType);
  req.body = call.body;
  req.response_handler = [&](const httplib::Response& r) {
    answer.status = r.status;
    return true;
  };
  req.content_receiver = [&](const char* data, size_t n, uint64_t, uint64_t) {
    if (Clock::now() > deadline) stopped = "hết thời gian chờ";
    else if (answer.body.size() + n > call.maxReply) stopped = "phản hồi quá lớn";
    if (stopped) return false;
    answer.body.append(data, n);
    return true;
  };
  httplib::Result res = cli.send(req);
  if (stopped) return {std::nullopt, stopped};
  if (!res) return {std::nullopt, httplib::to_string(res.error())};
  return {std::move(answer), ""};
}

}  // namespace vorda
