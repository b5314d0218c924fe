#include "server/pages.h"

#include <memory>
#include <string>
#include <unordered_map>

namespace vorda {

namespace {

// Each file as a shared piece of its own, for the life of the process: the
// reply writer keeps its compressed form and digest (its ETag) by it.
const std::unordered_map<std::string_view, json::SliceBytes>& fileMap() {
  static const auto m = [] {
    std::unordered_map<std::string_view, json::SliceBytes> out;
    for (const auto& f : webFiles()) out.emplace(f.name, std::make_shared<const std::string>(f.data));
    return out;
  }();
  return m;
}

// The query part of the request target, "?" included, or nothing.
std::string queryPart(const Request& req) {
  auto q = req.target.find('?');
  return q == std::string::npos ? "" : req.target.substr(q);
}

}  // namespace

std::string_view contentTypeOf(std::string_view name) {
  static const std::pair<std::string_view, std::string_view> types[] = {
      {".html", "text/html; charset=utf-8"},
      {".js", "text/javascript; charset=utf-8"},
      {".css", "text/css; charset=utf-8"},
      {".json", "application/json"},
      {".svg", "image/svg+xml"},
      {".png", "image/png"},
      {".ico", "image/x-icon"},
      {".txt", "text/plain; charset=utf-8"},
  };
  for (const auto& [ext, type] : types)
    if (name.ends_with(ext)) return type;
  return "application/octet-stream";
}

void handleStatic(Request& req, Response& res) {
  res.setHeader("Cache-Control", "no-cache");
  std::string& path = req.path;
  if (path == "/pos" || path == "/ban-hang")
    path = "/pos.html";
  else if (path == "/dang-nhap")
    path = "/login.html";

  if (path.empty() || path[0] != '/') return notFound(res);
  // Relative, so that a path such as "//host/index.html" never sends the
  // browser to another host.
  if (path.ends_with("/index.html")) return res.redirect("./" + queryPart(req), 301);
  std::string name = path.substr(1);
  if (name.empty() || name.back() == '/') name += "index.html";
  auto it = fileMap().find(name);
  if (it == fileMap().end()) return notFound(res);
  res.status = 200;
  json::EncodedParts file;
  file.shared(it->second);
  res.setParts(std::move(file), contentTypeOf(name));
}

}  // namespace vorda
