#pragma once
// How a reply goes on the wire, decided in one place after the handler
// chain has run (and outside the global lock): gzip when the client accepts
// it and the body is worth it, the ETag of a reply made of shared pieces,
// and 304 when the client already holds those bytes.
//
// A reply of pieces (Response::parts: a kept list, an embedded file) is
// never compressed or digested whole per request: each large piece is
// compressed and digested once, the first time a reply carries it, and
// kept for as long as the piece itself lives. Its compressed form is a run
// of deflate blocks ending on a byte boundary, so that the compressed reply
// is these runs one after the other inside one gzip member. A run refers
// back into the bytes before its piece, as far as a decoder's window
// reaches, so that the reply compresses as one stream would; it is kept
// with what it was made against, and a changed row costs compressing again
// its own chunk and the chunks whose window reaches into it.
#include <cstddef>
#include <string_view>

#include "server/http.h"

namespace vorda {

// Bodies smaller than this are sent as they are: gzip would save too little.
inline constexpr size_t kGzipMin = 1024;

// Whether an Accept-Encoding value lets the reply be gzip: "gzip" (or
// "x-gzip") with a q-value above 0, or, when gzip is not named, "*" with
// one; names without regard to case.
bool acceptsGzip(std::string_view acceptEncoding);

// Whether an If-None-Match value names etag ("*" names any), compared weakly
// as that header asks.
bool etagMatches(std::string_view ifNoneMatch, std::string_view etag);

// The reply as it is written for this request. A reply of pieces gets its
// ETag (a digest of the pieces' bytes, "-gz" added when sent compressed)
// and becomes 304 without a body when a GET or HEAD names that tag in
// If-None-Match. A 200 reply of a compressible type carries Vary:
// Accept-Encoding and is compressed when it is at least kGzipMin bytes and
// the client accepts gzip. Replies of other statuses, ranges and bodies
// already encoded are left as they are.
void finishReply(const Request& req, Response& res);

}  // namespace vorda
