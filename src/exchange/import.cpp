#include "exchange/import.h"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <map>
#include <utility>

#include "catalog/products.h"
#include "exchange/csv.h"
#include "exchange/xlsx.h"
#include "stock/stocktake.h"
#include "store/access.h"
#include "store/db.h"
#include "store/helpers.h"

namespace vorda {

double s2f(std::string_view text) {
  std::string t;
  for (char c : trimSpace(text))
    if (c != ' ') t += c;
  auto count = [&](char c) { return std::count(t.begin(), t.end(), c); };
  auto dropAll = [&](char c) { t.erase(std::remove(t.begin(), t.end(), c), t.end()); };
  // A single separator followed by exactly three characters groups
  // thousands.
  auto dropGrouping = [&](char c) {
    size_t at = t.find(c);
    if (at != std::string::npos && t.size() - at - 1 == 3) t.erase(at, 1);
  };
  if (count('.') >= 2) dropAll('.');
  else if (count('.') == 1 && count(',') == 0) dropGrouping('.');
  if (count(',') >= 2) dropAll(',');
  else if (count(',') == 1) dropGrouping(',');
  std::replace(t.begin(), t.end(), ',', '.');
  // Sign, digits with an optional fraction, an optional exponent; nothing
  // else (no words for infinity, no hexadecimal).
  size_t i = 0;
  auto digits = [&] {
    size_t from = i;
    while (i < t.size() && t[i] >= '0' && t[i] <= '9') ++i;
    return i - from;
  };
  if (i < t.size() && (t[i] == '+' || t[i] == '-')) ++i;
  size_t whole = digits(), frac = 0;
  if (i < t.size() && t[i] == '.') ++i, frac = digits();
  if (whole + frac == 0) return 0;
  if (i < t.size() && (t[i] == 'e' || t[i] == 'E')) {
    ++i;
    if (i < t.size() && (t[i] == '+' || t[i] == '-')) ++i;
    if (digits() == 0) return 0;
  }
  if (i != t.size()) return 0;
  double v = std::strtod(t.c_str(), nullptr);
  return std::isfinite(v) ? v : 0;
}

namespace {

// Amounts, quantities and days beyond this are refused: they could not be
// saved or computed with safely.
constexpr double kMaxNumber = 1e15;

// A row refused with its message.
struct RowErr {
  std::string text;
};

class Sheet {
 public:
  explicit Sheet(const Table& t) : t_(t) {
    for (size_t c = 0; c < t[0].size(); ++c) cols_[norm(t[0][c])] = c;
  }
  // The cell of the first alias whose column the row has, trimmed.
  std::string cell(size_t row, std::initializer_list<const char*> aliases) const {
    for (const char* a : aliases) {
      auto it = cols_.find(norm(a));
      if (it != cols_.end() && it->second < t_[row].size()) return trimSpace(t_[row][it->second]);
    }
    return "";
  }

 private:
  const Table& t_;
  std::map<std::string, size_t> cols_;
};

// s2f of a cell that must fit its field; header names the column.
double number(const std::string& text, const char* header) {
  double v = s2f(text);
  if (std::fabs(v) > kMaxNumber) throw RowErr{fmt::format("{} không hợp lệ: {}", header, text)};
  return v;
}

template <class T>
T* byName(IdMap<T>& items, const std::string& name) {
  const auto& all = std::as_const(items);
  for (auto it = all.begin(); it != all.end(); ++it)
    if (equalFold(it->second.name, name)) return &items.edit(it);
  return nullptr;
}

template <class T>
T& namedOrNew(IdMap<T>& items, const std::string& name) {
  if (T* found = byName(items, name)) return *found;
  T item{};
  item.id = newID();
  item.name = name;
  std::string id = item.id;
  return items[id] = std::move(item);
}

void importProducts(const Table& t, const User& user, ImportResult& result) {
  Sheet s(t);
  std::string branch = userBranch(user, "");
  bool cost = can(user, "products_cost");
  StockTake* take = nullptr;
  for (size_t r = 1; r < t.size(); ++r) {
    std::string name = s.cell(r, {"Tên hàng", "Tên hàng hóa", "Ten hang"});
    if (name.empty()) continue;
    try {
      std::string code = s.cell(r, {"Mã hàng", "Ma hang"});
      std::string category = s.cell(r, {"Nhóm hàng", "Nhom hang"});
      std::string barcode = s.cell(r, {"Mã vạch", "Ma vach"}), brand = s.cell(r, {"Thương hiệu"});
      std::string unit = s.cell(r, {"ĐVT", "Đơn vị tính", "DVT"});
      std::string price = s.cell(r, {"Giá bán", "Gia ban"}), costText = s.cell(r, {"Giá vốn", "Gia von"});
      std::string minStock = s.cell(r, {"Tồn tối thiểu"}), vat = s.cell(r, {"VAT %", "VAT"});
      std::string stock = s.cell(r, {"Tồn kho", "Ton kho"});
      // Numbers are checked before the row changes anything.
      double priceV = number(price, "Giá bán"), costV = cost ? number(costText, "Giá vốn") : 0;
      double minV = number(minStock, "Tồn tối thiểu"), vatV = number(vat, "VAT %"), stockV = number(stock, "Tồn kho");
      std::string categoryId;
      if (!category.empty()) categoryId = namedOrNew(db().categories, category).id;
      Product* old = nullptr;
      if (!code.empty()) {
        const auto& products = cdb().products;
        for (auto it = products.begin(); it != products.end(); ++it)
          if (equalFold(it->second.code, code)) {
            old = &db().products.edit(it);
            break;
          }
      }
      Product p;
      if (old) {
        p = *old;
      } else {
        p.type = "normal";
        p.active = true;
      }
      p.code = code;
      p.name = name;
      if (!barcode.empty()) p.barcode = barcode;
      if (!brand.empty()) p.brand = brand;
      if (!unit.empty()) p.unit = unit;
      if (!categoryId.empty()) p.categoryId = categoryId;
      if (!price.empty()) p.price = priceV;
      if (!minStock.empty()) p.minStock = minV;
      if (!vat.empty()) p.vatRate = vatV;
      if (!costText.empty() && cost) p.cost = costV;
      bool existed = old != nullptr;
      Product& stored = saveProduct(old, std::move(p));
      ++(existed ? result.updated : result.added);
      if (stock.empty() || stored.type != "normal") continue;
      if (!take) take = &newStockTake(branch, user, "Nhập tồn kho từ file");
      addCountLine(*take, stored, stockV);
    } catch (const RowErr& e) {
      result.errors.make().push_back(fmt::format("Dòng {}: {}", r + 1, e.text));
    } catch (const ApiErr& e) {
      result.errors.make().push_back(fmt::format("Dòng {}: {}", r + 1, e.what()));
    }
  }
  if (take) balanceStockTake(*take);
}

void importCustomers(const Table& t, ImportResult& result) {
  Sheet s(t);
  for (size_t r = 1; r < t.size(); ++r) {
    std::string name = s.cell(r, {"Tên khách hàng", "Ten khach hang"});
    if (name.empty()) continue;
    try {
      std::string code = s.cell(r, {"Mã KH", "Mã khách hàng"}), phone = s.cell(r, {"Điện thoại", "SĐT"});
      std::string days = s.cell(r, {"Số ngày nợ"}), group = s.cell(r, {"Nhóm"});
      double daysV = std::trunc(number(days, "Số ngày nợ"));
      double limit = number(s.cell(r, {"Hạn mức nợ"}), "Hạn mức nợ");
      double opening = number(s.cell(r, {"Nợ đầu kỳ"}), "Nợ đầu kỳ");
      Customer* match = nullptr;
      const auto& customers = cdb().customers;
      for (auto it = customers.begin(); it != customers.end(); ++it)
        if ((!code.empty() && equalFold(it->second.code, code)) || (!phone.empty() && it->second.phone == phone)) {
          match = &db().customers.edit(it);
          break;
        }
      Customer fresh;
      Customer& c = match ? *match : fresh;
      c.name = name;
      c.phone = phone;
      if (!code.empty()) c.code = code;
      c.address = s.cell(r, {"Địa chỉ"});
      c.email = s.cell(r, {"Email"});
      c.company = s.cell(r, {"Công ty"});
      c.taxCode = s.cell(r, {"Mã số thuế"});
      c.isDealer = !s.cell(r, {"Đại lý"}).empty();
      c.creditDays = int64_t(daysV);
      c.creditLimit = limit;
      if (!group.empty()) c.groupId = namedOrNew(db().customerGroups, group).id;
      if (match) {
        ++result.updated;
        continue;
      }
      c.id = newID();
      if (c.code.empty()) c.code = nextCode("KH", 6);
      c.created = Time::now();
      c.openingDebt = c.openingRemain = opening;
      std::string id = c.id;
      db().customers[id] = std::move(c);
      ++result.added;
    } catch (const RowErr& e) {
      result.errors.make().push_back(fmt::format("Dòng {}: {}", r + 1, e.text));
    }
  }
}

}  // namespace

ImportResult importCSV(const std::string& name, std::string_view text, const User& user, bool fromSheet) {
  if (text.size() > 2 && text.starts_with("\xEF\xBB\xBF")) text.remove_prefix(3);
  std::optional<Table> t = readCSV(text, fromSheet ? ',' : csvSeparator(text));
  if (!t || t->size() < 2) throw fail("File không đúng định dạng CSV hoặc không có dữ liệu");
  if (name != "products" && name != "customers") throw fail("Không hỗ trợ");
  if (!can(user, name)) throw fail("Không có quyền");
  ImportResult result;
  if (name == "products")
    importProducts(*t, user, result);
  else
    importCustomers(*t, result);
  return result;
}

Reply handleImport(Request& req, Response&, User& user) {
  checkBodySize(req);
  std::string text;
  bool sheet = req.body.size() > 2 && req.body.starts_with("PK");
  if (sheet) {
    try {
      text = rowsToCSV(readXLSX(req.body));
    } catch (const ApiErr& e) {
      throw fail(std::string("Không đọc được file Excel: ") + e.what());
    }
  }
  return replyJSON(importCSV(req.pathValue("name"), sheet ? std::string_view(text) : std::string_view(req.body), user,
                             sheet));
}

}  // namespace vorda
