#include "exchange/export.h"

#include <fmt/format.h>

#include <algorithm>

#include "exchange/csv.h"
#include "json/json.h"
#include "purchase/debt.h"
#include "sales/debt.h"
#include "stock/stock.h"
#include "store/access.h"
#include "store/db.h"
#include "store/helpers.h"
#include "store/utf8.h"

namespace vorda {

std::string f2s(double x) {
  if (x == 0) return "0";
  json::ShortestDigits d = json::shortestDigits(x);
  std::string_view digits(d.digits, d.size);
  std::string out = d.negative ? "-" : "";
  if (d.exp < 0) {
    out += "0.";
    out.append(size_t(-d.exp - 1), '0');
    out += digits;
  } else if (size_t(d.exp) + 1 >= digits.size()) {
    out += digits;
    out.append(size_t(d.exp) + 1 - digits.size(), '0');
  } else {
    out += digits.substr(0, size_t(d.exp) + 1);
    out += '.';
    out += digits.substr(size_t(d.exp) + 1);
  }
  return out;
}

namespace {

constexpr const char* kXLSXType = "application/vnd.openxmlformats-officedocument.spreadsheetml.sheet";

std::string flag(bool yes) { return yes ? "x" : ""; }

// 31/01/2025 14:05 in the offset the time was stored with.
std::string invoiceTime(const Time& t) {
  Civil c = t.civil();
  return fmt::format("{:02d}/{:02d}/{:04d} {:02d}:{:02d}", c.day, c.month, c.year, c.hour, c.minute);
}

template <class T>
std::string nameOf(const IdMap<T>& items, const std::string& id) {
  auto it = items.find(id);
  return it == items.end() ? "" : it->second.name;
}

void need(const User& user, const char* perm) {
  if (!can(user, perm)) throw fail("Không có quyền");
}

const Row kProductHeader = {"Mã hàng",     "Mã vạch", "Tên hàng",  "Nhóm hàng", "Thương hiệu",      "ĐVT",
                            "Giá vốn",     "Giá bán", "Tồn kho",   "Tồn tối thiểu", "VAT %",        "Loại",
                            "Thuộc tính",  "Vị trí",  "Bảo hành (tháng)", "Ngừng kinh doanh"};
const Row kCustomerHeader = {"Mã KH",      "Tên khách hàng",   "Điện thoại",        "Địa chỉ", "Email", "Công ty",
                             "Mã số thuế", "Nhóm",             "Đại lý",            "Số ngày nợ", "Hạn mức nợ",
                             "Nợ khoản công ty", "Nợ khoản tiền mặt", "Tổng nợ", "Điểm", "Ghi chú"};

Table invoices() {
  Table t = {{"Mã hóa đơn", "Thời gian", "Khách hàng", "Nhân viên", "Tổng tiền hàng", "VAT", "Giảm giá",
              "Khách cần trả", "Khoản công ty", "Khoản tiền mặt", "Đã trả", "Còn nợ", "Hạn trả", "Số HĐ VAT",
              "Trạng thái", "Ghi chú"}};
  std::vector<const Invoice*> list;
  for (const auto& [id, inv] : cdb().invoices) list.push_back(&inv);
  std::stable_sort(list.begin(), list.end(), [](const Invoice* a, const Invoice* b) { return a->time < b->time; });
  for (const Invoice* i : list)
    t.push_back({i->code, invoiceTime(i->time), i->customerName, i->userName, f2s(i->subtotal), f2s(i->vatTotal),
                 f2s(i->pointsValue + i->discount), f2s(i->total), f2s(i->companyTotal), f2s(i->cashTotal),
                 f2s(i->paid), f2s(i->remainCash + i->remainCompany), i->dueDate, i->vatInvoiceNo,
                 i->status == Invoice::kCancelled ? "Đã hủy" : "Hoàn thành", i->note});
  return t;
}

Table products(const User& user) {
  Table t = {kProductHeader};
  bool cost = can(user, "products_cost");
  std::vector<const Product*> list;
  for (const auto& [id, p] : cdb().products) list.push_back(&p);
  std::stable_sort(list.begin(), list.end(), [](const Product* a, const Product* b) { return a->code < b->code; });
  for (const Product* p : list)
    t.push_back({p->code, p->barcode, p->name, nameOf(cdb().categories, p->categoryId), p->brand, p->unit,
                 cost ? f2s(costOf(*p)) : "", f2s(p->price), f2s(stockOf(*p, "")), f2s(p->minStock),
                 f2s(p->vatRate), p->type, p->attrs, p->location, std::to_string(p->warrantyMonths),
                 flag(!p->active)});
  return t;
}

Table customers() {
  Table t = {kCustomerHeader};
  auto debts = customerDebts();
  for (const auto& [id, c] : cdb().customers) {
    CustomerDebt d = debts[id];
    t.push_back({c.code, c.name, c.phone, c.address, c.email, c.company, c.taxCode,
                 nameOf(cdb().customerGroups, c.groupId), flag(c.isDealer), std::to_string(c.creditDays),
                 f2s(c.creditLimit), f2s(d.company), f2s(d.cash), f2s(d.company + d.cash), f2s(c.points), c.note});
  }
  return t;
}

Table suppliers() {
  Table t = {{"Mã NCC", "Tên nhà cung cấp", "Điện thoại", "Địa chỉ", "Email", "Công ty", "Mã số thuế",
              "Số ngày nợ", "Nợ hiện tại", "Ghi chú"}};
  auto debts = supplierDebts();
  for (const auto& [id, s] : cdb().suppliers)
    t.push_back({s.code, s.name, s.phone, s.address, s.email, s.company, s.taxCode, std::to_string(s.creditDays),
                 f2s(debts[id]), s.note});
  return t;
}

// The sample row has no code, like the customers' one: imported as it
// stands it adds a product of its own, and can never meet a product of the
// shop (the first one made gets SP000001).
Table productTemplate() {
  return {Row(kProductHeader.begin(), kProductHeader.begin() + 11),
          {"", "8934567890123", "Nước suối 500ml", "Đồ uống", "Suối Xanh", "Chai", "4000", "6000", "100",
           "10", "8"}};
}

Table customerTemplate() {
  Row header(kCustomerHeader.begin(), kCustomerHeader.begin() + 11);
  header.push_back("Nợ đầu kỳ");
  return {header, {"", "Đại lý Minh Phát", "0912345678", "Q.1, TP.HCM", "", "", "", "Đại lý", "x", "7", "50000000", "0"}};
}

bool needsQuotes(const std::string& f) {
  if (f.empty()) return false;
  if (f == "\\.") return true;
  if (f.find_first_of(",\"\r\n") != std::string::npos) return true;
  // A leading white-space character, ASCII or not.
  auto [cp, len] = utf8::decode(f, 0);
  (void)cp;
  return trimSpace(f.substr(0, len)).empty();
}

}  // namespace

Table exportTable(const std::string& name, const User& user) {
  if (name == "invoices") return need(user, "reports"), invoices();
  if (name == "products") return need(user, "products"), products(user);
  if (name == "customers") return need(user, "customers"), customers();
  if (name == "suppliers") return need(user, "suppliers"), suppliers();
  if (name == "template-products") return productTemplate();
  if (name == "template-customers") return customerTemplate();
  throw fail("Không hỗ trợ");
}

std::string tableCSV(const Table& rows) {
  std::string out;
  for (const Row& r : rows) {
    for (size_t i = 0; i < r.size(); ++i) {
      if (i) out += ',';
      // A name can come from anyone (a web-shop order): never a formula.
      std::string cell = guardCell(r[i]);
      if (needsQuotes(cell))
        appendQuoted(out, cell);
      else
        out += cell;
    }
    out += '\n';
  }
  return out;
}

void exportCSV(Response& res, const std::string& name, const User& user, const std::string& format) {
  Table t = exportTable(name, user);
  std::string date = today();
  date.erase(std::remove(date.begin(), date.end(), '-'), date.end());
  const bool xlsx = format == "xlsx";
  // The file is written from the table alone: nobody waits for it.
  std::string file = withoutLock([&] { return xlsx ? buildXLSX(name, t) : "\xEF\xBB\xBF" + tableCSV(t); });
  res.status = 200;
  if (xlsx) {
    res.setHeader("Content-Disposition", fmt::format("attachment; filename={}-{}.xlsx", name, date));
    res.setContent(std::move(file), kXLSXType);
  } else {
    res.setHeader("Content-Disposition", fmt::format("attachment; filename={}-{}.csv", name, date));
    res.setContent(std::move(file), "text/csv; charset=utf-8");
  }
}

Reply handleExport(Request& req, Response& res, User& user) {
  exportCSV(res, req.pathValue("name"), user, req.query("format"));
  return rawReply();
}

namespace {
constexpr size_t kMaxFileName = 120;
}  // namespace

std::string safeName(std::string_view s) {
  std::string plain = removeAccent(s), out;
  bool inRun = false;
  for (char c : plain) {
    // A file name longer than this helps no one, and a reply header cannot
    // carry one of many kilobytes.
    if (out.size() >= kMaxFileName) break;
    bool keep = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '-';
    if (keep) out += c;
    else if (!inRun) out += '-';
    inRun = !keep;
  }
  return out;
}

namespace {

struct TableExport {
  std::string name;
  std::string sheet;
  Table rows;
};
JSON_FIELDS(TableExport, JF(name), JF(sheet), JF(rows))

// The body of POST /api/xlsx, refused past a sheet's bounds before a cell
// of it is copied out of the parsed body.
TableExport readTableExport(const Request& req) {
  checkBodySize(req);
  TableExport t;
  try {
    // Nothing of it is kept, and its texts are as long as the page shows
    // them: bounded by the body's size, the count of its values and a
    // sheet's bounds, not by a record's.
    json::checkValueCount(req.body);
    json::Document doc = json::Document::parseFirst(req.body);
    TableBounds bounds;
    doc.root().eachMember([&](std::string_view key, const json::Node& rows) {
      if (!equalFold(key, "rows")) return;
      rows.eachItem([&](const json::Node& row) { bounds.row(row.count()); });
    });
    json::decodeDocument(doc, t, json::Bounds::None);
  } catch (const json::DecodeError& e) {
    refuseBody(e.what());
  }
  return t;
}

}  // namespace

Reply handleExportTable(Request& req, Response& res, User&) {
  // Nothing here reads the store: the table is read, checked and written
  // with the lock let go of, so that a large one keeps no sale waiting.
  auto [name, file] = withoutLock([&] {
    TableExport t = readTableExport(req);
    return std::pair(safeName(t.name), buildXLSX(t.sheet, t.rows));
  });
  res.status = 200;
  res.setHeader("Content-Disposition", "attachment; filename=" + (name.empty() ? "bao-cao" : name) + ".xlsx");
  res.setContent(std::move(file), kXLSXType);
  return rawReply();
}

}  // namespace vorda
