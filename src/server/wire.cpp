#include "server/wire.h"

#include <zlib.h>

#include <charconv>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <unordered_map>
#include <vector>

#include "json/parallel.h"
#include "store/helpers.h"

namespace vorda {

namespace {

// Pieces at least this long are kept compressed and digested; shorter ones
// (punctuation between chunks, a short list) are handled per reply.
constexpr size_t kKeptPieceMin = 1024;
// How far back a deflate stream may refer: the window every decoder keeps.
constexpr size_t kDeflateWindow = 32768;
// Kept pieces are compressed once per change and then sent many times, so
// they take zlib's best level; a body compressed for one reply takes the
// default unless it is large, when the fastest level keeps a worker from
// spending seconds on it.
constexpr int kKeptLevel = 9;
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
// in a stream. Given the bytes that come just before data in the stream
// (at most kDeflateWindow of them), the run may refer back into them, as the
// decoder still holds them; without, it refers back no further than its own
// start.
std::string deflateRun(std::string_view data, int level, std::string_view before = {}) {
  z_stream z{};
  if (deflateInit2(&z, level, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY) != Z_OK) throw std::bad_alloc();
  if (!before.empty() &&
      deflateSetDictionary(&z, reinterpret_cast<const Bytef*>(before.data()), uInt(before.size())) != Z_OK) {
    deflateEnd(&z);
    throw std::runtime_error("không nén được dữ liệu");
  }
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

// What comes before a kept piece in its reply, as far back as the window
// reaches, nearest first: whole owned pieces by their owner, anything else
// by its bytes. A piece compressed against those bytes refers into them, so
// its compressed form stands only while they are the same; a piece's bytes
// never change, so the same owner means the same bytes.
struct Before {
  struct Part {
    std::weak_ptr<const std::string> owner;  // empty for bytes
    std::string bytes;
    size_t size = 0;  // bytes of this part inside the window
  };
  std::vector<Part> parts;

  bool operator==(const Before& o) const {
    if (parts.size() != o.parts.size()) return false;
    for (size_t i = 0; i < parts.size(); ++i) {
      const Part &a = parts[i], &b = o.parts[i];
      if (a.size != b.size || a.bytes != b.bytes || a.owner.owner_before(b.owner) || b.owner.owner_before(a.owner))
        return false;
    }
    return true;
  }
};

// What a reply takes of a large shared piece: its digest and CRC, and, once
// a client has taken gzip, its deflate run made against what came before
// it in this reply.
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
  // What is kept of piece into k (its run only when it was made against
  // before); true when that is all a reply needs: the digest and, for a
  // reply compressed with before ahead of the piece, the run.
  bool find(const json::SliceBytes& piece, const Before* before, Kept& k) {
    std::lock_guard<std::mutex> g(mu_);
    auto it = map_.find(piece->data());
    if (it == map_.end() || it->second.owner.lock() != piece) return false;
    const Entry& e = it->second;
    k.digest = e.kept.digest;
    k.crc = e.kept.crc;
    const bool ready = before && e.kept.deflated && e.before == *before;
    if (ready) k.deflated = e.kept.deflated;
    return !before || ready;
  }
  // Keeps k for piece; its run, made against before, replaces the one kept.
  void keep(const json::SliceBytes& piece, const Kept& k, std::optional<Before> before) {
    std::lock_guard<std::mutex> g(mu_);
    Entry& e = map_[piece->data()];
    if (e.owner.lock() != piece) e = Entry{piece, {}, {}};
    e.kept.digest = k.digest;
    e.kept.crc = k.crc;
    if (before && k.deflated) {
      e.kept.deflated = k.deflated;
      e.before = std::move(*before);
    }
    if (map_.size() > sweepAt_) {
      std::erase_if(map_, [](const auto& x) { return x.second.owner.expired(); });
      sweepAt_ = std::max<size_t>(1024, 2 * map_.size());
    }
  }

 private:
  struct Entry {
    std::weak_ptr<const std::string> owner;
    Kept kept;
    Before before;  // what kept.deflated was made against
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

// A reply's pieces with the owners of the whole owned ones.
class Pieces {
 public:
  explicit Pieces(const json::EncodedParts& parts) : parts_(parts) {
    for (const auto& o : parts.owners)
      if (o) owned_.emplace(o->data(), &o);
  }
  // The owner of view i when it is a whole owned piece. A view into part of
  // one, or a text of static storage, is not known to stay as it is.
  const json::SliceBytes* owner(size_t i) const {
    const std::string_view v = parts_.views[i];
    auto it = owned_.find(v.data());
    return it != owned_.end() && (*it->second)->size() == v.size() ? it->second : nullptr;
  }
  // What comes before view i, as far back as the window reaches.
  Before before(size_t i) const {
    Before b;
    eachBefore(i, [&](size_t j, std::string_view tail) {
      Before::Part p;
      p.size = tail.size();
      if (const json::SliceBytes* o = owner(j))
        p.owner = *o;
      else
        p.bytes.assign(tail);
      b.parts.push_back(std::move(p));
    });
    return b;
  }
  // The bytes before view i that before(i) stands for.
  std::string window(size_t i) const {
    std::vector<std::string_view> tails;
    eachBefore(i, [&](size_t, std::string_view tail) { tails.push_back(tail); });
    std::string out;
    for (auto it = tails.rbegin(); it != tails.rend(); ++it) out.append(*it);
    return out;
  }

 private:
  // f(j, tail) for the views before view i, nearest first, with the end of
  // each that lies inside the window.
  template <class F>
  void eachBefore(size_t i, F&& f) const {
    for (size_t need = kDeflateWindow; i-- > 0 && need > 0;) {
      const std::string_view v = parts_.views[i];
      const std::string_view tail = v.substr(v.size() - std::min(need, v.size()));
      need -= tail.size();
      f(i, tail);
    }
  }
  const json::EncodedParts& parts_;
  std::unordered_map<const char*, const json::SliceBytes*> owned_;
};

// Misses at least this many are made on several cores: a list seen for the
// first time, or made again whole, is hundreds of pieces.
constexpr size_t kParallelMisses = 8;

std::vector<Run> runsOf(const json::EncodedParts& parts, bool deflated) {
  const Pieces pieces(parts);
  std::vector<Run> runs;
  // The kept runs not kept yet as this reply needs them.
  struct Miss {
    Run* run;
    size_t view;
    const json::SliceBytes* owner;
    std::optional<Before> before;
  };
  std::vector<Miss> misses;
  struct At {
    size_t run, view;
    const json::SliceBytes* owner;
  };
  std::vector<At> keptAt;
  for (size_t i = 0; i < parts.views.size(); ++i) {
    const std::string_view v = parts.views[i];
    const json::SliceBytes* o = v.size() >= kKeptPieceMin ? pieces.owner(i) : nullptr;
    if (o) {
      keptAt.push_back({runs.size(), i, o});
      runs.emplace_back().size = v.size();
      continue;
    }
    if (runs.empty() || runs.back().bytes.empty()) runs.emplace_back();
    runs.back().bytes.push_back(v);
    runs.back().size += v.size();
  }
  // Runs are in place now: their addresses hold.
  for (const At& a : keptAt) {
    std::optional<Before> before;
    if (deflated) before = pieces.before(a.view);
    if (!keptPieces().find(*a.owner, before ? &*before : nullptr, runs[a.run].kept))
      misses.push_back({&runs[a.run], a.view, a.owner, std::move(before)});
  }
  if (misses.empty()) return runs;
  // One reply at a time makes what was missing, on every core: replies that
  // miss the same pieces at once (the tills after a change, every client
  // after a start) wait for the first one's runs and take them rather than
  // make them again each. The table's mutex stays free meanwhile, so
  // replies that miss nothing go on.
  static std::mutex making;
  std::lock_guard<std::mutex> one(making);
  std::erase_if(misses, [&](const Miss& x) {
    return keptPieces().find(*x.owner, x.before ? &*x.before : nullptr, x.run->kept);
  });
  auto make = [&](size_t m) {
    Miss& x = misses[m];
    Kept& k = x.run->kept;
    const std::string& piece = **x.owner;
    if (k.digest.empty()) {
      k.digest = sha256Hex(piece);
      k.crc = crcOf(piece);
    }
    if (x.before && !k.deflated)
      k.deflated = std::make_shared<const std::string>(deflateRun(piece, kKeptLevel, pieces.window(x.view)));
  };
  if (misses.size() >= kParallelMisses)
    json::runTasks(misses.size(), make);
  else
    for (size_t m = 0; m < misses.size(); ++m) make(m);
  for (Miss& x : misses) keptPieces().keep(*x.owner, x.run->kept, std::move(x.before));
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
