#include "exchange/import.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <set>
#include <thread>

#include "exchange/csv.h"
#include "exchange/xlsx.h"
#include "stock/stock.h"
#include "store/utf8.h"
#include "support/http_fixture.h"
#include "workbook.h"

namespace vorda::testing {
namespace {

TEST(S2f, GroupingStylesAndWhatIsNoNumber) {
  const std::optional<double> none;
  std::pair<std::string, std::optional<double>> cases[] = {
      {"2.345.678", 2345678}, {"1.234", 1234},       {"1,234", 1234},   {"12 000", 12000},
      {"1,5", 1.5},           {"1.5", 1.5},          {"2.345.678,89", 2345678.89},
      {"0.125", 125},         {"", 0},               {"  ", 0},         {" -7 ", -7},
      {"1e3", 1000},          {"1e300", 1e300},      {".5", 0.5},       {"+4", 4},
      // Both marks: the last one is the decimal point.
      {"12.000,5", 12000.5},  {"12,000.5", 12000.5}, {"1.234,5", 1234.5}, {"1,234.5", 1234.5},
      {"2,345,678.89", 2345678.89},
      // No number at all.
      {"1e400", none}, {"inf", none}, {"NaN", none}, {"0x10", none}, {"12abc", none}, {"-", none},
      {"abc", none},   {"1,2.3,4", none},
  };
  for (auto& [text, v] : cases) EXPECT_EQ(s2f(text), v) << text;
}

TEST(ReadCSV, SeparatorAndLenientFields) {
  EXPECT_EQ(csvSeparator("a;b;c\n1,2"), ';');
  EXPECT_EQ(csvSeparator("a\tb\tc"), '\t');
  EXPECT_EQ(csvSeparator("a;b,c,d;e"), ',');  // a tie goes to the comma
  EXPECT_EQ(csvSeparator("a,b\n;;;;"), ',');  // only the first line counts
  struct Case {
    std::string text;
    char sep;
    Table rows;
  } cases[] = {
      {"a,b\r\n1,\"x, \"\"y\"\"\"\r\n", ',', {{"a", "b"}, {"1", "x, \"y\""}}},
      {"a,b\n\n\n1\n", ',', {{"a", "b"}, {"1"}}},
      {" a;b\"c;\"two\r\nlines\";\n", ';', {{" a", "b\"c", "two\nlines", ""}}},
      {"\"lone \" quote\",x", ',', {{"lone \" quote", "x"}}},
      {"\"\",\n", ',', {{"", ""}}},
      {"a\tb", '\t', {{"a", "b"}}},
  };
  for (const Case& c : cases) EXPECT_EQ(readCSV(c.text, c.sep)->table(), c.rows) << c.text;
  EXPECT_FALSE(readCSV("a,\"never closed\n1,2\n", ','));
}

struct Stocked {
  std::string code, name;
  double price = 0, cost = 0, stock = 0;
  std::string categoryName;
};

class ImportTest : public HttpTest {
 protected:
  std::string inStepsAsAtOnce(const std::string& name, const std::string& file);
  httplib::Result upload(const std::string& name, const std::string& body, const std::string& who = "") {
    return c.Post(("/api/import/" + name).c_str(), tokenHeader(who.empty() ? token : who), body,
                  "application/octet-stream");
  }
  ImportResult importOf(const std::string& name, const std::string& body, const std::string& who = "") {
    return as<ImportResult>(upload(name, body, who));
  }
  static std::string storeText() {
    std::lock_guard<StoreLock> g(gLock);
    DB copy = db();
    copy.sessions.setNull();
    return json::encode(copy);
  }
  // The product of a code: its fields and the stock of the whole shop.
  static Stocked product(const std::string& code) {
    std::lock_guard<StoreLock> g(gLock);
    for (auto& [id, p] : db().products)
      if (p.code == code) {
        auto cat = db().categories.find(p.categoryId);
        return {p.code, p.name, p.price, p.cost, stockOf(p, ""),
                cat == db().categories.end() ? "" : cat->second.name};
      }
    return {};
  }
  static Customer customer(const std::string& phone) {
    std::lock_guard<StoreLock> g(gLock);
    for (auto& [id, c] : db().customers)
      if (c.phone == phone) return c;
    return {};
  }
  void addProduct(const std::string& code, const std::string& type, double price, double cost) {
    std::lock_guard<StoreLock> g(gLock);
    Product p;
    p.id = "id-" + code, p.code = code, p.name = "Cũ " + code, p.type = type, p.price = price, p.cost = cost;
    p.unit = "Cái", p.barcode = "BC" + code, p.active = true;
    db().products[p.id] = p;
  }
};

// One products table, as CSV (with a byte-order mark and semicolons) and
// as a workbook: the same result either way, but for the cells the
// workbook holds as numbers (15.000 and 0.125), which are read in the
// file's own notation where the CSV file's text is read in the Vietnamese
// style.
const Table kProducts = {
    {"MA HANG", "TEN HANG", "Nhóm hàng", "Giá bán", "Gia von", "Tồn kho", "Mã vạch"},
    {"SP-NEW", "Nước suối 500ml", "Đồ uống", "15.000", "4000", "10", ""},
    {"sp-old", "Bánh quy bơ", "", "", "", "20", ""},
    {"SP-NEG", "Hàng giá âm", "Đồ uống", "-5", "", "", ""},
    {"", "", "Không tên", "1", "", "", ""},
    {"SV1", "Dịch vụ gói quà", "", "15,5", "", "7", ""},
    {"SP-BIG", "Giá quá lớn", "", "1e300", "", "", ""},
    {"SP-TXT", "Tồn là chữ", "Nhóm mới", "", "", "abc", ""},
    {"SP-DOT", "Giá ba số lẻ", "", "0.125", "", "", ""},
    {"SP-VN", "Giá kiểu Việt", "", "12.000,5", "", "2,5", ""},
    {"SP-EN", "Giá kiểu Anh", "", "12,000.5", "", "", ""},
    {"SP-SUB", "Giá vốn quá nhỏ", "", "", "1e-310", "", ""},
};

std::string semicolonCSV(const Table& t) {
  std::string out = "\xEF\xBB\xBF";
  for (const Row& r : t) {
    for (size_t i = 0; i < r.size(); ++i) out += (i ? ";" : "") + r[i];
    out += "\r\n";
  }
  return out;
}

class ProductImportTest : public ImportTest, public ::testing::WithParamInterface<bool> {};

TEST_P(ProductImportTest, RowsMessagesAndOpeningStock) {
  bool sheet = GetParam();
  addProduct("SP-OLD", "normal", 9000, 3000);
  addProduct("SV1", "service", 1, 0);
  ImportResult r = importOf("products", sheet ? buildXLSX("products", kProducts) : semicolonCSV(kProducts));
  EXPECT_EQ(r.added, 4);    // SP-NEW, SP-DOT, SP-VN, SP-EN
  EXPECT_EQ(r.updated, 2);  // sp-old, SV1
  // A cell that is no number is refused with its record, never read as 0.
  EXPECT_EQ(r.errors.get(), (std::vector<std::string>{
                                "Dòng 4: Giá bán không được âm", "Dòng 7: Giá bán không hợp lệ: 1e300",
                                "Dòng 8: Tồn kho không phải là số: abc", "Dòng 12: Giá vốn không hợp lệ: 1e-310"}));
  Stocked n = product("SP-NEW");
  EXPECT_EQ(n.name, "Nước suối 500ml");
  EXPECT_EQ(n.price, sheet ? 15 : 15000);
  EXPECT_EQ(n.cost, 4000);
  EXPECT_EQ(n.stock, 10);
  EXPECT_EQ(n.categoryName, "Đồ uống");
  Stocked o = product("sp-old");  // matched in other letter case; the code is the file's
  EXPECT_EQ(o.name, "Bánh quy bơ");
  EXPECT_EQ(o.price, 9000);  // empty cells keep the old values
  EXPECT_EQ(o.cost, 3000);
  EXPECT_EQ(o.stock, 20);
  EXPECT_EQ(product("SV1").price, 15.5);
  EXPECT_EQ(product("SV1").stock, 0);  // a service bears no stock
  EXPECT_EQ(product("SP-DOT").price, sheet ? 0.125 : 125);
  EXPECT_EQ(product("SP-VN").price, 12000.5);
  EXPECT_EQ(product("SP-VN").stock, 2.5);
  EXPECT_EQ(product("SP-EN").price, 12000.5);
  for (const char* refused : {"SP-BIG", "SP-TXT", "SP-SUB"}) EXPECT_EQ(product(refused).code, "") << refused;
  std::lock_guard<StoreLock> g(gLock);
  ASSERT_EQ(db().stockTakes.size(), 1u);
  const StockTake& take = db().stockTakes.begin()->second;
  EXPECT_EQ(take.status, "balanced");
  EXPECT_EQ(take.note, "Nhập tồn kho từ file");
  EXPECT_EQ(take.code.size(), 8u);
  EXPECT_TRUE(take.code.starts_with("KK"));
  EXPECT_EQ(take.lines.size(), 3u);  // SP-NEW, SP-OLD, SP-VN
  std::map<std::string, int> categories;
  for (auto& [id, cat] : db().categories) ++categories[cat.name];
  // Made once, kept though SP-NEG was refused; none for a record whose
  // numbers were refused first.
  EXPECT_EQ(categories, (std::map<std::string, int>{{"Đồ uống", 1}}));
}

INSTANTIATE_TEST_SUITE_P(CSVAndWorkbook, ProductImportTest, ::testing::Bool(),
                         [](const auto& info) { return info.param ? "xlsx" : "csv"; });

TEST_F(ImportTest, CostNeedsItsRight) {
  addProduct("SP1", "normal", 100, 50);
  srv.addUser("kho", "matkhau1", "staff", {"products"});
  std::string staff = srv.login("kho", "matkhau1");
  ImportResult r = importOf("products", "Mã hàng,Tên hàng,Giá vốn,Giá bán\nSP1,Tên mới,999,200\n", staff);
  EXPECT_EQ(r.updated, 1);
  EXPECT_TRUE(r.errors.isNull());
  EXPECT_EQ(product("SP1").cost, 50);
  EXPECT_EQ(product("SP1").price, 200);
  EXPECT_EQ(errorOf(upload("customers", "Tên khách hàng\nAn\n", staff)), "Không có quyền");
}

TEST_F(ImportTest, Customers) {
  {
    std::lock_guard<StoreLock> g(gLock);
    Customer c;
    c.id = "c-old", c.code = "KH-OLD", c.name = "Cũ", c.phone = "0909000111", c.address = "Cũ";
    c.openingDebt = c.openingRemain = 5000, c.points = 3;
    db().customers[c.id] = c;
  }
  // Tab-separated as a spreadsheet program saves it; no address column.
  std::string text =
      "Tên khách hàng\tSĐT\tĐại lý\tSố ngày nợ\tHạn mức nợ\tNhóm\tNợ đầu kỳ\n"
      "Trần Bình\t0912000222\tkhông\t7,9\t2.000.000\tKhách sỉ\t150.000\n"
      "Trần Bình (sửa)\t0912000222\t\t\t\tKhách sỉ\t1\n"
      "Lê Cũ\t0909000111\t\t3\t\tKhách lẻ\t999\n"
      "Quá lớn\t0933\t\t1e300\t\t\t\n"
      "\t0944\t\t\t\t\t\n"
      "Nợ quá dài\t0955\t\t3651\t\t\t\n"
      "Nợ âm\t0966\t\t-1\t\t\t\n"
      "Hạn mức chữ\t0977\t\t\tmột triệu\t\t\n";
  ImportResult r = importOf("customers", text);
  EXPECT_EQ(r.added, 1);
  EXPECT_EQ(r.updated, 2);
  EXPECT_EQ(r.errors.get(), (std::vector<std::string>{"Dòng 5: Số ngày nợ không hợp lệ: 1e300",
                                                      "Dòng 7: Số ngày nợ phải từ 0 đến 3650 ngày",
                                                      "Dòng 8: Số ngày nợ phải từ 0 đến 3650 ngày",
                                                      "Dòng 9: Hạn mức nợ không phải là số: một triệu"}));
  Customer b = customer("0912000222");
  EXPECT_EQ(b.name, "Trần Bình (sửa)");
  EXPECT_TRUE(b.code.starts_with("KH"));
  EXPECT_FALSE(b.isDealer);  // the second row's empty cell
  EXPECT_EQ(b.openingDebt, 150000);
  EXPECT_EQ(b.openingRemain, 150000);
  Customer old = customer("0909000111");
  EXPECT_EQ(old.id, "c-old");
  EXPECT_EQ(old.name, "Lê Cũ");
  EXPECT_EQ(old.address, "");  // no address column: cleared
  EXPECT_EQ(old.creditDays, 3);
  EXPECT_EQ(old.openingDebt, 5000);
  EXPECT_EQ(old.points, 3);
  for (const char* refused : {"0933", "0955", "0966", "0977"}) EXPECT_EQ(customer(refused).id, "") << refused;
  std::lock_guard<StoreLock> g(gLock);
  std::map<std::string, std::string> groups;
  for (auto& [id, grp] : db().customerGroups) groups[grp.name] = id;
  EXPECT_EQ(groups.size(), 2u);
  EXPECT_EQ(db().customers.at("c-old").groupId, groups["Khách lẻ"]);
}

TEST_F(ImportTest, FirstRowDealerAndDays) {
  ImportResult r = importOf("customers", "Ten khach hang,Dai ly,So ngay no\nAn,không,7.9\n");
  EXPECT_EQ(r.added, 1);
  std::lock_guard<StoreLock> g(gLock);
  const Customer& c = db().customers.begin()->second;
  EXPECT_TRUE(c.isDealer);
  EXPECT_EQ(c.creditDays, 7);
}

// A workbook's cells are joined with commas and never split again on the
// semicolons they hold.
TEST_F(ImportTest, WorkbookTextIsNotReDetected) {
  Table t = {{"Tên hàng", "Mã hàng", "Ghi chú; a; b; c"}, {"Nước", "SP9", "x; y"}};
  ImportResult r = importOf("products", buildXLSX("p", t));
  EXPECT_EQ(r.added, 1);
  EXPECT_EQ(product("SP9").name, "Nước");
}

TEST_F(ImportTest, RefusalsChangeNothing) {
  std::string before = storeText();
  std::string bomb = makeZip({{"xl/worksheets/sheet1.xml", std::string(kMaxXLSXPart + 1, ' ')}});
  struct Case {
    std::string name, body, error;
  } cases[] = {
      {"products", "PK not a workbook", "Không đọc được file Excel: Not a zip archive"},
      {"products", bomb, "Không đọc được file Excel: File Excel quá lớn"},
      {"products", makeZip({{"docProps/app.xml", "<x/>"}}), "Không đọc được file Excel: File Excel không có trang tính"},
      {"products", "Tên hàng,Mã hàng\n", "File không đúng định dạng CSV hoặc không có dữ liệu"},
      {"orders", "Tên hàng,Mã hàng\n", "Không hỗ trợ"},
      {"products", "a,\"b\n1,2\n", "File không đúng định dạng CSV hoặc không có dữ liệu"},
      {"orders", "Tên hàng\nA\n", "Không hỗ trợ"},
  };
  for (const Case& c : cases) EXPECT_EQ(errorOf(upload(c.name, c.body)), c.error) << c.name << " " << c.error;
  EXPECT_EQ(storeText(), before);
}

// A table saved by LibreOffice from a CSV file imports as the CSV does.
TEST_F(ImportTest, WorkbookSavedByLibreOffice) {
  if (sofficePath().empty()) GTEST_SKIP() << "LibreOffice (soffice) is not installed";
  files::TempDir dir;
  std::string path = dir.path() + "/hang.csv";
  files::writeFile(path,
                   "Mã hàng,Tên hàng,Giá bán,Tồn kho\n"
                   "SP01,\"Cà phê, rang xay\",45000,12\n"
                   "SP02,Trà sữa trân châu,12.5,\n");
  std::string xlsx = sofficeConvert(path, "xlsx", dir.path(), "CSV:44,34,76,1");
  ASSERT_FALSE(xlsx.empty()) << "soffice could not convert the CSV file";
  ImportResult r = importOf("products", files::readFile(xlsx));
  EXPECT_EQ(r.added, 2);
  EXPECT_TRUE(r.errors.isNull());
  EXPECT_EQ(product("SP01").name, "Cà phê, rang xay");
  EXPECT_EQ(product("SP01").price, 45000);
  EXPECT_EQ(product("SP01").stock, 12);
  EXPECT_EQ(product("SP02").price, 12.5);
}

// The products template as downloaded, imported unchanged (as a workbook
// and as CSV): it adds its sample product once and never touches a product
// of the shop, not even the first one made, whose code is SP000001.
TEST_F(ImportTest, TemplateAsDownloadedLeavesTheShopsProductsAlone) {
  auto made = post("/api/products", R"({"name":"Cà phê sữa","price":25000,"cost":9000,"barcode":"CF01","openStock":5})");
  ASSERT_EQ(made->status, 200) << made->body;
  auto stored = [] {
    std::lock_guard<StoreLock> g(gLock);
    for (const auto& [id, p] : cdb().products)
      if (p.code == "SP000001") return json::encode(p);
    return std::string();
  };
  const std::string before = stored();
  ASSERT_FALSE(before.empty());

  ImportResult first = importOf("products", get("/api/export/template-products?format=xlsx")->body);
  EXPECT_EQ(first.added, 1);
  EXPECT_EQ(first.updated, 0);
  EXPECT_TRUE(first.errors.isNull());
  // Again, as CSV: the sample is there already, its barcode taken.
  ImportResult again = importOf("products", get("/api/export/template-products")->body);
  EXPECT_EQ(again.added + again.updated, 0);
  EXPECT_EQ(again.errors.get(), std::vector<std::string>{"Dòng 2: Mã vạch đã dùng cho hàng Nước suối 500ml"});
  EXPECT_EQ(stored(), before);
}

// A weighed stock and a cost with three decimals, exported and imported
// back unchanged: each number cell holds the number in the file's own
// notation, so 2.125 kg stays 2.125 kg (never 2,125 kg) and the product is
// as it was.
class WorkbookRoundTrip : public ImportTest {
 protected:
  std::string exported() {
    auto made = post("/api/products",
                     R"({"name":"Thịt bò","code":"TB01","unit":"kg","price":280000,"cost":1234.567,"openStock":2.125})");
    EXPECT_EQ(made->status, 200) << made->body;
    before_ = storedProduct();
    return get("/api/export/products?format=xlsx")->body;
  }
  void importsUnchanged(const std::string& book) {
    ImportResult r = importOf("products", book);
    EXPECT_EQ(r.updated, 1);
    EXPECT_TRUE(r.errors.isNull()) << json::encode(r);
    EXPECT_EQ(product("TB01").stock, 2.125);
    EXPECT_EQ(product("TB01").cost, 1234.567);
    EXPECT_EQ(storedProduct(), before_);
  }

 private:
  static std::string storedProduct() {
    std::lock_guard<StoreLock> g(gLock);
    for (const auto& [id, p] : cdb().products)
      if (p.code == "TB01") return json::encode(p);
    return "";
  }
  std::string before_;
};

TEST_F(WorkbookRoundTrip, OurOwnExport) { importsUnchanged(exported()); }

TEST_F(WorkbookRoundTrip, OurExportSavedAgainByLibreOffice) {
  if (sofficePath().empty()) GTEST_SKIP() << "LibreOffice (soffice) is not installed";
  files::TempDir dir;
  const std::string path = dir.path() + "/hang.xlsx";
  files::writeFile(path, exported());
  const std::string saved = sofficeConvert(path, "xlsx", dir.path());
  ASSERT_FALSE(saved.empty()) << "soffice could not convert the workbook";
  importsUnchanged(files::readFile(saved));
}

// What an import left, without the ids and clock times drawn for it: every
// product by code (its category by name), the categories, the stock takes'
// lines, the stock moves, every customer (its group by name), the customer
// groups and the code counters.
std::string importedShop() {
  std::lock_guard<StoreLock> g(gLock);
  const DB& d = cdb();
  auto categoryName = [&](const std::string& id) {
    auto it = d.categories.find(id);
    return it == d.categories.end() ? id : it->second.name;
  };
  auto codeOf = [&](const std::string& id) {
    auto it = d.products.find(id);
    return it == d.products.end() ? id : it->second.code;
  };
  std::multiset<std::string> out;
  for (const auto& [id, p] : d.products) {
    Product q = p;
    q.id.clear();
    q.created = Time();
    q.categoryId = categoryName(p.categoryId);
    out.insert("product " + json::encode(q));
  }
  for (const auto& [id, c] : d.categories) out.insert("category " + c.name);
  for (const auto& [id, t] : d.stockTakes) {
    std::string lines;
    for (const Line& l : t.lines) lines += fmt::format(" {}={}/{}", codeOf(l.productId), l.actual, l.system);
    out.insert(fmt::format("take {} {} {}:{}", t.code, t.status, t.valueDiff, lines));
  }
  for (const StockMove& m : d.moves.get()) out.insert(fmt::format("move {} {} {} {}", m.type, codeOf(m.productId), m.qty, m.refCode));
  for (const auto& [id, c] : d.customers) {
    Customer q = c;
    q.id = id.starts_with("c-") ? id : "";  // the ones the test made keep theirs
    q.created = Time();
    auto group = d.customerGroups.find(c.groupId);
    q.groupId = group == d.customerGroups.end() ? c.groupId : group->second.name;
    out.insert("customer " + json::encode(q));
  }
  for (const auto& [id, g] : d.customerGroups) out.insert("group " + g.name);
  out.insert("seq " + json::encode(d.seq));
  std::string text;
  for (const std::string& line : out) text += line + "\n";
  return text;
}

// The reply and what the import of file left, applied at once and then
// applied a record per step with the lock let go of between every two, from
// the same store: the same either way (checked); gives the first.
std::string ImportTest::inStepsAsAtOnce(const std::string& name, const std::string& file) {
  DB initial;
  {
    std::lock_guard<StoreLock> g(gLock);
    initial = db();
  }
  auto imported = [&](std::chrono::nanoseconds step) {
    {
      std::lock_guard<StoreLock> g(gLock);
      gStore = std::make_unique<DB>(initial);
      db().lookups = Lookups{};
    }
    TEST_setImportStep(step);
    std::string reply = json::encode(importOf(name, file));
    TEST_setImportStep(std::chrono::milliseconds(15));
    return reply + "\n" + importedShop();
  };
  const std::string whole = imported(std::chrono::hours(1));
  EXPECT_EQ(imported(std::chrono::nanoseconds(0)), whole);
  return whole;
}

// Records that refuse in every way, records that leave something though
// refused (a category), codes matched in other letter case, a code taken
// by an earlier record of the same file, records without a code and
// counted stock: applied a record per step, with the lock let go of
// between every two, the file leaves what it leaves applied at once.
TEST_F(ImportTest, InStepsAsTheWholeFileAtOnce) {
  addProduct("SP-OLD", "normal", 9000, 3000);
  addProduct("SV1", "service", 1, 0);
  Table t = {{"Mã hàng", "Tên hàng", "Nhóm hàng", "Giá bán", "Giá vốn", "Tồn kho", "Mã vạch"}};
  for (int i = 0; i < 40; ++i) {
    const std::string n = std::to_string(i);
    switch (i % 8) {
      case 0: t.push_back({"N" + n, "Mới " + n, "Nhóm " + std::to_string(i % 3), "1000", "400", n, "B" + n}); break;
      case 1: t.push_back({"sp-old", "Cũ đổi " + n, "", std::to_string(2000 + i), "", std::to_string(i), ""}); break;
      case 2: t.push_back({"", "Không mã " + n, "NHÓM " + std::to_string(i % 3), "500", "", "3", ""}); break;
      case 3: t.push_back({"X" + n, "Trùng mã vạch " + n, "Nhóm lỗi " + n, "1", "", "", "BCSP-OLD"}); break;
      case 4: t.push_back({"N" + std::to_string(i - 4), "Sửa lại " + n, "", "", "", "7", ""}); break;
      case 5: t.push_back({"Y" + n, "Giá âm " + n, "Nhóm âm", "-1", "", "", ""}); break;
      case 6: t.push_back({"Z" + n, "Số sai " + n, "Nhóm số", "abc", "", "", ""}); break;
      default: t.push_back({"sv1", "Dịch vụ " + n, "", "15,5", "", "9", ""}); break;
    }
  }
  t.push_back({"", "", "", "", "", "", ""});
  const std::string whole = inStepsAsAtOnce("products", semicolonCSV(t));
  // The file reaches every case it is meant to.
  for (const char* seen : {"\"added\":10", "\"updated\":15", "Dòng 5: Mã vạch đã dùng cho hàng Cũ đổi 1",
                           "Dòng 7: Giá bán không được âm", "Dòng 8: Giá bán không phải là số: abc", "category Nhóm lỗi 3",
                           "take KK000001 balanced", "category NHÓM 2"})
    EXPECT_NE(whole.find(seen), std::string::npos) << seen << "\n" << whole;
  // A category is found by its name in other letter case.
  EXPECT_EQ(whole.find("category Nhóm 2"), std::string::npos) << whole;
}

// Customers matched by code in other letter case or by phone (the first in
// store order when the two name different customers, and the code a record
// gave a customer found by the next ones), customers made by an earlier
// record and found by a later one, groups named in other letter case,
// refused records: applied a record per step, the file leaves what it
// leaves applied at once.
TEST_F(ImportTest, CustomersInStepsAsTheWholeFileAtOnce) {
  {
    std::lock_guard<StoreLock> g(gLock);
    for (const char* id : {"c-a", "c-b"}) {
      Customer c;
      c.id = id, c.code = std::string("KH-") + char(std::toupper(id[2])), c.name = "Cũ", c.phone = "090" + c.code;
      db().customers[c.id] = c;
    }
  }
  std::string file = "Tên khách hàng;Mã KH;SĐT;Nhóm;Số ngày nợ\n";
  for (int i = 0; i < 36; ++i) {
    const std::string n = std::to_string(i), group = (i % 2 ? "NHÓM " : "Nhóm ") + std::to_string(i % 3);
    switch (i % 6) {
      case 0: file += "Mới " + n + ";;0912" + n + ";" + group + ";3\n"; break;
      case 1: file += "Sửa " + n + ";;0912" + std::to_string(i - 1) + ";" + group + ";\n"; break;
      case 2: file += "Hai mã " + n + ";kh-b;090KH-A;;\n"; break;
      case 3: file += "Mã mới " + n + ";MA" + n + ";;" + group + ";\n"; break;
      case 4: file += "Theo mã " + n + ";ma" + std::to_string(i - 1) + ";0933" + n + ";;\n"; break;
      default: file += "Số sai " + n + ";;0944" + n + ";Nhóm lỗi;abc\n"; break;
    }
  }
  const std::string whole = inStepsAsAtOnce("customers", file);
  for (const char* seen : {"\"added\":12", "\"updated\":18", "Dòng 7: Số ngày nợ không phải là số: abc",
                           "\"id\":\"c-a\",\"code\":\"kh-b\",\"name\":\"Hai mã 32\"", "\"code\":\"ma33\",\"name\":\"Theo mã 34\"", "group NHÓM 1"})
    EXPECT_NE(whole.find(seen), std::string::npos) << seen << "\n" << whole;
  EXPECT_EQ(whole.find("group Nhóm lỗi"), std::string::npos) << whole;
}

// A large import lets every other request in between its steps: GET
// /api/me is answered while it runs, a product made meanwhile under a code
// of a later record is the one that record updates, and the stock take is
// seen only once balanced.
TEST_F(ImportTest, LatencyOtherRequestsServedDuringALargeImport) {
  constexpr int kRows = 20000;
  auto codeOf = [](int i) { return fmt::format("E{:05d}", i); };
  {
    std::lock_guard<StoreLock> g(gLock);
    for (int i = 0; i < kRows; ++i) {
      Product p;
      p.id = fmt::format("id{:05d}", i), p.code = codeOf(i), p.name = "Hàng " + p.code, p.type = "normal";
      p.unit = "Cái", p.barcode = "BC" + p.code, p.price = 1000, p.active = true;
      db().products[p.id] = p;
    }
  }
  Table t = {{"Mã hàng", "Tên hàng", "Giá bán", "Tồn kho"}};
  for (int i = 0; i < kRows; ++i) t.push_back({codeOf(i), "Đổi tên " + codeOf(i), "2000", "5"});
  t.push_back({"E-NEW", "Hàng cuối file", "3000", ""});
  std::atomic<bool> done = false;
  ImportResult r;
  std::thread importer([&] {
    httplib::Client own = srv.client();
    own.set_read_timeout(120);
    r = as<ImportResult>(own.Post("/api/import/products", tokenHeader(token), semicolonCSV(t), "application/octet-stream"));
    done = true;
  });
  std::vector<double> waits;
  int madeStatus = 0, drafts = 0;
  while (!done) {
    auto began = std::chrono::steady_clock::now();
    auto me = get("/api/me");
    if (done) break;
    ASSERT_TRUE(me && me->status == 200);
    waits.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - began).count());
    if (waits.size() == 3) madeStatus = post("/api/products", R"({"name":"Làm giữa chừng","code":"E-NEW","price":1})")->status;
    // The opening stock's take is nobody else's to balance or cancel: it
    // is stored only once balanced.
    std::lock_guard<StoreLock> g(gLock);
    for (const auto& [id, take] : cdb().stockTakes) drafts += take.status == StockTake::kDraft;
  }
  EXPECT_EQ(drafts, 0);
  importer.join();
  // A lock held for the whole file answers none before the import's own.
  ASSERT_GE(waits.size(), 10u) << "answers during the import";
  std::sort(waits.begin(), waits.end());
  EXPECT_LT(waits[waits.size() / 2], 100) << waits.size() << " answers during the import";
  // Made before the import reached the last record: updated by it; made
  // after: refused as the import's own.
  EXPECT_EQ(r.updated, madeStatus == 200 ? kRows + 1 : kRows);
  EXPECT_EQ(r.added, madeStatus == 200 ? 0 : 1);
  EXPECT_TRUE(r.errors.isNull()) << json::encode(r);
  EXPECT_EQ(product("E-NEW").name, "Hàng cuối file");
  std::lock_guard<StoreLock> g(gLock);
  EXPECT_EQ(std::count_if(cdb().products.begin(), cdb().products.end(),
                          [](const auto& e) { return e.second.code == "E-NEW"; }), 1);
}

// UTF-16 with its byte-order mark, as Excel's "Unicode Text" saves a sheet.
std::string utf16(std::string_view text, bool little) {
  std::string out = little ? "\xFF\xFE" : "\xFE\xFF";
  auto unit = [&](char32_t u) {
    char hi = char(u >> 8), lo = char(u & 0xFF);
    out += little ? std::string{lo, hi} : std::string{hi, lo};
  };
  for (size_t i = 0; i < text.size();) {
    auto [cp, len] = utf8::decode(text, i);
    i += len;
    if (cp >= 0x10000) {
      unit(0xD800 + ((cp - 0x10000) >> 10));
      unit(0xDC00 + ((cp - 0x10000) & 0x3FF));
    } else {
      unit(cp);
    }
  }
  return out;
}

// Excel's "Unicode Text" reads like a UTF-8 file, split at its tabs even
// where its header row holds as many commas as tabs.
TEST_F(ImportTest, UnicodeTextFromExcel) {
  for (bool little : {true, false}) {
    SCOPED_TRACE(little ? "little-endian" : "big-endian");
    const std::string code = little ? "UT-LE" : "UT-BE";
    const std::string text = "Mã hàng\tTên hàng\tGiá bán\tGhi chú (màu, cỡ, loại)\r\n" + code +
                             "\tCà phê sữa đá 𝄞\t25.000\tnâu, lớn, đá\r\n";
    ImportResult r = importOf("products", utf16(text, little));
    EXPECT_EQ(r.added, 1);
    EXPECT_TRUE(r.errors.isNull());
    EXPECT_EQ(product(code).name, "Cà phê sữa đá 𝄞");
    EXPECT_EQ(product(code).price, 25000);
  }
}

}  // namespace
}  // namespace vorda::testing
