#pragma once
// Product pictures: files in the data folder's "images", stored under a
// fresh name by the upload and served to anybody from /img/.
#include <string>

#include "server/http.h"

namespace vorda {

// Largest picture accepted (8 MiB).
inline constexpr size_t kMaxImage = 8388608;

// The folder the pictures live in.
std::string imagesDir();

// POST /api/upload: the raw bytes of one JPEG, PNG or WEBP picture; replies
// {"url": "/img/<name>"}.
Reply handleUpload(Request& req, Response& res, User& u);

// GET /img/{name}, open to anyone: the picture of the name's last
// element, cached for a year; 404 for anything that is not a picture file
// in the folder.
void handleImage(Request& req, Response& res);

}  // namespace vorda
