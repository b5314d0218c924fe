#pragma once
// The customer display's relay: the POS posts its display state (the cart,
// the payment QR or the thank-you) and the display page polls it. One state
// per user, in memory only, never looked into.
#include <optional>
#include <string>
#include <string_view>

#include "server/http.h"

namespace vorda {

// The stored state text as the common JSON writer gives it back: compact,
// with <, > and & (and U+2028, U+2029) escaped inside strings; nothing when
// the text is not one JSON value.
std::optional<std::string> compactState(std::string_view text);

// POST /api/display: the body (its first MiB) becomes the user's state.
Reply handleSetDisplay(Request& req, Response& res, User& u);
// GET /api/display: the user's state, {} when none was posted.
Reply handleGetDisplay(Request& req, Response& res, User& u);

}  // namespace vorda
