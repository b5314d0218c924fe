#include "catalog/images.h"

#include "platform/files.h"
#include "store/access.h"
#include "store/db.h"
#include "store/helpers.h"
#include "store/persist.h"

namespace vorda {

namespace {

struct UploadReply {
  std::string url;
};
JSON_FIELDS(UploadReply, JF(url))

// The extension a picture's first bytes name, or empty.
std::string pictureExtension(std::string_view b) {
  if (b.size() > 4 && b.substr(1, 3) == "PNG") return ".png";
  if (b.size() > 12 && b.substr(8, 4) == "WEBP") return ".webp";
  if (b.size() >= 4 && uint8_t(b[0]) == 0xFF && uint8_t(b[1]) == 0xD8) return ".jpg";
  return "";
}

std::string_view pictureType(std::string_view name) {
  static const std::pair<std::string_view, std::string_view> types[] = {
      {".jpg", "image/jpeg"}, {".jpeg", "image/jpeg"}, {".png", "image/png"},
      {".webp", "image/webp"}, {".gif", "image/gif"},
  };
  for (const auto& [ext, type] : types)
    if (name.ends_with(ext)) return type;
  return "application/octet-stream";
}

// The one range of a "bytes=" Range header within size: [first, last].
// Nothing when the header asks for no single range this reply can serve
// whole (then the whole file is sent); unsatisfiable set when it asks
// only for bytes beyond the end.
struct Range {
  size_t first = 0, last = 0;
};
std::optional<Range> byteRange(const std::string& h, size_t size, bool& unsatisfiable) {
  unsatisfiable = false;
  if (!h.starts_with("bytes=") || h.find(',') != std::string::npos) return std::nullopt;
  std::string spec = h.substr(6);
  auto dash = spec.find('-');
  if (dash == std::string::npos) return std::nullopt;
  auto digits = [](const std::string& s) {
    return !s.empty() && s.size() <= 18 && s.find_first_not_of("0123456789") == std::string::npos;
  };
  std::string a = spec.substr(0, dash), b = spec.substr(dash + 1);
  if (a.empty()) {
    // The last n bytes.
    if (!digits(b)) return std::nullopt;
    size_t n = std::stoull(b);
    if (n == 0 || size == 0) {
      unsatisfiable = true;
      return std::nullopt;
    }
    return Range{n >= size ? 0 : size - n, size - 1};
  }
  if (!digits(a) || (!b.empty() && !digits(b))) return std::nullopt;
  size_t first = std::stoull(a);
  size_t last = b.empty() ? size - 1 : std::stoull(b);
  if (!b.empty() && last < first) return std::nullopt;
  if (first >= size) {
    unsatisfiable = true;
    return std::nullopt;
  }
  return Range{first, std::min(last, size - 1)};
}

}  // namespace

std::string imagesDir() { return dataDir() + "/images"; }

Reply handleUpload(Request& req, Response&, User&) {
  if (req.bodyTooLarge || req.body.size() > kMaxImage) throw fail("Ảnh quá lớn (tối đa 8MB)");
  const std::string ext = pictureExtension(req.body);
  if (ext.empty()) throw fail("Chỉ nhận ảnh JPG, PNG, WEBP");
  const std::string name = newID() + ext;
  const std::string dir = imagesDir();
  // The file system alone is touched: the store's lock is not held for it.
  Status written = withoutLock([&] {
    makeDir(dir);
    return platform::writeNewFile(dir + "/" + name, req.body, 0644);
  });
  if (!written.ok()) throw written;
  return replyJSON(UploadReply{"/img/" + name});
}

void handleImage(Request& req, Response& res) {
  res.setHeader("Cache-Control", "public, max-age=31536000");
  res.setHeader("X-Content-Type-Options", "nosniff");
  // Only the last element names a file, so that no other folder is reached;
  // "." and ".." name folders, never a picture.
  std::string name = req.pathValue("name");
  if (auto cut = name.find_last_of("/\\"); cut != std::string::npos) name = name.substr(cut + 1);
  if (name.empty() || name == "." || name == ".." || name.find('\0') != std::string::npos) return notFound(res);

  // A link is not followed: only a regular file in the folder itself.
  Result<platform::PlainFile> file = platform::readPlainFile(imagesDir() + "/" + name);
  if (!file.ok()) return notFound(res);
  std::string& bytes = file->bytes;
  const int64_t modified = file->modified;
  res.setHeader("Last-Modified", httpDate(modified));
  res.setHeader("Accept-Ranges", "bytes");
  if (auto since = parseHttpDate(req.header("If-Modified-Since")); since && modified <= *since) {
    res.status = 304;
    return;
  }
  bool unsatisfiable = false;
  std::optional<Range> range;
  if (!req.header("Range").empty()) range = byteRange(req.header("Range"), bytes.size(), unsatisfiable);
  if (unsatisfiable) {
    res.status = 416;
    res.setHeader("Content-Range", "bytes */" + std::to_string(bytes.size()));
    return;
  }
  const std::string_view type = pictureType(name);
  if (range) {
    res.status = 206;
    res.setHeader("Content-Range", "bytes " + std::to_string(range->first) + "-" + std::to_string(range->last) + "/" +
                                        std::to_string(bytes.size()));
    res.setContent(bytes.substr(range->first, range->last - range->first + 1), type);
    return;
  }
  res.status = 200;
  res.setContent(std::move(bytes), type);
}

}  // namespace vorda
