#include "integrations/public.h"

#include <algorithm>
#include <cmath>
#include <unordered_map>

#include "catalog/masterdata.h"
#include "sales/order.h"
#include "stock/stock.h"
#include "store/access.h"
#include "store/helpers.h"

namespace vorda {

namespace {

constexpr size_t kMaxOrderBody = size_t(1) << 20;
// A line beyond this many units is no web-shop order: refused before it can
// reach an amount the store could not save.
constexpr double kMaxLineQty = 1'000'000;

const char* const kBadData = "Dữ liệu không hợp lệ";

// RFC 3339 in whole seconds, with the recorded offset.
std::string secondsText(const Time& t) {
  std::string s = t.rfc3339();
  if (size_t dot = s.find('.'); dot != std::string::npos) s.erase(dot, s.find_first_of("Z+-", dot) - dot);
  return s;
}

const std::string& categoryName(const DB& d, const std::string& id) {
  static const std::string none;
  auto it = d.categories.find(id);
  return it == d.categories.end() ? none : it->second.name;
}

// Products by their code under case folding; the first in store order wins
// a code that several share.
std::unordered_map<std::string, const Product*> productsByCode(const DB& d) {
  std::unordered_map<std::string, const Product*> out;
  out.reserve(d.products.size());
  for (const auto& [id, p] : d.products) out.emplace(foldCase(p.code), &p);
  return out;
}

Customer* customerByPhone(DB& d, const std::string& phone) {
  for (auto& [id, c] : d.customers)
    if (c.phone == phone) return &c;
  return nullptr;
}

}  // namespace

std::vector<PublicProduct> publicProducts(const std::string& q, const std::string& category) {
  const DB& d = cdb();
  const std::string key = norm(q);
  std::vector<PublicProduct> out;
  for (const auto& [id, p] : d.products) {
    if (!p.active || p.type == "service") continue;
    const std::string& cat = categoryName(d, p.categoryId);
    if (!category.empty() && !equalFold(cat, category)) continue;
    if (!key.empty() && norm(p.code + " " + p.name + " " + p.barcode).find(key) == std::string::npos) continue;
    out.push_back({p.code, p.barcode, p.name, p.attrs, p.groupCode, p.price, p.unit, round3(stockOf(p, "")), cat,
                   p.brand, p.image, p.description, p.warrantyMonths, secondsText(p.created)});
  }
  std::sort(out.begin(), out.end(), [](const PublicProduct& a, const PublicProduct& b) { return a.code < b.code; });
  return out;
}

PublicOrderReply createPublicOrder(const PublicOrderReq& req) {
  DB& d = db();
  const User& website = websiteUser();
  const std::string phone = trimSpace(req.customer.phone);
  const std::string name = trimSpace(req.customer.name);
  if (phone.empty() || name.empty()) throw fail("Thiếu tên hoặc số điện thoại khách");

  // A buyer not seen before becomes a customer at once, and stays one even
  // when the order is refused below: the shop can still call back someone
  // who tried to order.
  Customer* cust = customerByPhone(d, phone);
  if (!cust) {
    Customer c;
    c.id = newID();
    c.code = newCustomerCode();
    c.name = name;
    c.phone = phone;
    c.address = req.customer.address;
    c.email = req.customer.email;
    c.note = "Tạo từ website";
    c.created = Time::now();
    std::string id = c.id;
    cust = &(d.customers[id] = std::move(c));
  }

  OrderReq order;
  order.customerId = cust->id;
  if (!req.lines.empty()) {
    const auto byCode = productsByCode(d);
    for (const PublicLine& sent : req.lines) {
      std::string code = trimSpace(sent.code);
      auto it = code.empty() ? byCode.end() : byCode.find(foldCase(code));
      if (it == byCode.end()) throw fail("Không có mã hàng " + sent.code);
      if (!std::isfinite(sent.qty) || !(sent.qty > 0) || sent.qty > kMaxLineQty)
        throw fail("Số lượng không hợp lệ: " + sent.code);
      if (!std::isfinite(sent.price)) throw fail("Đơn giá không hợp lệ: " + sent.code);
      const Product& p = *it->second;
      Line l;
      l.productId = p.id;
      l.unit = p.unit;
      l.rate = 1;
      l.qty = sent.qty;
      l.price = sent.price > 0 ? sent.price : p.price;
      l.listPrice = p.price;
      order.lines.push_back(std::move(l));
    }
  }
  if (!std::isfinite(req.shipFee)) throw fail("Phí giao hàng không hợp lệ");
  if (req.shipFee < 0) throw fail("Phí giao hàng không được âm");
  order.note = trimSpace("[" + nzs(req.source, "Website") + "] " + req.externalId + " " + req.note);
  Delivery dl;
  dl.receiver = req.customer.name;
  dl.phone = phone;
  dl.address = req.customer.address;
  dl.fee = req.shipFee;
  dl.status = Delivery::kPending;
  order.delivery = std::move(dl);

  const Order& placed = createOrder(website, order);
  audit("Đơn từ website", placed.code, cust->name + " " + money(placed.total));
  return {placed.code, placed.status, placed.total};
}

Reply handlePublicProducts(Request& req) { return replyJSON(publicProducts(req.query("q"), req.query("category"))); }

Reply handlePublicCategories(Request&) {
  std::vector<std::string> names;
  for (const auto& [id, c] : cdb().categories) names.push_back(c.name);
  std::sort(names.begin(), names.end());
  return replyJSON(names);
}

void readBody(const Request& req, PublicOrderReq& body) {
  if (req.bodyTooLarge || req.body.size() > kMaxOrderBody) throw fail(kBadData);
  try {
    json::decodeFirst(req.body, body, json::Bounds::Body);
  } catch (const json::DecodeError&) {
    throw fail(kBadData);
  }
}

Reply handleCreatePublicOrder(Request&, PublicOrderReq& body) { return replyJSON(createPublicOrder(body)); }

Reply handlePublicOrderStatus(Request& req) {
  const DB& d = cdb();
  const std::string code = req.pathValue("code");
  const Order* order = nullptr;
  for (const auto& [id, o] : d.orders)
    if (o.code == code) {
      order = &o;
      break;
    }
  if (!order) throw fail("Không tìm thấy đơn");
  PublicOrderStatus out{order->code, order->status, order->total, order->invoiceCode, std::nullopt};
  // An order sold again after its invoice was cancelled: the newest sale's
  // delivery.
  const Invoice* sale = nullptr;
  for (const auto& [id, inv] : d.invoices)
    if (inv.orderId == order->id && inv.delivery && (!sale || inv.time > sale->time)) sale = &inv;
  if (sale) out.delivery = sale->delivery;
  return replyJSON(out);
}

}  // namespace vorda
