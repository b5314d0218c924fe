#include "print/print.h"

#include <fmt/format.h>

#include <array>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <set>

#include "platform/platform.h"
#include "store/access.h"
#include "store/db.h"

namespace vorda {

namespace {

constexpr const char* kBadData = "Dữ liệu in không hợp lệ";

// Standard base64 with padding; line breaks are skipped, anything else
// outside the alphabet, a misplaced "=" or a cut-off group fails.
std::optional<std::string> decodeBase64(std::string_view s) {
  static const auto table = [] {
    std::array<int8_t, 256> t{};
    t.fill(-1);
    const char* alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    for (int i = 0; i < 64; ++i) t[uint8_t(alphabet[i])] = int8_t(i);
    return t;
  }();
  std::string out;
  out.reserve(s.size() / 4 * 3);
  uint32_t acc = 0;
  int n = 0, pad = 0;
  bool ended = false;  // a padded group closes the text
  for (char ch : s) {
    if (ch == '\r' || ch == '\n') continue;
    if (ended) return std::nullopt;
    if (ch == '=') {
      if (n < 2) return std::nullopt;
      ++pad;
      acc <<= 6;
    } else {
      int v = table[uint8_t(ch)];
      if (v < 0 || pad) return std::nullopt;
      acc = acc << 6 | uint32_t(v);
    }
    if (++n < 4) continue;
    out.push_back(char(acc >> 16));
    if (pad < 2) out.push_back(char(acc >> 8 & 0xff));
    if (pad < 1) out.push_back(char(acc & 0xff));
    ended = pad > 0;
    acc = 0, n = 0;
  }
  if (n != 0) return std::nullopt;
  return out;
}

void appendWord(std::string& out, int64_t v) {
  out.push_back(char(v & 0xff));
  out.push_back(char(v >> 8 & 0xff));
}

// ESC @; ESC d 4 and GS V 66 0 (feed, partial cut); ESC p on pin 0 and on
// pin 1, 25 on and 250 off. The literals hold NUL bytes: their length is
// the literal's, not strlen's.
using namespace std::string_view_literals;
constexpr std::string_view kInit = "\x1b\x40"sv;
constexpr std::string_view kFeedCut = "\x1b\x64\x04\x1d\x56\x42\x00"sv;
constexpr std::string_view kDrawer = "\x1b\x70\x00\x19\xfa\x1b\x70\x01\x19\xfa"sv;

// Jobs go out one at a time, in the order their requests held the global
// lock. A request takes a ticket under that lock, then waits for its turn
// with the lock released; a ticket given back early (a refused job) is
// skipped.
struct PrintQueue {
  std::mutex mu;
  std::condition_variable turn;
  uint64_t next = 0, serving = 0;
  std::set<uint64_t> done;  // finished out of turn
};
PrintQueue gQueue;

// Jobs waiting or being sent at most; a printer that does not answer must
// not hold every worker of the server.
constexpr uint64_t kMaxQueued = 8;

class Ticket {
 public:
  Ticket() {
    std::lock_guard<std::mutex> g(gQueue.mu);
    if (gQueue.next - gQueue.serving >= kMaxQueued)
      throw fail("Máy in đang bận với các lệnh in trước - vui lòng thử lại sau");
    id_ = gQueue.next++;
  }
  ~Ticket() {
    std::lock_guard<std::mutex> g(gQueue.mu);
    gQueue.done.insert(id_);
    while (gQueue.done.erase(gQueue.serving)) ++gQueue.serving;
    gQueue.turn.notify_all();
  }
  Ticket(const Ticket&) = delete;
  Ticket& operator=(const Ticket&) = delete;
  void wait() {
    std::unique_lock<std::mutex> l(gQueue.mu);
    gQueue.turn.wait(l, [&] { return gQueue.serving == id_; });
  }

 private:
  uint64_t id_ = 0;
};

}  // namespace

PrintTarget printTarget(const PrintReq& r, const User& u) {
  requireRead();
  const Settings& s = cdb().settings;
  PrintTarget t{s.printMode, s.printerAddr, s.printerName, s.printerDevice};
  if (!can(u, "settings")) return t;
  if (!r.mode.empty()) t.mode = r.mode;
  if (!r.addr.empty()) t.addr = r.addr;
  if (!r.name.empty()) t.name = r.name;
  if (!r.device.empty()) t.device = r.device;
  return t;
}

std::string escposRaster(int64_t width, int64_t height, std::string_view bitmap) {
  const int64_t rowBytes = width / 8;
  const int64_t bands = (height + kBandRows - 1) / kBandRows;
  std::string out;
  out.reserve(kInit.size() + size_t(bands * 8 + rowBytes * height));
  out += kInit;
  for (int64_t top = 0; top < height; top += kBandRows) {
    const int64_t rows = std::min(kBandRows, height - top);
    out += "\x1d\x76\x30\x00"sv;  // GS v 0, normal density
    appendWord(out, rowBytes);
    appendWord(out, rows);
    out += bitmap.substr(size_t(top * rowBytes), size_t(rows * rowBytes));
  }
  return out;
}

std::string PrintJob::bytes() const {
  std::string out;
  if (raster.empty()) {
    out = kInit;
  } else {
    out.reserve(size_t(copies) * (raster.size() + kFeedCut.size()) + kDrawer.size());
    for (int64_t i = 0; i < copies; ++i) {
      out += raster;
      out += kFeedCut;
    }
  }
  if (drawer) out += kDrawer;
  return out;
}

PrintJob makeJob(const PrintReq& r) {
  PrintJob job;
  job.drawer = r.drawer;
  if (!r.hasBitmap()) return job;
  if (r.width % 8 != 0) throw fail(kBadData);
  const int64_t rowBytes = r.width / 8;
  if (r.height > kMaxBitmap / rowBytes) throw fail(fmt::format("Ảnh in quá lớn (tối đa {} MiB)", kMaxBitmap >> 20));
  // GS v 0 states a row's bytes in two bytes.
  if (rowBytes > 0xffff) throw fail(kBadData);
  std::optional<std::string> bitmap = decodeBase64(r.data);
  if (!bitmap || int64_t(bitmap->size()) < rowBytes * r.height) throw fail(kBadData);
  if (r.copies > kMaxCopies) throw fail(fmt::format("Số bản in tối đa là {}", kMaxCopies));
  job.copies = std::max<int64_t>(1, r.copies);
  job.raster = escposRaster(r.width, r.height, *bitmap);
  return job;
}

void doPrint(const PrintReq& r, const PrintTarget& t) {
  requireRead();
  Ticket ticket;
  withoutLock([&] {
    PrintJob job = makeJob(r);
    checkTarget(t);
    ticket.wait();
    deliver(t, job.bytes());
  });
}

uint64_t TEST_printJobsQueued() {
  std::lock_guard<std::mutex> g(gQueue.mu);
  return gQueue.next - gQueue.serving;
}

Reply handlePrint(Request&, Response&, User& u, PrintReq& r) {
  // The drawer holds the till's cash.
  if (r.drawer && !can(u, "pos") && !can(u, "settings")) throw fail("Tài khoản không có quyền mở két tiền");
  // Taken now: the user may have changed or gone once the lock is back.
  const std::string who = u.name;
  doPrint(r, printTarget(r, u));
  if (!r.drawer) return unchangedReply(okReply());
  auditAs(who, "Mở két tiền", "", r.hasBitmap() ? "kèm in phiếu" : "");
  return okReply();
}

Reply handleListPrinters(Request&, Response&, User&) {
  auto queues = withoutLock(platform::printerQueues);
  // No spooler to ask: an empty list; a spooler without printers: null.
  if (!queues) return replyJSON(std::vector<std::string>{});
  NullableList<std::string> names;
  if (!queues->empty()) names = std::move(*queues);
  return replyJSON(names);
}

}  // namespace vorda
