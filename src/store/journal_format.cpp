/*
 * Turns entries and snapshot names into checksummed frames and reads them back one at a time.
 * Writing and parsing rely on the same header layout and crcOf, so a change to one has to be made
 * in the other. snapshotIdentity gives the text a snapshot frame carries, which a load compares
 * with the db.json it read.
 */
#include "store/journal_format.h"

#include <fmt/format.h>
#include <zlib.h>

#include <cstdio>

#include "json/parallel.h"

namespace vorda::journal {

namespace {

uint32_t crcOf(std::string_view s) {
  return uint32_t(crc32_z(crc32(0L, Z_NULL, 0), reinterpret_cast<const Bytef*>(s.data()), s.size()));
}

std::string frame(char kind, uint64_t seq, std::string_view payload) {
  std::string out = fmt::format("{} {} {} {:08x}\n", kind, seq, payload.size(), crcOf(payload));
  out.append(payload);
  out.push_back('\n');
  return out;
}

}  // namespace

// Sections without members are left out, so an empty draft gives {}. Replay applies the sections
// as they stand here, m before p.
std::string Draft::payload() const {
  json::Writer w;
  w.out.push_back('{');
  bool firstSection = true;
  auto section = [&](std::string_view key, const auto& members, auto&& value) {
    if (members.empty()) return;
    if (!firstSection) w.out.push_back(',');
    firstSection = false;
    w.memberKey(key);
    writeKeyed(w, members, [&](const auto& m) { value(m.second); });
  };
  auto run = [&](const Part& part) { part(w); };
  section("m", maps, run);
  section("p", patches, run);
  section("l", lists, run);
  section("w", whole, [&](const std::string& enc) { w.raw(enc); });
  w.out.push_back('}');
  return std::move(w.out);
}

std::string entryFrame(uint64_t seq, std::string_view payload) { return frame('J', seq, payload); }
std::string snapshotFrame(uint64_t seq, std::string_view identity) { return frame('S', seq, identity); }

// On a fault end stays 0, so a caller must test fault before moving on to end. The payload is a
// view into text and lives no longer than it.
Frame parseFrame(std::string_view text, size_t at) {
  Frame p;
  const size_t nl = text.find('\n', at);
  if (nl == std::string_view::npos) return p.fault = "dòng đầu mục bị cắt", p;
  const std::string head(text.substr(at, nl - at));
  char kind = 0, tail = 0;
  unsigned long long seq = 0, len = 0;
  unsigned crc = 0;
  // The fifth conversion has to fail: a count of 5 means something follows the checksum.
  if (std::sscanf(head.c_str(), "%c %llu %llu %8x%c", &kind, &seq, &len, &crc, &tail) != 4 ||
      (kind != 'J' && kind != 'S'))
    return p.fault = "dòng đầu mục hỏng", p;
  const size_t start = nl + 1;
  if (text.size() < start + len + 1) return p.fault = "mục bị cắt", p;
  std::string_view payload = text.substr(start, len);
  if (text[start + len] != '\n' || crcOf(payload) != crc) return p.fault = "mục sai mã kiểm tra", p;
  p.kind = kind;
  p.seq = seq;
  p.payload = payload;
  p.end = start + len + 1;
  return p;
}

std::string snapshotIdentity(const std::vector<std::string_view>& pieces) {
  // Runs of about kRun bytes each get their CRC on a thread of their own,
  // joined in order after.
  constexpr size_t kRun = size_t(16) << 20;
  struct Run {
    std::vector<std::string_view> parts;
    size_t size = 0;
    uLong crc = 0;
  };
  // One run exists from the start, so empty input still gives an identity, 0-00000000. A single
  // piece of 40 MiB becomes runs of 16, 16 and 8.
  std::vector<Run> runs(1);
  size_t total = 0;
  for (std::string_view p : pieces) {
    while (!p.empty()) {
      if (runs.back().size >= kRun) runs.emplace_back();
      const std::string_view part = p.substr(0, kRun - runs.back().size);
      runs.back().parts.push_back(part);
      runs.back().size += part.size();
      total += part.size();
      p.remove_prefix(part.size());
    }
  }
  json::runTasks(runs.size(), [&](size_t i) {
    uLong c = crc32(0L, Z_NULL, 0);
    for (std::string_view part : runs[i].parts)
      c = crc32_z(c, reinterpret_cast<const Bytef*>(part.data()), part.size());
    runs[i].crc = c;
  });
  uLong crc = crc32(0L, Z_NULL, 0);
  // Combining needs the length of the run being added, and the runs in byte order.
  for (const Run& r : runs) crc = crc32_combine(crc, r.crc, z_off_t(r.size));
  return fmt::format("{}-{:08x}", total, uint32_t(crc));
}

}  // namespace vorda::journal
