// Delivery of print jobs: raw TCP to a LAN printer, a printer device, and
// the spooler's printer queue.
#include <cerrno>
#include <chrono>

#include "platform/io.h"
#include "platform/platform.h"
#include "print/print.h"
#include "store/access.h"

namespace vorda {

namespace {

using Clock = std::chrono::steady_clock;

constexpr auto kConnectTimeout = std::chrono::seconds(4);
constexpr auto kWriteTimeout = std::chrono::seconds(15);

constexpr const char* kSendFailed = "Lỗi gửi dữ liệu tới máy in: ";

// What the shop reads about a failed write: the write deadline in words
// when it passed, else the system's reason.
std::string sendFailure(const Status& s, std::chrono::seconds limit) {
  return s.code() == ETIMEDOUT ? "quá " + std::to_string(limit.count()) + " giây chưa gửi xong" : s.text();
}

void sendLan(const std::string& addr, const std::string& job) {
  const std::string address = lanAddress(addr);
  Result<platform::Handle> s = platform::connectTcp(address, kConnectTimeout);
  if (!s.ok()) throw fail("Không kết nối được máy in " + address + " (kiểm tra IP, cùng mạng, máy in đã bật)");
  if (Status sent = s->writeAll(job, Clock::now() + kWriteTimeout); !sent.ok())
    throw fail(kSendFailed + sendFailure(sent, kWriteTimeout));
  // Nothing more goes out; the printer reads to the end of the job.
  platform::endSending(*s);
}

void writeDevice(const std::string& path, const std::string& job) {
  // Opened for writing only, never created; not blocking, so that a printer
  // that takes no more data meets the write deadline instead of holding
  // the request for ever.
  // Only a printer device takes a job: a regular file (the store itself,
  // say) or any other device is left as it was, never even opened.
  Result<platform::Handle> f = platform::openPrinterDevice(path);
  if (!f.ok() && f.status().code() == ENOTTY)
    throw fail(path + " không phải là thiết bị máy in - hãy nhập đường dẫn thiết bị (vd /dev/usb/lp0)");
  if (!f.ok()) throw fail("Không mở được " + path + ": " + f.status().text());
  if (Status written = f->writeAll(job, Clock::now() + kWriteTimeout); !written.ok())
    throw Status::error("Lỗi ghi " + path + ": " + sendFailure(written, kWriteTimeout), written.code());
}

// A queue name goes into the spooler's argument vector: one that could
// read as an option, or that holds control characters, is refused.
bool acceptableQueueName(const std::string& name) {
  if (name.front() == '-') return false;
  for (unsigned char c : name)
    if (c < 0x20 || c == 0x7f) return false;
  return true;
}

void printQueue(const std::string& name, const std::string& job) {
  if (Status open = platform::openPrinterQueue(name); !open.ok())
    throw fail("Không mở được máy in \"" + name + "\": " + open.text());
  Status sent = platform::rawPrintQueue(name, job);
  if (sent.ok()) return;
  // A spooler that did not take the job in time never had it handed over.
  if (sent.code() == ETIMEDOUT) throw fail(kSendFailed + sent.text());
  throw fail("Máy in từ chối lệnh in: " + sent.text());
}

}  // namespace

std::string lanAddress(const std::string& addr) {
  return addr.find(':') == std::string::npos ? addr + ":9100" : addr;
}

void checkTarget(const PrintTarget& t) {
  if (t.mode == "lan") {
    if (t.addr.empty()) throw fail("Chưa nhập địa chỉ IP máy in");
  } else if (t.mode == "device") {
    if (t.device.empty()) throw fail("Chưa nhập đường dẫn thiết bị máy in (vd /dev/usb/lp0)");
  } else if (t.mode == "windows") {
    if (t.name.empty()) throw fail("Chưa chọn máy in Windows");
    if (!acceptableQueueName(t.name)) throw fail("Tên máy in không hợp lệ");
  } else {
    throw fail(
        "Chế độ in đang là \"In qua trình duyệt\" - hãy chọn máy in LAN / Windows trong "
        "Thiết lập");
  }
}

void deliver(const PrintTarget& t, const std::string& job) {
  checkTarget(t);
  if (t.mode == "lan")
    sendLan(t.addr, job);
  else if (t.mode == "device")
    writeDevice(t.device, job);
  else
    printQueue(t.name, job);
}

}  // namespace vorda
