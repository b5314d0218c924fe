#include "server/wire.h"

#include <zlib.h>

#include <charconv>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <unordered_map>
#include <vector>

#include "store/helpers.h"

namespace vorda {

namespace {

// Pieces at least this long are kept compressed and digested; shorter ones
// (punctuation between chunks, a short list) are handled per reply.
constexpr size_t kKeptPieceMin = 1024;
// Kept pieces are compressed once per change, so they take zlib's default
// level; a body compressed for one reply takes it too unless it is large,
// when the fastest level keeps a worker from spending seconds on it.
constexpr int kKeptLevel = 6;
constexpr int kBodyLevel = 6;
constexpr int kLargeBodyLevel = 1;
constexpr size_t kLargeBody = 1 << 20;

char lower(char c) { return c >= 'A' && c <= 'Z' ? char(c + 32) : c; }

bool sameWord(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (lower(a[i]) != lower(b[i])) return false;
  return true;
}

std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

// The q-value among one list element's parameters (";q=0.5"), 1 without
// one; a malformed one counts as 0, so that only a clear yes compresses.
double qValue(std::string_view params) {
  while (!params.empty()) {
    size_t semi = params.find(';');
    std::string_view p = trim(params.substr(0, semi));
    params = semi == std::string_view::npos ? std::string_view() : params.substr(semi + 1);
    size_t eq = p.find('=');
    if (eq == std::string_view::npos || !sameWord(trim(p.substr(0, eq)), "q")) continue;
    std::string_view v = trim(p.substr(eq + 1));
    double q = 0;
    auto [end, ec] = std::from_chars(v.data(), v.data() + v.size(), q);
    if (ec != std::errc() || end != v.data() + v.size() || q < 0 || q > 1) return 0;
    return q;
  }
  return 1;
}

// Types whose bodies shrink under gzip (pictures and archives are
// compressed already).
bool compressibleType(std::string_view type) {
  std::string mime;
  for (char c : trim(type.substr(0, type.find(';')))) mime.push_back(lower(c));
  return mime.starts_with("text/") || mime == "application/json" || mime == "application/javascript" ||
         mime == "image/svg+xml" || mime.ends_with("+json") || mime.ends_with("+xml");
}

// ---------------------------------------------------------------- deflate

// One run of deflate blocks of data from a fresh compressor, ending on a
// byte boundary (a sync flush) and not final: such runs follow one another
// in a stream, since none refers back before its own start.
std::string deflateRun(std::string_view data, int level) {
  z_stream z{};
  if (deflateInit2(&z, level, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY) != Z_OK) throw std::bad_alloc();
  std::string out;
  out.resize(deflateBound(&z, uLong(data.size())) + 16);
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
  z.avail_in = uInt(data.size());
  size_t made = 0;
  for (;;) {
    z.next_out = reinterpret_cast<Bytef*>(out.data() + made);
    z.avail_out = uInt(out.size() - made);
    int rc = deflate(&z, Z_SYNC_FLUSH);
    made = out.size() - z.avail_out;
    if (rc != Z_OK && rc != Z_BUF_ERROR) {
      deflateEnd(&z);
      throw std::runtime_error("không nén được dữ liệu");
    }
    // A flush is complete when it left room unused.
    if (z.avail_in == 0 && z.avail_out > 0) break;
    out.resize(out.size() * 2);
  }
  deflateEnd(&z);
  out.resize(made);
  return out;
}

// data as stored deflate blocks: a few bytes more than data, no work.
void appendStored(std::string& out, std::string_view data) {
  while (!data.empty()) {
    const size_t n = std::min<size_t>(data.size(), 65535);
    // Byte-aligned already: the block header (not final, stored) and its
    // padding are one zero byte.
    out.push_back('\0');
    out.push_back(char(n & 0xff));
    out.push_back(char(n >> 8));
    out.push_back(char(~n & 0xff));
    out.push_back(char((~n >> 8) & 0xff));
    out.append(data.substr(0, n));
    data.remove_prefix(n);
  }
}

uLong crcOf(std::string_view data) {
  uLong crc = crc32(0, Z_NULL, 0);
  // crc32 takes at most 4 GiB at a time.
  while (!data.empty()) {
    const size_t n = std::min<size_t>(data.size(), 1u << 30);
    crc = crc32(crc, reinterpret_cast<const Bytef*>(data.data()), uInt(n));
    data.remove_prefix(n);
  }
  return crc;
}

void appendLE32(std::string& out, uint32_t v) {
  for (int i = 0; i < 4; ++i) out.push_back(char((v >> (8 * i)) & 0xff));
}

// ---------------------------------------------------------------- kept pieces

// What is kept of a large shared piece: its digest and CRC, and its deflate
// run once a client has taken gzip.
struct Kept {
  std::string digest;
  uLong crc = 0;
  std::shared_ptr<const std::string> deflated;
};

// The kept pieces, by the address of their bytes; an entry stands while its
// piece lives (a piece's bytes never change), and entries of pieces that
// died are swept out as the table grows.
class KeptPieces {
 public:
  Kept get(const json::SliceBytes& piece, bool deflated) {
    Kept k;
    bool have = false;
    {
      std::lock_guard<std::mutex> g(mu_);
      auto it = map_.find(piece->data());
      if (it != map_.end() && it->second.owner.lock() == piece) {
        k = it->second.kept;
        have = true;
        if (!deflated || k.deflated) return k;
      }
    }
    // Made outside the table's mutex: requests for other pieces go on.
    if (!have) {
      k.digest = sha256Hex(*piece);
      k.crc = crcOf(*piece);
    }
    if (deflated) k.deflated = std::make_shared<const std::string>(deflateRun(*piece, kKeptLevel));
    std::lock_guard<std::mutex> g(mu_);
    Entry& e = map_[piece->data()];
    e.owner = piece;
    e.kept = k;
    if (map_.size() > sweepAt_) {
      std::erase_if(map_, [](const auto& x) { return x.second.owner.expired(); });
      sweepAt_ = std::max<size_t>(1024, 2 * map_.size());
    }
    return k;
  }

 private:
  struct Entry {
    std::weak_ptr<const std::string> owner;
    Kept kept;
  };
  std::mutex mu_;
  std::unordered_map<const char*, Entry> map_;
  size_t sweepAt_ = 1024;
};

KeptPieces& keptPieces() {
  static KeptPieces k;
  return k;
}

// A reply of pieces as runs: a kept piece, or neighbouring short pieces
// taken together.
struct Run {
  std::vector<std::string_view> bytes;  // short pieces; empty for a kept one
  Kept kept;
  size_t size = 0;
};

std::vector<Run> runsOf(const json::EncodedParts& parts, bool deflated) {
  // Only a view that is a whole owned piece is kept: a view into part of
  // one, or a text of static storage, is not known to stay as it is.
  std::unordered_map<const char*, const json::SliceBytes*> owned;
  for (const auto& o : parts.owners)
    if (o && o->size() >= kKeptPieceMin) owned.emplace(o->data(), &o);
  std::vector<Run> runs;
  for (std::string_view v : parts.views) {
    auto it = v.size() >= kKeptPieceMin ? owned.find(v.data()) : owned.end();
    if (it != owned.end() && (*it->second)->size() == v.size()) {
      Run r;
      r.kept = keptPieces().get(*it->second, deflated);
      r.size = v.size();
      runs.push_back(std::move(r));
      continue;
    }
    if (runs.empty() || runs.back().bytes.empty()) runs.emplace_back();
    runs.back().bytes.push_back(v);
    runs.back().size += v.size();
  }
  return runs;
}

// The tag of the bytes the runs hold: the digests of the kept pieces and
// the short pieces' own bytes, each marked and framed so that no two
// different replies give the same input.
std::string tagOf(const std::vector<Run>& runs) {
  std::string in;
  for (const Run& r : runs) {
    if (r.bytes.empty()) {
      in.push_back('k');
      in.append(r.kept.digest);
      continue;
    }
    in.push_back('b');
    appendLE32(in, uint32_t(r.size));
    appendLE32(in, uint32_t(uint64_t(r.size) >> 32));
    for (std::string_view b : r.bytes) in.append(b);
  }
  return sha256Hex(in).substr(0, 32);
}

std::string joinedRun(const Run& r) {
  std::string s;
  s.reserve(r.size);
  for (std::string_view b : r.bytes) s.append(b);
  return s;
}

// One gzip member made of the runs.
std::string gzipRuns(const std::vector<Run>& runs, int level) {
  static const char header[10] = {'\x1f', '\x8b', 8, 0, 0, 0, 0, 0, 0, 3};
  std::string out(header, sizeof header);
  uLong crc = crc32(0, Z_NULL, 0);
  uint64_t total = 0;
  for (const Run& r : runs) {
    if (r.bytes.empty()) {
      out.append(*r.kept.deflated);
      crc = crc32_combine(crc, r.kept.crc, z_off_t(r.size));
    } else {
      // A run of one piece is used where it lies: a large body is not copied.
      std::string joined;
      std::string_view s = r.bytes.size() == 1 ? r.bytes[0] : std::string_view(joined = joinedRun(r));
      if (s.size() >= kGzipMin)
        out.append(deflateRun(s, level));
      else
        appendStored(out, s);
      crc = crc32_combine(crc, crcOf(s), z_off_t(s.size()));
    }
    total += r.size;
  }
  // The final block: an empty one with fixed codes.
  out.push_back('\x03');
  out.push_back('\0');
  appendLE32(out, uint32_t(crc));
  appendLE32(out, uint32_t(total));
  return out;
}

// Every value of a header, joined as one list.
std::string allValues(const Request& req, std::string_view name) {
  std::string out;
  for (const auto& [k, v] : req.headers) {
    if (!sameWord(k, name)) continue;
    if (!out.empty()) out.push_back(',');
    out.append(v);
  }
  return out;
}

void dropHeader(Response& res, std::string_view name) {
  std::erase_if(res.headers, [&](const auto& h) { return sameWord(h.first, name); });
}

}  // namespace

bool acceptsGzip(std::string_view v) {
  double gz = -1, star = -1;
  while (!v.empty()) {
    size_t comma = v.find(',');
    std::string_view item = v.substr(0, comma);
    v = comma == std::string_view::npos ? std::string_view() : v.substr(comma + 1);
    size_t semi = item.find(';');
    std::string_view name = trim(item.substr(0, semi));
    double q = semi == std::string_view::npos ? 1 : qValue(item.substr(semi + 1));
    if (sameWord(name, "gzip") || sameWord(name, "x-gzip"))
      gz = std::max(gz, q);
    else if (name == "*")
      star = std::max(star, q);
  }
  return gz >= 0 ? gz > 0 : star > 0;
}

bool etagMatches(std::string_view h, std::string_view etag) {
  if (etag.starts_with("W/")) etag.remove_prefix(2);
  size_t i = 0;
  while (i < h.size()) {
    const char c = h[i];
    if (c == ' ' || c == '\t' || c == ',') {
      ++i;
      continue;
    }
    if (c == '*') return true;
    if (h.substr(i, 2) == "W/") i += 2;
    if (i >= h.size() || h[i] != '"') return false;  // not a list of tags
    size_t close = h.find('"', i + 1);
    if (close == std::string_view::npos) return false;
    if (h.substr(i, close + 1 - i) == etag) return true;
    i = close + 1;
  }
  return false;
}

void finishReply(const Request& req, Response& res) {
  const bool pieces = !res.parts.views.empty();
  const bool plain = res.status != 200 || !res.header("Content-Encoding").empty() ||
                     !res.header("Content-Range").empty();
  const bool compressible = !plain && compressibleType(res.header("Content-Type"));
  if (compressible) res.setHeader("Vary", "Accept-Encoding");
  const size_t size = pieces ? res.parts.size : res.body.size();
  const bool gz = compressible && size >= kGzipMin && acceptsGzip(allValues(req, "Accept-Encoding"));
  if (pieces) {
    json::EncodedParts parts = std::move(res.parts);
    res.parts = {};
    if (plain) {
      res.body = parts.joined();
      return;
    }
    std::vector<Run> runs = runsOf(parts, gz);
    const std::string tag = "\"" + tagOf(runs) + (gz ? "-gz" : "") + "\"";
    res.setHeader("ETag", tag);
    if ((req.method == "GET" || req.method == "HEAD") && etagMatches(allValues(req, "If-None-Match"), tag)) {
      res.status = 304;
      // The client keeps the body and its type; 304 only confirms them.
      dropHeader(res, "Content-Type");
      return;
    }
    res.body = gz ? gzipRuns(runs, kBodyLevel) : parts.joined();
  } else if (gz) {
    Run whole;
    whole.bytes.push_back(res.body);
    whole.size = res.body.size();
    res.body = gzipRuns({whole}, res.body.size() >= kLargeBody ? kLargeBodyLevel : kBodyLevel);
  }
  if (gz) res.setHeader("Content-Encoding", "gzip");
}

}  // namespace vorda
