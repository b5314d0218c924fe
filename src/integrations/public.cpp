#include "integrations/public.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <deque>
#include <mutex>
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

// A name or address as a buyer may type it: without accents, in lower
// case, blanks collapsed.
std::string looseText(std::string_view s) {
  std::string out;
  for (char ch : norm(s)) {
    const bool blank = ch == ' ' || ch == '\t' || ch == '\n' || ch == '\r';
    if (!blank) out += ch;
    else if (!out.empty() && out.back() != ' ') out += ' ';
  }
  if (!out.empty() && out.back() == ' ') out.pop_back();
  return out;
}

// The digits of a phone number, whatever it is written with.
std::string phoneDigits(std::string_view phone) {
  std::string out;
  for (char ch : phone)
    if (ch >= '0' && ch <= '9') out += ch;
  return out;
}

// At most kOrdersPerWindow orders from one address within kOrderWindow.
constexpr size_t kOrdersPerWindow = 20;
constexpr auto kOrderWindow = std::chrono::minutes(10);

struct OrderTimes {
  std::mutex mu;
  std::unordered_map<std::string, std::deque<std::chrono::steady_clock::time_point>> byAddress;
};

OrderTimes& orderTimes() {
  static OrderTimes times;
  return times;
}

// Counts one more order from the address; false when the address has
// already placed its share of the window.
bool mayOrder(const std::string& address) {
  OrderTimes& t = orderTimes();
  const auto now = std::chrono::steady_clock::now();
  std::lock_guard<std::mutex> g(t.mu);
  // Addresses quiet for a whole window are forgotten.
  std::erase_if(t.byAddress, [&](const auto& entry) { return entry.second.back() <= now - kOrderWindow; });
  auto& times = t.byAddress[address];
  while (!times.empty() && times.front() <= now - kOrderWindow) times.pop_front();
  if (times.size() >= kOrdersPerWindow) return false;
  times.push_back(now);
  return true;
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

  // The phone alone proves nothing (a dealer's is known to many): the
  // order is booked to the customer with that phone only when it gives the
  // customer's name and address too; otherwise to no customer, the buyer's
  // details on its delivery. A buyer whose phone is not known becomes a
  // customer at once, and stays one even when the order is refused below:
  // the shop can still call back someone who tried to order.
  Customer* cust = customerByPhone(d, phone);
  if (cust && (looseText(cust->name) != looseText(name) || looseText(cust->address) != looseText(req.customer.address)))
    cust = nullptr;
  else if (!cust) {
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
  if (cust) order.customerId = cust->id;
  if (!req.lines.empty()) {
    const auto byCode = productsByCode(d);
    for (const PublicLine& sent : req.lines) {
      std::string code = trimSpace(sent.code);
      auto it = code.empty() ? byCode.end() : byCode.find(foldCase(code));
      // Only what the catalogue shows is sold, at the catalogue's price.
      if (it == byCode.end() || !it->second->active || it->second->type == "service")
        throw fail("Không có mã hàng " + sent.code);
      if (!std::isfinite(sent.qty) || !(sent.qty > 0) || sent.qty > kMaxLineQty)
        throw fail("Số lượng không hợp lệ: " + sent.code);
      const Product& p = *it->second;
      Line l;
      l.productId = p.id;
      l.unit = p.unit;
      l.rate = 1;
      l.qty = sent.qty;
      l.price = p.price;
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
  audit("Đơn từ website", placed.code, (cust ? cust->name : name) + " " + money(placed.total));
  return {placed.code, placed.status, placed.total};
}

Reply handlePublicProducts(Request& req) { return replyJSON(publicProducts(req.query("q"), req.query("category"))); }

Reply handlePublicCategories(Request&) {
  std::vector<std::string> names;
  for (const auto& [id, c] : cdb().categories) names.push_back(c.name);
  std::sort(names.begin(), names.end());
  return replyJSON(names);
}

void TEST_forgetWebOrders() {
  OrderTimes& t = orderTimes();
  std::lock_guard<std::mutex> g(t.mu);
  t.byAddress.clear();
}

void readBody(const Request& req, PublicOrderReq& body) {
  // Counted before the body is read: a flood of orders costs no parse.
  if (!mayOrder(clientIP(req))) throw fail("Đặt hàng quá nhiều lần, vui lòng thử lại sau ít phút");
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
  // Only whoever placed the order knows its buyer's phone: the receiver's,
  // or its customer's. Any other asker is told the same as for a code that
  // no order has.
  const std::string asked = phoneDigits(req.query("phone"));
  auto theBuyers = [&](const std::string& phone) { return !asked.empty() && phoneDigits(phone) == asked; };
  const Customer* buyer = nullptr;
  if (order && !order->customerId.empty())
    if (auto it = d.customers.find(order->customerId); it != d.customers.end()) buyer = &it->second;
  if (order && !(order->delivery && theBuyers(order->delivery->phone)) && !(buyer && theBuyers(buyer->phone)))
    order = nullptr;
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
