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

// The columns of a table, found by their header names.
class Columns {
 public:
  Columns(const Table& t, const NumberCells& numbers) : t_(t), numbers_(numbers) {
    for (size_t c = 0; c < t[0].size(); ++c) cols_[norm(t[0][c])] = c;
  }
  Field field(std::initializer_list<const char*> aliases) const {
    Field f;
    for (const char* a : aliases)
      if (auto it = cols_.find(norm(a)); it != cols_.end()) f.cols.push_back(it->second);
    return f;
  }
  // The cell of the first of the field's columns that the record has,
  // trimmed.
  Cell cell(size_t row, const Field& f) const {
    for (size_t c : f.cols) {
      if (c >= t_[row].size()) continue;
      bool number = row < numbers_.size() && c < numbers_[row].size() && numbers_[row][c];
      return {trimSpace(t_[row][c]), number};
    }
    return {};
  }
  std::string text(size_t row, const Field& f) const { return cell(row, f).text; }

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

// A data record of the file as read and checked without the store: the
// row, or the refusal, or neither for a record that is no row (no name).
template <class R>
struct Checked {
  std::optional<R> row;
  std::string error;
};

// Reads every data record r of t with read(r), which gives nothing for a
// record to skip and refuses a bad one (ApiErr). Indexed by record, the
// header being record 0.
template <class R, class Read>
std::vector<Checked<R>> readRecords(const Table& t, Read&& read) {
  std::vector<Checked<R>> out(t.size());
  for (size_t r = 1; r < t.size(); ++r) {
    try {
      out[r].row = read(r);
    } catch (const ApiErr& e) {
      out[r].error = e.what();
    }
  }
  return out;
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

// Applies the checked records in file order: apply(row) for each row, the
// message "Dòng N: …" (N counting the header as record 1) for each record
// refused by the reading or by apply, and the import goes on with the next
// one. What the rows keep of the store between two records is looked up
// anew by apply.
template <class R, class Apply>
void applyRecords(const std::vector<Checked<R>>& records, Steps& steps, ImportResult& result, Apply&& apply) {
  for (size_t r = 1; r < records.size(); ++r) {
    steps.between();
    const Checked<R>& c = records[r];
    std::string error = c.error;
    if (c.row) {
      try {
        apply(*c.row);
      } catch (const ApiErr& e) {
        error = e.what();
      }
    }
    if (!error.empty()) result.errors.make().push_back(fmt::format("Dòng {}: {}", r + 1, error));
  }
}

// Whether any record has a non-empty field.
template <class R>
bool anyHas(const std::vector<Checked<R>>& records, std::string R::*field) {
  return std::any_of(records.begin(), records.end(), [&](const Checked<R>& c) { return c.row && !((*c.row).*field).empty(); });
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

std::vector<Checked<ProductRow>> readProducts(const Columns& s, const Table& t, bool cost) {
  const Field name = s.field({"Tên hàng", "Tên hàng hóa", "Ten hang"}), code = s.field({"Mã hàng", "Ma hang"});
  const Field category = s.field({"Nhóm hàng", "Nhom hang"}), barcode = s.field({"Mã vạch", "Ma vach"});
  const Field brand = s.field({"Thương hiệu"}), unit = s.field({"ĐVT", "Đơn vị tính", "DVT"});
  const Field price = s.field({"Giá bán", "Gia ban"}), costCell = s.field({"Giá vốn", "Gia von"});
  const Field minStock = s.field({"Tồn tối thiểu"}), vat = s.field({"VAT %", "VAT"});
  const Field stock = s.field({"Tồn kho", "Ton kho"});
  return readRecords<ProductRow>(t, [&](size_t r) -> std::optional<ProductRow> {
    ProductRow p;
    p.name = s.text(r, name);
    if (p.name.empty()) return std::nullopt;
    p.code = s.text(r, code);
    p.category = s.text(r, category);
    p.barcode = s.text(r, barcode);
    p.brand = s.text(r, brand);
    p.unit = s.text(r, unit);
    p.price = s.cell(r, price);
    p.cost = s.cell(r, costCell);
    p.minStock = s.cell(r, minStock);
    p.vat = s.cell(r, vat);
    p.stock = s.cell(r, stock);
    // Numbers are checked before the record changes anything.
    p.priceV = number(p.price, "Giá bán");
    p.costV = cost ? number(p.cost, "Giá vốn") : 0;
    p.minV = number(p.minStock, "Tồn tối thiểu");
    p.vatV = number(p.vat, "VAT %");
    p.stockV = number(p.stock, "Tồn kho");
    return p;
  });
}

void importProducts(const std::vector<Checked<ProductRow>>& records, const User& user, bool cost,
                    ImportResult& result) {
  std::string branch = userBranch(user, "");
  Steps steps;
  ProductKeys keys;
  steps.build(keys);
  ByName<Category> categories(&DB::categories);
  if (anyHas(records, &ProductRow::category)) steps.build(categories.index());
  // The counts go to one take, kept out of the store until it is stored
  // balanced.
  std::optional<StockTake> take;
  double takeValue = 0;  // what the counts move, at cost
  applyRecords(records, steps, result, [&](const ProductRow& row) {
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
    if (!take) {
      take = draftStockTake(branch, user, "Nhập tồn kho từ file");
      take->lines.make().reserve(records.size());
    }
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

std::vector<Checked<CustomerRow>> readCustomers(const Columns& s, const Table& t) {
  const Field name = s.field({"Tên khách hàng", "Ten khach hang"}), code = s.field({"Mã KH", "Mã khách hàng"});
  const Field phone = s.field({"Điện thoại", "SĐT"}), group = s.field({"Nhóm"});
  const Field days = s.field({"Số ngày nợ"}), limit = s.field({"Hạn mức nợ"}), opening = s.field({"Nợ đầu kỳ"});
  const Field address = s.field({"Địa chỉ"}), email = s.field({"Email"}), company = s.field({"Công ty"});
  const Field taxCode = s.field({"Mã số thuế"}), dealer = s.field({"Đại lý"});
  return readRecords<CustomerRow>(t, [&](size_t r) -> std::optional<CustomerRow> {
    CustomerRow c;
    c.name = s.text(r, name);
    if (c.name.empty()) return std::nullopt;
    c.code = s.text(r, code);
    c.phone = s.text(r, phone);
    c.group = s.text(r, group);
    c.days = creditDays(s.cell(r, days));
    c.limit = number(s.cell(r, limit), "Hạn mức nợ");
    c.opening = number(s.cell(r, opening), "Nợ đầu kỳ");
    c.address = s.text(r, address);
    c.email = s.text(r, email);
    c.company = s.text(r, company);
    c.taxCode = s.text(r, taxCode);
    c.dealer = !s.text(r, dealer).empty();
    return c;
  });
}

// Customers are matched by their code, ignoring case, or their phone.
void customerKeys(const Customer& c, std::vector<std::string>& out) {
  if (!c.code.empty()) out.push_back("c" + foldCase(c.code));
  if (!c.phone.empty()) out.push_back("p" + c.phone);
}

void importCustomers(const std::vector<Checked<CustomerRow>>& records, ImportResult& result) {
  Steps steps;
  RunIndex<Customer> customers(&DB::customers, customerKeys);
  steps.build(customers);
  ByName<CustomerGroup> groups(&DB::customerGroups);
  if (anyHas(records, &CustomerRow::group)) steps.build(groups.index());
  applyRecords(records, steps, result, [&](const CustomerRow& row) {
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

// What an import asks of the user, answered while the lock is held.
struct Rights {
  bool products = false, customers = false, cost = false;
};

// A file read and checked, ready to be applied to the store.
struct ReadFile {
  std::string name;
  std::vector<Checked<ProductRow>> products;
  std::vector<Checked<CustomerRow>> customers;
};

// The table of a file as its records for products or customers: needs
// nothing from the store.
ReadFile readTable(const std::string& name, Table t, NumberCells numbers, const Rights& may) {
  // A row without any cell is no record (a CSV file's blank line).
  for (size_t r = t.size(); r-- > 0;)
    if (t[r].empty()) {
      t.erase(t.begin() + ptrdiff_t(r));
      if (r < numbers.size()) numbers.erase(numbers.begin() + ptrdiff_t(r));
    }
  if (t.size() < 2) throw fail("File không đúng định dạng CSV hoặc không có dữ liệu");
  if (name != "products" && name != "customers") throw fail("Không hỗ trợ");
  if (!(name == "products" ? may.products : may.customers)) throw fail("Không có quyền");
  ReadFile out;
  out.name = name;
  Columns columns(t, numbers);
  if (name == "products")
    out.products = readProducts(columns, t, may.cost);
  else
    out.customers = readCustomers(columns, t);
  return out;
}

ReadFile readCSVFile(const std::string& name, std::string_view text, const Rights& may) {
  // Excel's "Unicode Text" is UTF-16 with a byte-order mark, its cells
  // always split by tabs.
  std::optional<std::string> wide = fromUTF16(text);
  if (wide) text = *wide;
  if (text.size() > 2 && text.starts_with("\xEF\xBB\xBF")) text.remove_prefix(3);
  char sep = csvSeparator(text);
  if (wide && text.substr(0, text.find('\n')).find('\t') != std::string_view::npos) sep = '\t';
  std::optional<Table> t = readCSV(text, sep);
  if (!t) throw fail("File không đúng định dạng CSV hoặc không có dữ liệu");
  return readTable(name, std::move(*t), {}, may);
}

ReadFile readFile(const std::string& name, std::string_view body, const Rights& may) {
  if (!(body.size() > 2 && body.starts_with("PK"))) return readCSVFile(name, body, may);
  Table t;
  NumberCells numbers;
  try {
    t = readXLSX(body, &numbers);
  } catch (const ApiErr& e) {
    throw fail(std::string("Không đọc được file Excel: ") + e.what());
  }
  return readTable(name, std::move(t), std::move(numbers), may);
}

}  // namespace

void TEST_setImportStep(std::chrono::nanoseconds step) { gStepNanos = step.count(); }

Reply handleImport(Request& req, Response&, User& user) {
  checkBodySize(req);
  const std::string name = req.pathValue("name");
  const Rights may{can(user, "products"), can(user, "customers"), can(user, "products_cost")};
  // The user as the import began: the stored one may change or go while
  // the lock is let go of.
  const User who = user;
  // Reading and checking the file need nothing from the store.
  ReadFile file = withoutLock([&] { return readFile(name, req.body, may); });
  ImportResult result;
  if (file.name == "products")
    importProducts(file.products, who, may.cost, result);
  else
    importCustomers(file.customers, result);
  return replyJSON(result);
}

}  // namespace vorda
