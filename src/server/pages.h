#pragma once
// The page server: the embedded front-end (the web folder and html2canvas
// under vendor/), served under the catch-all route.
#include <string_view>
#include <vector>

#include "server/http.h"

namespace vorda {

// A file of the front-end, by its path below the web folder ("js/app.js").
struct WebFile {
  std::string_view name;
  std::string_view data;
};

// Every embedded file; the table is generated at build time.
const std::vector<WebFile>& webFiles();

// Content type sent for a file name, by its extension.
std::string_view contentTypeOf(std::string_view name);

// Serves every request that no other route takes: sets Cache-Control
// "no-cache", maps the page aliases in place ("/pos" and "/ban-hang" →
// "/pos.html", "/dang-nhap" → "/login.html"), then serves the embedded file
// as a shared piece, which the reply writer tags (ETag) and compresses once;
// folders serve their index.html, ".../index.html" redirects to the folder,
// anything else is a plain-text 404.
void handleStatic(Request& req, Response& res);

}  // namespace vorda
