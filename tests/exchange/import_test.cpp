#include "exchange/import.h"

#include <gtest/gtest.h>

#include "exchange/csv.h"
#include "exchange/xlsx.h"
#include "stock/stock.h"
#include "support/http_fixture.h"
#include "workbook.h"

namespace vorda::testing {
namespace {

TEST(S2f, GroupingStyles) {
  std::pair<std::string, double> cases[] = {
      {"2.345.678", 2345678}, {"1.234", 1234},   {"1,234", 1234},      {"12 000", 12000},
      {"1,5", 1.5},           {"1.5", 1.5},      {"2.345.678,89", 2345678.89},
      {"0.125", 125},         {"1.234,5", 0},    {"1,234.5", 0},       {"", 0},
      {" -7 ", -7},           {"1e3", 1000},     {"1e300", 1e300},     {"1e400", 0},
      {"inf", 0},             {"NaN", 0},        {"0x10", 0},          {"12abc", 0},
      {".5", 0.5},            {"-", 0},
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
  for (const Case& c : cases) EXPECT_EQ(readCSV(c.text, c.sep), c.rows) << c.text;
  EXPECT_EQ(readCSV("a,\"never closed\n1,2\n", ','), std::nullopt);
}

struct Stocked {
  std::string code, name;
  double price = 0, cost = 0, stock = 0;
  std::string categoryName;
};

class ImportTest : public HttpTest {
 protected:
  httplib::Result upload(const std::string& name, const std::string& body, const std::string& who = "") {
    return c.Post(("/api/import/" + name).c_str(), tokenHeader(who.empty() ? token : who), body,
                  "application/octet-stream");
  }
  ImportResult importOf(const std::string& name, const std::string& body, const std::string& who = "") {
    return as<ImportResult>(upload(name, body, who));
  }
  static std::string storeText() {
    std::lock_guard<std::mutex> g(gLock);
    DB copy = db();
    copy.sessions.setNull();
    return json::encode(copy);
  }
  // The product of a code: its fields and the stock of the whole shop.
  static Stocked product(const std::string& code) {
    std::lock_guard<std::mutex> g(gLock);
    for (auto& [id, p] : db().products)
      if (p.code == code) {
        auto cat = db().categories.find(p.categoryId);
        return {p.code, p.name, p.price, p.cost, stockOf(p, ""),
                cat == db().categories.end() ? "" : cat->second.name};
      }
    return {};
  }
  static Customer customer(const std::string& phone) {
    std::lock_guard<std::mutex> g(gLock);
    for (auto& [id, c] : db().customers)
      if (c.phone == phone) return c;
    return {};
  }
  void addProduct(const std::string& code, const std::string& type, double price, double cost) {
    std::lock_guard<std::mutex> g(gLock);
    Product p;
    p.id = "id-" + code, p.code = code, p.name = "Cũ " + code, p.type = type, p.price = price, p.cost = cost;
    p.unit = "Cái", p.barcode = "BC" + code, p.active = true;
    db().products[p.id] = p;
  }
};

// One products table, as CSV (with a byte-order mark and semicolons) and
// as a workbook: the same result either way.
const Table kProducts = {
    {"MA HANG", "TEN HANG", "Nhóm hàng", "Giá bán", "Gia von", "Tồn kho", "Mã vạch"},
    {"SP-NEW", "Nước suối 500ml", "Đồ uống", "15.000", "4000", "10", ""},
    {"sp-old", "Bánh quy bơ", "", "", "", "20", ""},
    {"SP-NEG", "Hàng giá âm", "Đồ uống", "-5", "", "", ""},
    {"", "", "Không tên", "1", "", "", ""},
    {"SV1", "Dịch vụ gói quà", "", "15,5", "", "7", ""},
    {"SP-BIG", "Giá quá lớn", "", "1e300", "", "", ""},
    {"SP-TXT", "Tồn là chữ", "", "0.125", "", "abc", ""},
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
  EXPECT_EQ(r.added, 2);    // SP-NEW, SP-TXT; SP-BIG refused
  EXPECT_EQ(r.updated, 2);  // sp-old, SV1
  EXPECT_EQ(r.errors.get(),
            (std::vector<std::string>{"Dòng 4: Giá bán không được âm", "Dòng 7: Giá bán không hợp lệ: 1e300"}));
  Stocked n = product("SP-NEW");
  EXPECT_EQ(n.name, "Nước suối 500ml");
  EXPECT_EQ(n.price, 15000);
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
  EXPECT_EQ(product("SP-TXT").price, 125);
  EXPECT_EQ(product("SP-TXT").stock, 0);
  EXPECT_EQ(product("SP-BIG").code, "");
  std::lock_guard<std::mutex> g(gLock);
  ASSERT_EQ(db().stockTakes.size(), 1u);
  const StockTake& take = db().stockTakes.begin()->second;
  EXPECT_EQ(take.status, "balanced");
  EXPECT_EQ(take.note, "Nhập tồn kho từ file");
  EXPECT_EQ(take.code.size(), 8u);
  EXPECT_TRUE(take.code.starts_with("KK"));
  EXPECT_EQ(take.lines.size(), 3u);  // SP-NEW, SP-OLD, SP-TXT
  size_t drinks = 0;
  for (auto& [id, cat] : db().categories) drinks += cat.name == "Đồ uống";
  EXPECT_EQ(drinks, 1u);  // created once, kept though SP-NEG was refused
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
    std::lock_guard<std::mutex> g(gLock);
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
      "\t0944\t\t\t\t\t\n";
  ImportResult r = importOf("customers", text);
  EXPECT_EQ(r.added, 1);
  EXPECT_EQ(r.updated, 2);
  EXPECT_EQ(r.errors.get(), std::vector<std::string>{"Dòng 5: Số ngày nợ không hợp lệ: 1e300"});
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
  EXPECT_EQ(customer("0933").id, "");
  std::lock_guard<std::mutex> g(gLock);
  std::map<std::string, std::string> groups;
  for (auto& [id, grp] : db().customerGroups) groups[grp.name] = id;
  EXPECT_EQ(groups.size(), 2u);
  EXPECT_EQ(db().customers.at("c-old").groupId, groups["Khách lẻ"]);
}

TEST_F(ImportTest, FirstRowDealerAndDays) {
  ImportResult r = importOf("customers", "Ten khach hang,Dai ly,So ngay no\nAn,không,7.9\n");
  EXPECT_EQ(r.added, 1);
  std::lock_guard<std::mutex> g(gLock);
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
      {"orders", "Tên hàng,Mã hàng\n", "File không đúng định dạng CSV hoặc không có dữ liệu"},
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

}  // namespace
}  // namespace vorda::testing
