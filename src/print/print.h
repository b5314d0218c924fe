#pragma once
// Receipt print jobs: the ESC/POS raster job built from the browser's 1-bit
// bitmap (or the drawer pulses alone), and its delivery to a LAN printer
// (raw TCP), a printer device, or a printer queue of the spooler.
#include <cstdint>
#include <string>
#include <string_view>

#include "json/json.h"
#include "server/http.h"
#include "store/bounds.h"

namespace vorda {

// Largest bitmap taken (8 MiB) and most copies of one job.
inline constexpr int64_t kMaxBitmap = 8 << 20;
inline constexpr int64_t kMaxCopies = 20;
// The base64 text of the largest bitmap.
inline constexpr uint32_t kMaxBitmapText = (kMaxBitmap + 2) / 3 * 4;

// The body of POST /api/print.
struct PrintReq {
  int64_t width = 0;   // dots, a multiple of 8 when a bitmap is sent
  int64_t height = 0;  // rows
  std::string data;    // standard base64: height rows of width/8 bytes, MSB = leftmost dot, 1 = black
  bool drawer = false;
  bool cut = false;  // accepted, not used
  int64_t copies = 0;
  bool test = false;  // accepted, not used
  std::string mode;   // "lan", "device", "windows"; empty: the setting
  std::string addr;
  std::string name;
  std::string device;
  // A receipt to print: without one the job only opens the drawer.
  bool hasBitmap() const { return width > 0 && height > 0; }
};
JSON_FIELDS(PrintReq, JF(width), JF(height), JF(data, json::upTo(kMaxBitmapText)), JF(drawer), JF(cut), JF(copies),
            JF(test), JF(mode, bound::word), JF(addr, bound::link), JF(name, bound::name), JF(device, bound::link))

// Where a job goes: the transport and its address, device path or queue.
struct PrintTarget {
  std::string mode, addr, name, device;
};

// Rows per GS v 0 band.
inline constexpr int64_t kBandRows = 240;

// The target of a request: a holder of settings may name each part in the
// body (an empty one takes its setting); anyone else prints where the
// settings say. Caller holds gLock, shared or exclusively (checked).
PrintTarget printTarget(const PrintReq& r, const User& u);

// ESC @ and the bitmap in GS v 0 bands of at most kBandRows rows; bitmap
// holds at least height rows of width/8 bytes.
std::string escposRaster(int64_t width, int64_t height, std::string_view bitmap);

// A checked job, ready to be built: the raster once, the number of copies,
// the drawer flag.
struct PrintJob {
  std::string raster;  // empty: no bitmap, the drawer job alone
  int64_t copies = 1;
  bool drawer = false;
  // The job's bytes: per copy the raster, ESC d 4 and the cut; without a
  // bitmap ESC @ alone; then the two drawer pulses when asked.
  std::string bytes() const;
};
// Checks the bitmap and the number of copies and makes the job; refusals
// are ApiErr.
PrintJob makeJob(const PrintReq& r);

// "host" or "host:port" as dialled: port 9100 when none is given.
std::string lanAddress(const std::string& addr);
// Refuses a target that no job can reach (no transport chosen, the address,
// path or queue name missing or unusable), before anything is sent.
void checkTarget(const PrintTarget& t);
// Delivers job bytes by the target's transport; refusals are ApiErr, a
// failed write to a device a thrown Status.
void deliver(const PrintTarget& t, const std::string& job);

// Builds and delivers a request's job with the global lock released, after
// every job asked for before it (the caller holds gLock (checked) and has resolved
// the target under it).
void doPrint(const PrintReq& r, const PrintTarget& t);

// Tests only: jobs being sent or waiting for their turn.
uint64_t TEST_printJobsQueued();

// POST /api/print (the route's rights print; the drawer also needs the
// till's right, pos, or settings, and each opening is audited once the
// printer took the job) and GET /api/printers.
Reply handlePrint(Request& req, Response& res, User& u, PrintReq& body);
Reply handleListPrinters(Request& req, Response& res, User& u);

}  // namespace vorda
