#include "server/httpclient.h"

#include <httplib.h>

#include <condition_variable>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <utility>

namespace vorda {

namespace {

using Clock = std::chrono::steady_clock;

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

// Seconds and microseconds, as the library takes its time-outs.
std::pair<time_t, time_t> secsAndUsecs(std::chrono::milliseconds d) {
  const auto secs = std::chrono::duration_cast<std::chrono::seconds>(d);
  const auto usecs = std::chrono::duration_cast<std::chrono::microseconds>(d - secs);
  return {time_t(secs.count()), time_t(usecs.count())};
}

// How one exchange ended.
struct Ended {
  bool replied = false;
  int status = 0;
  bool overdue = false;  // a piece of the body came after the deadline, which ended the call
  bool late = false;     // the deadline had passed when the call ended
  Status read;           // a failure (the client's text) when the reply was not read to its end
};

// One request to call.base under the call's limits and the trust rule, its
// reply head and body handed to `to` as they come.
Ended exchange(const HttpCall& call, const char* method, const HttpReceiver& to) {
  Ended end;
  std::unique_ptr<httplib::Client> cli;
  try {
    cli = std::make_unique<httplib::Client>(call.base);
  } catch (const std::invalid_argument&) {  // a scheme other than http and https
  }
  if (!cli || !cli->is_valid()) {
    end.read = Status::error("địa chỉ không hợp lệ: " + call.base);
    return end;
  }
  const auto [connectSecs, connectUsecs] =
      secsAndUsecs(call.connectLimit.count() > 0 ? call.connectLimit : call.limit);
  const auto [waitSecs, waitUsecs] = secsAndUsecs(call.waitLimit.count() > 0 ? call.waitLimit : call.limit);
  cli->set_connection_timeout(connectSecs, connectUsecs);
  cli->set_read_timeout(waitSecs, waitUsecs);
  cli->set_write_timeout(waitSecs, waitUsecs);
  cli->set_follow_location(call.followRedirects);
  cli->enable_server_certificate_verification(true);
  if (std::string ca = currentCaFile(); !ca.empty()) cli->set_ca_cert_path(ca.c_str());

  const auto deadline = Clock::now() + call.limit;
  httplib::Request req;
  req.method = method;
  req.path = call.target;
  for (const auto& [k, v] : call.headers) req.headers.emplace(k, v);
  if (req.method == "POST") {
    req.set_header("Content-Type", call.contentType);
    req.body = call.body;
  }
  req.response_handler = [&](const httplib::Response& r) {
    end.replied = true;
    end.status = r.status;
    return to.onHead(r.status, std::strtoll(r.get_header_value("Content-Length").c_str(), nullptr, 10));
  };
  req.content_receiver = [&](const char* data, size_t n, uint64_t, uint64_t) {
    if (Clock::now() > deadline) {
      end.overdue = true;
      return false;
    }
    return to.onPiece(std::string_view(data, n));
  };
  // The whole exchange within call.limit: a peer that answers a trickle at
  // a time, or waits between its steps, is cut off when the limit passes
  // (the connection is shut from here; connecting has its own limit).
  std::mutex watchMu;
  std::condition_variable watchCv;
  bool finished = false, cut = false;
  std::thread watch([&] {
    std::unique_lock<std::mutex> l(watchMu);
    if (watchCv.wait_until(l, deadline, [&] { return finished; })) return;
    cut = true;
    cli->stop();
  });
  httplib::Result res = cli->send(req);
  {
    std::lock_guard<std::mutex> l(watchMu);
    finished = true;
  }
  watchCv.notify_one();
  watch.join();
  end.late = cut || Clock::now() > deadline;
  if (!res) end.read = Status::error(cut ? std::string("hết thời gian chờ") : httplib::to_string(res.error()));
  return end;
}

// The reply read whole, within maxReply.
Result<HttpAnswer> buffered(const HttpCall& call, const char* method) {
  HttpAnswer answer;
  bool tooLarge = false, full = false;
  HttpReceiver to{[&](int status, int64_t) {
                    answer.status = status;
                    return true;
                  },
                  [&](std::string_view piece) {
                    if (call.keepHead) {
                      answer.body.append(piece.substr(0, call.maxReply - answer.body.size()));
                      full = answer.body.size() >= call.maxReply;
                      return !full;
                    }
                    if (answer.body.size() + piece.size() > call.maxReply) {
                      tooLarge = true;
                      return false;
                    }
                    answer.body.append(piece);
                    return true;
                  }};
  Ended end = exchange(call, method, to);
  if (end.overdue || (end.late && !end.read.ok() && !full)) return Status::error("hết thời gian chờ");
  if (tooLarge) return Status::error("phản hồi quá lớn");
  if (!end.read.ok() && !full) return end.read;
  return answer;
}

}  // namespace

void TEST_setCaFile(std::string path) {
  std::lock_guard<std::mutex> g(caMu);
  caFile = std::move(path);
}

Result<HttpAnswer> httpPost(const HttpCall& call) { return buffered(call, "POST"); }

Result<HttpAnswer> httpGet(const HttpCall& call) { return buffered(call, "GET"); }

HttpStreamed httpGetStream(const HttpCall& call, const HttpReceiver& to) {
  Ended end = exchange(call, "GET", to);
  return {end.replied, end.status, end.late, std::move(end.read)};
}

}  // namespace vorda
