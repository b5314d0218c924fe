#pragma once
// Calls to outside services over HTTP or HTTPS. The HTTP library stays in
// httpclient.cpp; callers see only these records. A call blocks for up to
// its limit: run it with the global lock released (withoutLock).
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "platform/status.h"
#include "server/http.h"

namespace vorda {

struct HttpCall {
  std::string base;    // scheme, host and port: "https://host" or "http://127.0.0.1:8080"
  std::string target;  // path and query, as sent
  Fields headers;      // besides Host, Content-Length and the like, which the client adds
  std::string body;         // POST only
  std::string contentType;  // POST only
  // The whole call, connecting, sending and the reply to its last byte, is
  // limited to this: past it the connection is cut and the call fails.
  std::chrono::milliseconds limit{20000};
  // Tighter limits for connecting and for each wait once connected (sending
  // or reading); zero leaves them at limit.
  std::chrono::milliseconds connectLimit{0};
  std::chrono::milliseconds waitLimit{0};
  size_t maxReply = size_t(4) << 20;  // a longer reply body fails the call ...
  bool keepHead = false;  // ... or, when set, ends it with the first maxReply bytes as the body
  bool followRedirects = false;
};

struct HttpAnswer {
  int status = 0;
  std::string body;  // read whole
};

// POSTs call.body with its content type: the reply, whatever its status,
// or the reason none came (the client's text).
Result<HttpAnswer> httpPost(const HttpCall& call);
// GETs call.target, the same way.
Result<HttpAnswer> httpGet(const HttpCall& call);

// A GET whose reply body is handed on piece by piece as it comes, for a
// download too large to hold; maxReply and keepHead do not apply.
struct HttpReceiver {
  // Once the head of the reply is in (after any redirects followed): its
  // status and its stated Content-Length (0 when none). False ends the call.
  std::function<bool(int status, int64_t length)> onHead;
  // Each piece of the body that comes before call.limit has passed; false
  // ends the call.
  std::function<bool(std::string_view piece)> onPiece;
};
struct HttpStreamed {
  bool replied = false;  // a reply head came
  int status = 0;
  bool late = false;  // call.limit had passed when the call ended
  Status read;        // a failure (the client's text) when the reply was not read to its end
};
HttpStreamed httpGetStream(const HttpCall& call, const HttpReceiver& to);

// HTTPS peers are verified against the system's certificate authorities,
// or only against those in the PEM file named by the environment variable
// VORDA_CA_FILE (read at the first call).
// Tests only: another file of authorities (an empty path: the system's).
void TEST_setCaFile(std::string path);

}  // namespace vorda
