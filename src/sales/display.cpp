#include "sales/display.h"

#include <map>
#include <mutex>

#include "store/db.h"

namespace vorda {

namespace {

// The most of a state that is kept.
constexpr size_t kStateMax = 1048576;

// The relay's own lock, taken only around one entry's store or read. The
// global lock may be held when it is taken, never the other way round.
std::mutex displayLock;
std::map<std::string, std::string> states;

}  // namespace

std::optional<std::string> compactState(std::string_view text) {
  try {
    json::Document::parse(text);
  } catch (const json::DecodeError&) {
    return std::nullopt;
  }
  // A valid value: white space between tokens goes, strings stay as they
  // are but for the characters a page must not meet raw.
  std::string out;
  out.reserve(text.size());
  bool inString = false;
  for (size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (!inString) {
      if (c == ' ' || c == '\t' || c == '\n' || c == '\r') continue;
      if (c == '"') inString = true;
      out.push_back(c);
      continue;
    }
    if (c == '\\') {
      out.push_back(c);
      if (i + 1 < text.size()) out.push_back(text[++i]);
    } else if (c == '"') {
      inString = false;
      out.push_back(c);
    } else if (c == '<') {
      out.append("\\u003c");
    } else if (c == '>') {
      out.append("\\u003e");
    } else if (c == '&') {
      out.append("\\u0026");
    } else if (c == '\xe2' && i + 2 < text.size() && text[i + 1] == '\x80' && (text[i + 2] == '\xa8' || text[i + 2] == '\xa9')) {
      out.append(text[i + 2] == '\xa8' ? "\\u2028" : "\\u2029");
      i += 2;
    } else {
      out.push_back(c);
    }
  }
  return out;
}

Reply handleSetDisplay(Request& req, Response&, User& u) {
  // Read in full before the relay's lock; a longer body is cut, not refused.
  std::string state = req.body.substr(0, kStateMax);
  {
    std::lock_guard<std::mutex> lock(displayLock);
    states[u.id] = std::move(state);
  }
  return okReply();
}

Reply handleGetDisplay(Request&, Response& res, User& u) {
  std::string state;
  bool found = false;
  {
    std::lock_guard<std::mutex> lock(displayLock);
    if (auto it = states.find(u.id); it != states.end()) {
      state = it->second;
      found = true;
    }
  }
  if (!found) return jsonReply("{}");
  if (auto text = compactState(state)) return jsonReply(std::move(*text));
  // What the common writer does with a text that is not JSON: the status
  // has gone out, the body stays empty.
  res.status = 200;
  res.setContent("", kJSONType);
  return rawReply();
}

}  // namespace vorda
