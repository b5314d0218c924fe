#include "exchange/import.h"

#include <fmt/format.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <map>
#include <utility>

#include "catalog/products.h"
#include "exchange/csv.h"
#include "exchange/xlsx.h"
#include "stock/stock.h"
#include "stock/stocktake.h"
#include "store/access.h"
#include "store/db.h"
#include "store/helpers.h"

namespace vorda {

namespace {

// A decimal number written with "." as its point: sign, digits with an
// optional fraction, an optional exponent; nothing else (no words for
// infinity, no hexadecimal), and only a finite value.
std::optional<double> plainNumber(std::string_view t) {
  size_t i = 0;
  auto digits = [&] {
    size_t from = i;
    while (i < t.size() && t[i] >= '0' && t[i] <= '9') ++i;
    return i - from;
  };
  if (i < t.size() && (t[i] == '+' || t[i] == '-')) ++i;
  size_t whole = digits(), frac = 0;
  if (i < t.size() && t[i] == '.') ++i, frac = digits();
  if (whole + frac == 0) return std::nullopt;
  if (i < t.size() && (t[i] == 'e' || t[i] == 'E')) {
    ++i;
    if (i < t.size() && (t[i] == '+' || t[i] == '-')) ++i;
    if (digits() == 0) return std::nullopt;
  }
  if (i != t.size()) return std::nullopt;
  double v = std::strtod(std::string(t).c_str(), nullptr);
  if (!std::isfinite(v)) return std::nullopt;
  return v;
}

}  // namespace

std::optional<double> s2f(std::string_view text) {
  std::string t;
  for (char c : trimSpace(text))
    if (c != ' ') t += c;
  if (t.empty()) return 0;
  auto count = [&](char c) { return std::count(t.begin(), t.end(), c); };
  auto dropAll = [&](char c) { t.erase(std::remove(t.begin(), t.end(), c), t.end()); };
  // A single separator followed by exactly three characters groups
  // thousands.
  auto dropGrouping = [&](char c) {
    size_t at = t.find(c);
    if (at != std::string::npos && t.size() - at - 1 == 3) t.erase(at, 1);
  };
  if (count('.') && count(',')) {
    // Both marks: the last one is the decimal point, the other groups
    // thousands (12.000,5 and 12,000.5 are both twelve thousand and a half).
    char point = t.find_last_of(".,") == t.rfind('.') ? '.' : ',';
    dropAll(point == '.' ? ',' : '.');
    if (count(point) > 1) return std::nullopt;
  } else {
    if (count('.') >= 2) dropAll('.');
    else if (count('.') == 1) dropGrouping('.');
    if (count(',') >= 2) dropAll(',');
    else if (count(',') == 1) dropGrouping(',');
  }
  std::replace(t.begin(), t.end(), ',', '.');
  return plainNumber(t);
}

namespace {

// Amounts, quantities and days beyond this are refused: they could not be
// saved or computed with safely.
constexpr double kMaxNumber = 1e15;

// One cell of a record: its text, and whether the workbook stored it as a
// number.
struct Cell {
  std::string text;
  bool number = false;
};

// The columns of a table, found by their header names.
class Columns {
 public:
  Columns(const Table& t, const NumberCells& numbers) : t_(t), numbers_(numbers) {
    for (size_t c = 0; c < t[0].size(); ++c) cols_[norm(t[0][c])] = c;
  }
  // The cell of the first alias whose column the record has, trimmed.
  Cell cell(size_t row, std::initializer_list<const char*> aliases) const {
    for (const char* a : aliases) {
      auto it = cols_.find(norm(a));
      if (it == cols_.end() || it->second >= t_[row].size()) continue;
      size_t c = it->second;
      bool number = row < numbers_.size() && c < numbers_[row].size() && numbers_[row][c];
      return {trimSpace(t_[row][c]), number};
    }
    return {};
  }
  std::string text(size_t row, std::initializer_list<const char*> aliases) const { return cell(row, aliases).text; }

 private:
  const Table& t_;
  const NumberCells& numbers_;
  std::map<std::string, size_t> cols_;
};

// The number of a cell for the field under header: a number cell of a
// workbook as the file writes it, any other cell as a number typed in one
// of the grouping styles. An empty cell is 0; a cell that is no number, or
// one no field could hold (beyond ±10^15, or so small that only a
// subnormal double holds it), is refused.
double number(const Cell& c, const char* header) {
  std::optional<double> v = c.number && !c.text.empty() ? plainNumber(c.text) : s2f(c.text);
  if (!v) throw fail(fmt::format("{} không phải là số: {}", header, c.text));
  if (std::fabs(*v) > kMaxNumber || std::fpclassify(*v) == FP_SUBNORMAL)
    throw fail(fmt::format("{} không hợp lệ: {}", header, c.text));
  return *v;
}

// Credit days as a whole number (a fraction cut off) within the bound every
// customer and supplier keeps to.
int64_t creditDays(const Cell& c) {
  int64_t days = int64_t(std::trunc(number(c, "Số ngày nợ")));
  checkCreditDays(days, "Số ngày nợ");
  return days;
}

// Runs row(r) for each data record r of t; a record it refuses becomes the
// message "Dòng N: …" (N counting the header as record 1) and the import
// goes on with the next one.
template <class F>
void eachRecord(const Table& t, ImportResult& result, F&& row) {
  for (size_t r = 1; r < t.size(); ++r) {
    try {
      row(r);
    } catch (const ApiErr& e) {
      result.errors.make().push_back(fmt::format("Dòng {}: {}", r + 1, e.what()));
    }
  }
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

void importProducts(const Columns& s, const Table& t, const User& user, ImportResult& result) {
  std::string branch = userBranch(user, "");
  bool cost = can(user, "products_cost");
  StockTake* take = nullptr;
  double takeValue = 0;  // what the counts move, at cost
  eachRecord(t, result, [&](size_t r) {
    std::string name = s.text(r, {"Tên hàng", "Tên hàng hóa", "Ten hang"});
    if (name.empty()) return;
    std::string code = s.text(r, {"Mã hàng", "Ma hang"});
    std::string category = s.text(r, {"Nhóm hàng", "Nhom hang"});
    std::string barcode = s.text(r, {"Mã vạch", "Ma vach"}), brand = s.text(r, {"Thương hiệu"});
    std::string unit = s.text(r, {"ĐVT", "Đơn vị tính", "DVT"});
    Cell price = s.cell(r, {"Giá bán", "Gia ban"}), costCell = s.cell(r, {"Giá vốn", "Gia von"});
    Cell minStock = s.cell(r, {"Tồn tối thiểu"}), vat = s.cell(r, {"VAT %", "VAT"});
    Cell stock = s.cell(r, {"Tồn kho", "Ton kho"});
    // Numbers are checked before the record changes anything.
    double priceV = number(price, "Giá bán"), costV = cost ? number(costCell, "Giá vốn") : 0;
    double minV = number(minStock, "Tồn tối thiểu"), vatV = number(vat, "VAT %"), stockV = number(stock, "Tồn kho");
    const Product* found = nullptr;
    if (!code.empty())
      for (const auto& [id, p] : cdb().products)
        if (equalFold(p.code, code)) {
          found = &p;
          break;
        }
    Product p;
    if (found) {
      p = *found;
    } else {
      p.type = "normal";
      p.active = true;
    }
    p.code = code;
    p.name = name;
    if (!barcode.empty()) p.barcode = barcode;
    if (!brand.empty()) p.brand = brand;
    if (!unit.empty()) p.unit = unit;
    if (!price.text.empty()) p.price = priceV;
    if (!minStock.text.empty()) p.minStock = minV;
    if (!vat.text.empty()) p.vatRate = vatV;
    if (!costCell.text.empty() && cost) p.cost = costV;
    // The count moves the stock by its difference at the product's cost: an
    // amount no store can hold is refused with the record.
    bool counted = !stock.text.empty() && nzs(p.type, "normal") == "normal";
    if (counted) {
      double moved = round3(stockV - (found ? stockOf(*found, branch) : 0));
      takeValue = finiteAmount(takeValue + finiteAmount(moved * p.cost));
    }
    if (!category.empty()) p.categoryId = namedOrNew(db().categories, category).id;
    Product* old = found ? &db().products.at(found->id) : nullptr;
    Product& stored = saveProduct(old, std::move(p));
    ++(old ? result.updated : result.added);
    if (!counted) return;
    if (!take) take = &newStockTake(branch, user, "Nhập tồn kho từ file");
    addCountLine(*take, stored, stockV);
  });
  if (take) balanceStockTake(*take);
}

void importCustomers(const Columns& s, const Table& t, ImportResult& result) {
  eachRecord(t, result, [&](size_t r) {
    std::string name = s.text(r, {"Tên khách hàng", "Ten khach hang"});
    if (name.empty()) return;
    std::string code = s.text(r, {"Mã KH", "Mã khách hàng"}), phone = s.text(r, {"Điện thoại", "SĐT"});
    std::string group = s.text(r, {"Nhóm"});
    int64_t days = creditDays(s.cell(r, {"Số ngày nợ"}));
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
    c.address = s.text(r, {"Địa chỉ"});
    c.email = s.text(r, {"Email"});
    c.company = s.text(r, {"Công ty"});
    c.taxCode = s.text(r, {"Mã số thuế"});
    c.isDealer = !s.text(r, {"Đại lý"}).empty();
    c.creditDays = days;
    c.creditLimit = limit;
    if (!group.empty()) c.groupId = namedOrNew(db().customerGroups, group).id;
    if (match) {
      ++result.updated;
      return;
    }
    c.id = newID();
    if (c.code.empty()) c.code = nextCode("KH", 6);
    c.created = Time::now();
    c.openingDebt = c.openingRemain = opening;
    std::string id = c.id;
    db().customers[id] = std::move(c);
    ++result.added;
  });
}

}  // namespace

ImportResult importTable(const std::string& name, Table t, NumberCells numbers, const User& user) {
  // A row without any cell is no record (a CSV file's blank line).
  for (size_t r = t.size(); r-- > 0;)
    if (t[r].empty()) {
      t.erase(t.begin() + ptrdiff_t(r));
      if (r < numbers.size()) numbers.erase(numbers.begin() + ptrdiff_t(r));
    }
  if (t.size() < 2) throw fail("File không đúng định dạng CSV hoặc không có dữ liệu");
  if (name != "products" && name != "customers") throw fail("Không hỗ trợ");
  if (!can(user, name)) throw fail("Không có quyền");
  ImportResult result;
  Columns columns(t, numbers);
  if (name == "products")
    importProducts(columns, t, user, result);
  else
    importCustomers(columns, t, result);
  return result;
}

ImportResult importCSV(const std::string& name, std::string_view text, const User& user) {
  // Excel's "Unicode Text" is UTF-16 with a byte-order mark, its cells
  // always split by tabs.
  std::optional<std::string> wide = fromUTF16(text);
  if (wide) text = *wide;
  if (text.size() > 2 && text.starts_with("\xEF\xBB\xBF")) text.remove_prefix(3);
  char sep = csvSeparator(text);
  if (wide && text.substr(0, text.find('\n')).find('\t') != std::string_view::npos) sep = '\t';
  std::optional<Table> t = readCSV(text, sep);
  if (!t) throw fail("File không đúng định dạng CSV hoặc không có dữ liệu");
  return importTable(name, std::move(*t), {}, user);
}

Reply handleImport(Request& req, Response&, User& user) {
  checkBodySize(req);
  const std::string name = req.pathValue("name");
  if (!(req.body.size() > 2 && req.body.starts_with("PK"))) return replyJSON(importCSV(name, req.body, user));
  Table t;
  NumberCells numbers;
  try {
    t = readXLSX(req.body, &numbers);
  } catch (const ApiErr& e) {
    throw fail(std::string("Không đọc được file Excel: ") + e.what());
  }
  return replyJSON(importTable(name, std::move(t), std::move(numbers), user));
}

}  // namespace vorda
