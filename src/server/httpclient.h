#pragma once
// Calls to outside services over HTTP or HTTPS. The HTTP library stays in
// httpclient.cpp; callers see only these records. A call blocks for up to
// its limit: run it with the global lock released (withoutLock).
#include <chrono>
#include <cstddef>
#include <optional>
#include <string>

#include "server/http.h"

namespace vorda {

struct HttpCall {
  std::string base;    // scheme, host and port: "https://host" or "http://127.0.0.1:8080"
  std::string target;  // path and query, as sent
  Fields headers;      // besides Host, Content-Length and the like, which the client adds
  std::string body;
  std::string contentType;
  // Connecting, sending and each wait for the reply are limited to this,
  // and the reply body must be in by then.
  std::chrono::milliseconds limit{20000};
  size_t maxReply = size_t(4) << 20;  // a longer reply body fails the call
};

struct HttpAnswer {
  int status = 0;
  std::string body;  // read whole
};

// The reply, whatever its status, or the reason none came.
struct HttpOutcome {
  std::optional<HttpAnswer> reply;
  std::string error;  // the client's text when there is no reply
};

// POSTs call.body with its content type.
HttpOutcome httpPost(const HttpCall& call);

// HTTPS peers are verified against the system's certificate authorities,
// or only against those in the PEM file named by the environment variable
// VORDA_CA_FILE (read at the first call); setCaFile replaces that choice
// (an empty path: the system's again).
void setCaFile(std::string path);

}  // namespace vorda
