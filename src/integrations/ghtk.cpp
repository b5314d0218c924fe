#include "integrations/ghtk.h"
#include "store/db.h"

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <mutex>
#include <optional>

#include "server/httpclient.h"
#include "store/access.h"
#include "store/costs.h"

#ifndef VORDA_GHTK_URL
#define VORDA_GHTK_URL ""
#endif

namespace vorda {

namespace {

constexpr std::chrono::seconds kGhtkLimit{20};
constexpr size_t kGhtkMaxReply = size_t(1) << 20;

std::mutex baseMu;
std::optional<std::string> gBase;

struct GhtkReplyOrder {
  std::string label;  // the waybill code
  json::Raw fee;      // read and not used, whatever its type
};
JSON_FIELDS(GhtkReplyOrder, JF(label), JF(fee))

struct GhtkReply {
  bool success = false;
  std::string message;
  GhtkReplyOrder order;
};
JSON_FIELDS(GhtkReply, JF(success), JF(message), JF(order))

// The reply as GHTK meant it; an unreadable one is a refusal without message.
GhtkReply readReply(const std::string& body) {
  GhtkReply r;
  try {
    json::decodeFirst(body, r);
  } catch (const json::DecodeError&) {
    return {};
  }
  return r;
}

// Cut towards zero; amounts of the store are far inside the range.
int64_t whole(double x) { return int64_t(std::trunc(x)); }

}  // namespace

std::string ghtkBase() {
  std::lock_guard<std::mutex> g(baseMu);
  if (!gBase) {
    const char* v = std::getenv("VORDA_GHTK_URL");
    gBase = v && *v ? std::string(v) : std::string(VORDA_GHTK_URL);
  }
  return *gBase;
}

void TEST_setGhtkBase(std::string base) {
  std::lock_guard<std::mutex> g(baseMu);
  gBase = std::move(base);
}

GhtkShipment ghtkShipment(const Invoice& inv, const Settings& st, const GhtkReq& where) {
  const Delivery& dl = *inv.delivery;
  GhtkShipment s;
  GhtkOrder& o = s.order;
  o.address = where.address.empty() ? dl.address : where.address;
  o.district = where.district;
  o.hamlet = "Khác";
  o.id = inv.code;
  o.is_freeship = "1";
  o.name = dl.receiver;
  o.note = inv.note;
  o.pick_address = st.ghtkPickAddr;
  o.pick_district = st.ghtkPickDistrict;
  o.pick_money = whole(inv.remainCash + inv.remainCompany);
  o.pick_name = st.ghtkPickName;
  o.pick_province = st.ghtkPickProvince;
  o.pick_tel = st.ghtkPickTel;
  o.pick_ward = st.ghtkPickWard;
  o.province = where.province;
  o.tel = dl.phone;
  o.transport = "road";
  o.value = whole(inv.total);
  o.ward = where.ward;
  // The weight is split evenly over the lines, whatever their quantities.
  const double each = (where.weight > 0 ? where.weight : 1) / double(inv.lines.size());
  for (const Line& l : inv.lines) s.products.push_back({l.name, l.code, l.qty, each});
  return s;
}

const Invoice& ghtkCreate(const Invoice& inv, const GhtkReq& where, const User& user) {
  requireLock();
  const Settings& st = cdb().settings;
  if (st.ghtkToken.empty()) throw fail("Chưa nhập Token GHTK (Thiết lập > Giao hàng)");
  if (inv.lines.empty()) throw fail("Hóa đơn không có hàng hóa, không gửi được GHTK");
  HttpCall call;
  call.base = ghtkBase();
  call.target = kGhtkOrderPath;
  call.headers = {{"Token", st.ghtkToken}};
  call.body = json::encode(ghtkShipment(inv, st, where));
  call.contentType = "application/json";
  call.limit = kGhtkLimit;
  call.maxReply = kGhtkMaxReply;
  // What is needed once the lock is back: the invoice, its user and the
  // stored inv itself may be gone by then.
  const std::string id = inv.id;
  const std::string sentCode = inv.delivery->code;
  const std::string userName = user.name;

  // The whole exchange, the reply body included, happens with the lock
  // released: a slow service holds up no one else.
  Result<HttpAnswer> out = withoutLock([&] { return httpPost(call); });
  if (!out.ok()) throw fail("Không kết nối được GHTK: " + out.status().text());
  GhtkReply r = readReply(out->body);
  if (!r.success) throw fail("GHTK từ chối: " + (r.message.empty() ? out->body : r.message));

  const std::string& label = r.order.label;
  auto it = db().invoices.find(id);
  if (it == db().invoices.end() || !it->second.delivery)
    throw fail("Hóa đơn không còn thông tin giao hàng: đơn GHTK " + label + " đã tạo nhưng chưa được lưu");
  Invoice& now = it->second;
  Delivery& dl = *now.delivery;
  // Another request stored a waybill meanwhile (a second send of the same
  // invoice): that one stays.
  if (dl.code != sentCode)
    throw fail("Hóa đơn vừa được gán mã vận đơn " + dl.code + " trong lúc gửi: đơn GHTK " + label +
               " đã tạo nhưng chưa được lưu");
  dl.code = label;
  dl.partner = "Giao Hàng Tiết Kiệm";
  auditAs(userName, "Gửi đơn GHTK", now.code, label);
  return now;
}

Reply handleSendGHTK(Request& req, Response&, User& u, GhtkReq& body) {
  auto it = db().invoices.find(req.pathValue("id"));
  if (it == db().invoices.end() || !it->second.delivery) throw fail("Hóa đơn không có thông tin giao hàng");
  mustWorkIn(u, it->second.branchId);
  // Asked before the call: the caller's record may be gone once the lock is
  // back.
  const bool costs = seesCost(u);
  const Invoice& sent = ghtkCreate(it->second, body, u);
  if (costs) return replyJSON(sent);
  Invoice shown = sent;
  withoutCosts(shown);
  return replyJSON(shown);
}

}  // namespace vorda
