#include "exchange/import.h"

#include <fmt/format.h>

#include <algorithm>
#include <atomic>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <chrono>
#include <map>
#include <optional>
#include <thread>
#include <vector>
#include <utility>

#include "catalog/products.h"
#include "exchange/csv.h"
#include "exchange/xlsx.h"
#include "stock/stock.h"
#include "stock/stocktake.h"
#include "store/access.h"
#include "store/db.h"
#include "store/helpers.h"
#include "store/runindex.h"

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

constexpr const char* kNoData = "File không đúng định dạng CSV hoặc không có dữ liệu";

// One cell of a record: its text, and whether the workbook stored it as a
// number.
struct Cell {
  std::string text;
  bool number = false;
};

// The columns a field may be read from: those of its header names that the
// table has, in the order the names are tried.
struct Field {
  std::vector<size_t> cols;
};

// The records of a sheet: the rows that hold a cell (a CSV file's blank
// line, a workbook's empty row is none), the first being the header; and
// their columns, found by the header's names. Found in one pass, however
// many empty rows a file holds.
class Records {
 public:
  // A CSV file's cells are read as the exports write them (guardCell).
  Records(Sheet sheet, bool csv) : sheet_(std::move(sheet)), csv_(csv) {
    for (size_t r = 0; r < sheet_.rows(); ++r)
      if (sheet_.width(r) > 0) rows_.push_back(uint32_t(r));
    if (rows_.size() < 2) throw fail(kNoData);
    for (size_t c = 0; c < sheet_.width(rows_[0]); ++c) cols_[norm(sheet_.cell(rows_[0], c))] = c;
  }
  // Records, the header included.
  size_t size() const { return rows_.size(); }
  Field field(std::initializer_list<const char*> aliases) const {
    Field f;
    for (const char* a : aliases)
      if (auto it = cols_.find(norm(a)); it != cols_.end()) f.cols.push_back(it->second);
    return f;
  }
  // The cell of the first of the field's columns that the record has,
  // trimmed.
  Cell cell(size_t record, const Field& f) const {
    const size_t row = rows_[record];
    for (size_t c : f.cols) {
      if (c >= sheet_.width(row)) continue;
      std::string_view text = sheet_.cell(row, c);
      return {trimSpace(csv_ ? unguardCell(text) : text), sheet_.number(row, c)};
    }
    return {};
  }
  std::string text(size_t record, const Field& f) const { return cell(record, f).text; }
  // Whether a data record fills the field.
  bool any(const Field& f) const {
    for (size_t r = 1; r < size(); ++r)
      if (!text(r, f).empty()) return true;
    return false;
  }

 private:
  Sheet sheet_;
  bool csv_ = false;
  std::vector<uint32_t> rows_;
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

// How long a step of an import holds the lock before the other requests
// are let in (tests shorten it).
std::atomic<int64_t> gStepNanos = 15'000'000;

// Lets every request waiting for the lock in, and takes it again. A lock
// let go of and taken at once is mostly taken again by the same thread: the
// pause lasts until those queued have had their turn (each waiting
// request gets in at once, or after the one before it), and at most a
// third of a step, so that a steady stream of requests cannot hold the
// import off. Refuses when the store was replaced meanwhile (a restore):
// the rest of the file has no store to go to.
void letOthersIn() {
  const DB* before = &cdb();
  withoutLock([] {
    const auto began = std::chrono::steady_clock::now();
    const auto longest = std::chrono::nanoseconds(gStepNanos.load() / 3);
    do std::this_thread::sleep_for(std::chrono::microseconds(200));
    while (gLock.queued() && std::chrono::steady_clock::now() - began < longest);
  });
  if (!storeLoaded() || &cdb() != before) throw fail("Dữ liệu vừa được khôi phục từ bản sao lưu: ngừng nhập file");
}

// An import's hold of the lock, in steps of about gStepNanos: between two
// pieces of work, once the step has had its time, every request waiting is
// let in.
class Steps {
 public:
  void between() {
    if (std::chrono::steady_clock::now() - began_ < std::chrono::nanoseconds(gStepNanos.load())) return;
    letOthersIn();
    began_ = std::chrono::steady_clock::now();
  }
  // Makes an index of the store (store/runindex.h) a part at a time.
  template <class Index>
  void build(Index& index) {
    while (!index.build(kPart)) between();
  }

 private:
  static constexpr size_t kPart = 256;  // records taken into an index at a time
  std::chrono::steady_clock::time_point began_ = std::chrono::steady_clock::now();
};

// Applies the data records in file order: read(r) gives the row of record
// r, nothing for a record that is no row (no name), or refuses it (ApiErr)
// before it changes anything; apply(row) applies it. A record refused by
// either gets the message "Dòng N: …" (N counting the header as record 1),
// and the import goes on with the next one. What the rows keep of the store
// between two records is looked up anew by apply.
template <class Read, class Apply>
void applyRecords(const Records& records, Steps& steps, ImportResult& result, Read&& read, Apply&& apply) {
  for (size_t r = 1; r < records.size(); ++r) {
    steps.between();
    try {
      if (auto row = read(r)) apply(*row);
    } catch (const ApiErr& e) {
      result.errors.make().push_back(fmt::format("Dòng {}: {}", r + 1, e.what()));
    }
  }
}

// Records of a map with a name (categories, customer groups) by that name,
// ignoring case, for one import.
template <class T>
class ByName {
 public:
  explicit ByName(IdMap<T> DB::*map) : map_(map), index_(map, [](const T& t, std::vector<std::string>& out) {
    out.push_back(foldCase(t.name));
  }) {}
  RunIndex<T>& index() { return index_; }
  // The id of the first record in store order named name, ignoring case; of
  // a new record of that name when there is none.
  std::string namedOrNew(const std::string& name) {
    index_.refresh();
    auto found = index_.first(foldCase(name), [&](const T& t) { return equalFold(t.name, name); });
    if (found != (cdb().*map_).end()) return found->second.id;
    T item{};
    item.id = newID();
    item.name = name;
    std::string id = item.id;
    (db().*map_)[id] = std::move(item);
    return id;
  }

 private:
  IdMap<T> DB::*map_;
  RunIndex<T> index_;
};

// A products record read from the file, its numbers checked.
struct ProductRow {
  std::string name, code, category, barcode, brand, unit;
  Cell price, cost, minStock, vat, stock;
  double priceV = 0, costV = 0, minV = 0, vatV = 0, stockV = 0;
};

// The columns of a products file.
struct ProductColumns {
  explicit ProductColumns(const Records& s)
      : name(s.field({"Tên hàng", "Tên hàng hóa", "Ten hang"})), code(s.field({"Mã hàng", "Ma hang"})),
        category(s.field({"Nhóm hàng", "Nhom hang"})), barcode(s.field({"Mã vạch", "Ma vach"})),
        brand(s.field({"Thương hiệu"})), unit(s.field({"ĐVT", "Đơn vị tính", "DVT"})),
        price(s.field({"Giá bán", "Gia ban"})), cost(s.field({"Giá vốn", "Gia von"})),
        minStock(s.field({"Tồn tối thiểu"})), vat(s.field({"VAT %", "VAT"})), stock(s.field({"Tồn kho", "Ton kho"})) {}
  Field name, code, category, barcode, brand, unit, price, cost, minStock, vat, stock;
};

std::optional<ProductRow> readProduct(const Records& s, const ProductColumns& f, size_t r, bool cost) {
  ProductRow p;
  p.name = s.text(r, f.name);
  if (p.name.empty()) return std::nullopt;
  p.code = s.text(r, f.code);
  p.category = s.text(r, f.category);
  p.barcode = s.text(r, f.barcode);
  p.brand = s.text(r, f.brand);
  p.unit = s.text(r, f.unit);
  p.price = s.cell(r, f.price);
  p.cost = s.cell(r, f.cost);
  p.minStock = s.cell(r, f.minStock);
  p.vat = s.cell(r, f.vat);
  p.stock = s.cell(r, f.stock);
  // Numbers are checked before the record changes anything.
  p.priceV = number(p.price, "Giá bán");
  p.costV = cost ? number(p.cost, "Giá vốn") : 0;
  p.minV = number(p.minStock, "Tồn tối thiểu");
  p.vatV = number(p.vat, "VAT %");
  p.stockV = number(p.stock, "Tồn kho");
  return p;
}

void importProducts(const Records& records, const User& user, bool cost, ImportResult& result) {
  const ProductColumns columns(records);
  std::string branch = userBranch(user, "");
  Steps steps;
  ProductKeys keys;
  steps.build(keys);
  ByName<Category> categories(&DB::categories);
  if (records.any(columns.category)) steps.build(categories.index());
  // The counts go to one take, kept out of the store until it is stored
  // balanced.
  std::optional<StockTake> take;
  double takeValue = 0;  // what the counts move, at cost
  auto read = [&](size_t r) { return readProduct(records, columns, r, cost); };
  applyRecords(records, steps, result, read, [&](const ProductRow& row) {
    keys.refresh();
    const Product* found = row.code.empty() ? nullptr : keys.byCode(row.code);
    Product p;
    if (found) {
      p = *found;
    } else {
      p.type = "normal";
      p.active = true;
    }
    p.code = row.code;
    p.name = row.name;
    if (!row.barcode.empty()) p.barcode = row.barcode;
    if (!row.brand.empty()) p.brand = row.brand;
    if (!row.unit.empty()) p.unit = row.unit;
    if (!row.price.text.empty()) p.price = row.priceV;
    if (!row.minStock.text.empty()) p.minStock = row.minV;
    if (!row.vat.text.empty()) p.vatRate = row.vatV;
    if (!row.cost.text.empty() && cost) p.cost = row.costV;
    // The count moves the stock by its difference at the product's cost: an
    // amount no store can hold is refused with the record.
    bool counted = !row.stock.text.empty() && nzs(p.type, "normal") == "normal";
    if (counted) {
      double moved = round3(row.stockV - (found ? stockOf(*found, branch) : 0));
      takeValue = finiteAmount(takeValue + finiteAmount(moved * p.cost));
    }
    if (!row.category.empty()) p.categoryId = categories.namedOrNew(row.category);
    Product* old = found ? &db().products.at(found->id) : nullptr;
    Product& stored = saveProduct(old, std::move(p), &keys);
    ++(old ? result.updated : result.added);
    if (!counted) return;
    if (!take) take = draftStockTake(branch, user, kImportStockNote);
    addCountLine(*take, stored, row.stockV);
  });
  if (!take) return;
  StockTakeInSteps balance(std::move(*take));
  while (!balance.done()) {
    steps.between();
    balance.postNext();
  }
  balance.finish();
}

// A customers record read from the file, its numbers checked.
struct CustomerRow {
  std::string name, code, phone, group, address, email, company, taxCode;
  bool dealer = false;
  int64_t days = 0;
  double limit = 0, opening = 0;
};

// The columns of a customers file.
struct CustomerColumns {
  explicit CustomerColumns(const Records& s)
      : name(s.field({"Tên khách hàng", "Ten khach hang"})), code(s.field({"Mã KH", "Mã khách hàng"})),
        phone(s.field({"Điện thoại", "SĐT"})), group(s.field({"Nhóm"})), days(s.field({"Số ngày nợ"})),
        limit(s.field({"Hạn mức nợ"})), opening(s.field({"Nợ đầu kỳ"})), address(s.field({"Địa chỉ"})),
        email(s.field({"Email"})), company(s.field({"Công ty"})), taxCode(s.field({"Mã số thuế"})),
        dealer(s.field({"Đại lý"})) {}
  Field name, code, phone, group, days, limit, opening, address, email, company, taxCode, dealer;
};

std::optional<CustomerRow> readCustomer(const Records& s, const CustomerColumns& f, size_t r) {
  CustomerRow c;
  c.name = s.text(r, f.name);
  if (c.name.empty()) return std::nullopt;
  c.code = s.text(r, f.code);
  c.phone = s.text(r, f.phone);
  c.group = s.text(r, f.group);
  c.days = creditDays(s.cell(r, f.days));
  c.limit = number(s.cell(r, f.limit), "Hạn mức nợ");
  c.opening = number(s.cell(r, f.opening), "Nợ đầu kỳ");
  c.address = s.text(r, f.address);
  c.email = s.text(r, f.email);
  c.company = s.text(r, f.company);
  c.taxCode = s.text(r, f.taxCode);
  c.dealer = !s.text(r, f.dealer).empty();
  return c;
}

// Customers are matched by their code, ignoring case, or their phone.
void customerKeys(const Customer& c, std::vector<std::string>& out) {
  if (!c.code.empty()) out.push_back("c" + foldCase(c.code));
  if (!c.phone.empty()) out.push_back("p" + c.phone);
}

void importCustomers(const Records& records, ImportResult& result) {
  const CustomerColumns columns(records);
  Steps steps;
  RunIndex<Customer> customers(&DB::customers, customerKeys);
  steps.build(customers);
  ByName<CustomerGroup> groups(&DB::customerGroups);
  if (records.any(columns.group)) steps.build(groups.index());
  auto read = [&](size_t r) { return readCustomer(records, columns, r); };
  applyRecords(records, steps, result, read, [&](const CustomerRow& row) {
    // The first customer in store order with the code or the phone.
    customers.refresh();
    auto holds = [&](const Customer& c) {
      return (!row.code.empty() && equalFold(c.code, row.code)) || (!row.phone.empty() && c.phone == row.phone);
    };
    const auto& all = cdb().customers;
    auto byCode = row.code.empty() ? all.end() : customers.first("c" + foldCase(row.code), holds);
    auto byPhone = row.phone.empty() ? all.end() : customers.first("p" + row.phone, holds);
    auto first = byPhone == all.end() || (byCode != all.end() && byCode->first < byPhone->first) ? byCode : byPhone;
    Customer* match = first == all.end() ? nullptr : &db().customers.edit(first);
    Customer fresh;
    Customer& c = match ? *match : fresh;
    c.name = row.name;
    c.phone = row.phone;
    if (!row.code.empty()) c.code = row.code;
    c.address = row.address;
    c.email = row.email;
    c.company = row.company;
    c.taxCode = row.taxCode;
    c.isDealer = row.dealer;
    c.creditDays = row.days;
    c.creditLimit = row.limit;
    if (!row.group.empty()) c.groupId = groups.namedOrNew(row.group);
    if (match) {
      ++result.updated;
      return;
    }
    c.id = newID();
    if (c.code.empty()) c.code = nextCode("KH", 6);
    c.created = Time::now();
    c.openingDebt = c.openingRemain = row.opening;
    std::string id = c.id;
    db().customers[id] = std::move(c);
    ++result.added;
  });
}

// The file's table, read with nothing from the store: CSV text (UTF-8, or
// UTF-16 with its byte-order mark) or a workbook.
Records readFile(std::string_view body) {
  if (body.size() > 2 && body.starts_with("PK")) {
    Sheet sheet;
    try {
      sheet = readXLSX(body);
    } catch (const ApiErr& e) {
      throw fail(std::string("Không đọc được file Excel: ") + e.what());
    }
    return Records(std::move(sheet), false);
  }
  // Excel's "Unicode Text" is UTF-16 with a byte-order mark, its cells
  // always split by tabs.
  std::optional<std::string> wide = fromUTF16(body);
  std::string_view text = wide ? std::string_view(*wide) : body;
  if (text.size() > 2 && text.starts_with("\xEF\xBB\xBF")) text.remove_prefix(3);
  char sep = csvSeparator(text);
  if (wide && text.substr(0, text.find('\n')).find('\t') != std::string_view::npos) sep = '\t';
  std::optional<Sheet> sheet = readCSV(text, sep);
  if (!sheet) throw fail(kNoData);
  return Records(std::move(*sheet), true);
}

}  // namespace

void TEST_setImportStep(std::chrono::nanoseconds step) { gStepNanos = step.count(); }

Reply handleImport(Request& req, Response&, User& user) {
  checkBodySize(req);
  // The name and the right first: nothing of the file is read for a user
  // who may not import it.
  const std::string name = req.pathValue("name");
  if (name != "products" && name != "customers") throw fail("Không hỗ trợ");
  if (!can(user, name)) throw fail("Không có quyền");
  const bool cost = can(user, "products_cost");
  // The user as the import began: the stored one may change or go while
  // the lock is let go of.
  const User who = user;
  // Reading the file needs nothing from the store.
  Records records = withoutLock([&] { return readFile(req.body); });
  ImportResult result;
  if (name == "products")
    importProducts(records, who, cost, result);
  else
    importCustomers(records, result);
  return replyJSON(result);
}

}  // namespace vorda
