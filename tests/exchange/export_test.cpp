/*
 * Checks exports from the single number and cell up to the HTTP reply. Numbers become text with
 * f2s, tableCSV quotes cells and guards formulas, and the export routes send a named table either
 * as CSV or as a workbook. One fixture fills the store with a few records whose expected rows are
 * spelled out in full, and the workbook test compares its cells with what exportTable gives for
 * the same user. The last tests cover file names cleaned by safeName and the route that turns
 * posted rows into a workbook.
 */
#include "exchange/export.h"

#include <gtest/gtest.h>

#include "exchange/csv.h"
#include "exchange/xlsx.h"
#include "store/helpers.h"
#include "support/http_fixture.h"
#include "workbook.h"

namespace vorda::testing {
namespace {

// No exponent appears at either end of the range: 1e21 is written with all its zeros and 1.5e-7 as
// 0.00000015. Negative zero loses its sign.
TEST(F2s, ShortestPlainDecimal) {
  std::pair<double, std::string> cases[] = {{1234.5, "1234.5"}, {6000, "6000"},  {0.1, "0.1"},
                                            {-0.25, "-0.25"},   {0, "0"},        {-0.0, "0"},
                                            {1e21, "1000000000000000000000"},     {1.5e-7, "0.00000015"},
                                            {123456789.125, "123456789.125"}};
  for (auto& [x, s] : cases) EXPECT_EQ(f2s(x), s) << x;
}

// A comma, a quote, a line break, a leading space (the no-break space too) and a cell that is
// exactly \. bring quotes. A trailing space does not, and a leading tab gets an apostrophe
// instead.
TEST(TableCSV, QuotesOnlyWhereNeeded) {
  struct Case {
    std::string cell, written;
  } cases[] = {
      {"plain", "plain"},          {"", ""},
      {"a,b", "\"a,b\""},          {"say \"hi\"", "\"say \"\"hi\"\"\""},
      {"two\nlines", "\"two\nlines\""}, {"cr\r", "\"cr\r\""},
      {" lead", "\" lead\""},      {"\tlead", "'\tlead"},
      {"\xC2\xA0nbsp", "\"\xC2\xA0nbsp\""}, {"trail ", "trail "},
      {"\\.", "\"\\.\""},          {"\\.x", "\\.x"},
      {"Nước suối", "Nước suối"},
  };
  // The second cell keeps the tested one from being alone in its row, so the empty cell can be
  // seen as nothing before a comma.
  for (const Case& c : cases) EXPECT_EQ(tableCSV({{c.cell, "z"}}), c.written + ",z\n") << c.cell;
}

// A cell a spreadsheet program would run as a formula is written after an
// apostrophe; numbers stay numbers; and the import reads every cell back as
// it was.
TEST(TableCSV, FormulaCellsWrittenAsText) {
  // The sign alone does not decide: -5 is a number and stays, while -5 followed by a word, a lone
  // minus and a phone number with a plus are guarded. The apostrophe goes inside the quotes when a
  // cell needs both. A cell '=x gets a second apostrophe, because unguarding takes one away.
  struct Case {
    std::string cell, written;
  } cases[] = {
      {"=1+2", "'=1+2"},
      {"=HYPERLINK(\"http://x\",\"y\")", "\"'=HYPERLINK(\"\"http://x\"\",\"\"y\"\")\""},
      {"+84912345678", "'+84912345678"},
      {"@SUM(A1)", "'@SUM(A1)"},
      {"-5 cái", "'-5 cái"},
      {"-", "'-"},
      {"\r=1", "\"'\r=1\""},
      {"'=x", "''=x"},  // an apostrophe of its own is kept
      {"-5", "-5"},
      {"-0.25", "-0.25"},
      {"'x", "'x"},
      {"a=b", "a=b"},
  };
  for (const Case& c : cases) {
    const std::string text = tableCSV({{c.cell}});
    EXPECT_EQ(text, c.written + "\n") << c.cell;
    // The round trip goes through the CSV reader first, which removes the quotes but leaves the
    // apostrophe for unguardCell.
    EXPECT_EQ(unguardCell(readCSV(text, ',')->cell(0, 0)), c.cell) << c.cell;
  }
  // A hand-made file's apostrophe before a number is the file's own.
  EXPECT_EQ(unguardCell("'-5"), "'-5");
}

// The constructor fills the store anew for each test. The records are chosen so that sums, missing
// references, sorting and quoting can all be seen in the expected rows.
class ExportTest : public HttpTest {
 protected:
  ExportTest() {
    std::lock_guard<StoreLock> g(gLock);
    DB& d = db();
    d.categories["cat1"].id = "cat1";
    d.categories["cat1"].name = "Đồ uống";
    d.customerGroups["g1"].id = "g1";
    d.customerGroups["g1"].name = "Khách sỉ";

    Product water;
    water.id = "p-a", water.code = "SP002", water.barcode = "8934567890123", water.name = "Nước suối";
    water.categoryId = "cat1", water.brand = "Suối Xanh", water.unit = "Chai", water.type = "normal";
    water.cost = 4000, water.price = 6000, water.minStock = 5, water.vatRate = 8, water.warrantyMonths = 12;
    // Stock is kept per branch; the export shows the sum, 3 + 7 = 10.
    water.stock.make() = {{"b1", 3}, {"b2", 7}};
    // The leading space has two outcomes: CSV keeps it inside quotes, and the workbook trims it.
    water.attrs = "Đỏ, L", water.location = " Kệ A", water.active = true;
    d.products[water.id] = water;
    Product bread;
    // The category id matches no category, so the group column comes out empty. The active flag is
    // left unset, which gives the x in the last column. Its row comes before the water's although
    // its id sorts after.
    bread.id = "p-b", bread.code = "SP001", bread.name = "Bánh mì", bread.categoryId = "gone", bread.type = "normal";
    bread.price = 15000.5;
    d.products[bread.id] = bread;

    Customer c;
    c.id = "c1", c.code = "KH000001", c.name = "Nguyễn Văn Ấn", c.phone = "0901234567", c.address = "Q.1, TP.HCM";
    c.email = "an@example.com", c.company = "Công ty An", c.taxCode = "0312345678", c.groupId = "g1";
    // The opening 200000 counts as cash debt: with the 50000 left on the first invoice the export
    // shows 250000, and with the 30000 company part 280000 in total.
    c.isDealer = true, c.creditDays = 7, c.creditLimit = 5e6, c.openingDebt = c.openingRemain = 200000;
    c.points = 12.5, c.note = "khách quen";
    d.customers[c.id] = c;

    Supplier s;
    s.id = "s1", s.code = "NCC000001", s.name = "Nhà phân phối Bình Minh", s.phone = "02838123456";
    s.creditDays = 30, s.openingDebt = s.openingRemain = 75000, s.note = "giao thứ Hai";
    d.suppliers[s.id] = s;

    // Stored under an id that sorts first, but made later: the export
    // orders by time.
    Invoice later;
    later.id = "a", later.code = "HD000002", later.time = Time::local(2025, 2, 1, 9, 0), later.status = "cancelled";
    // The cancelled invoice still lists its 999 in the invoice export but adds nothing to the
    // customer's debt. It has a customer id and no customer name, and its name column stays empty,
    // so the name is not looked up.
    later.customerId = "c1", later.remainCash = 999;
    d.invoices[later.id] = later;
    Invoice first;
    first.id = "b", first.code = "HD000001", first.time = Time::local(2025, 1, 31, 14, 5), first.status = "done";
    first.customerId = "c1", first.customerName = "Nguyễn Văn Ấn", first.userName = "Thu ngân";
    // The discount column joins the points' value and the discount: 2000 + 500.5 = 2500.5.
    first.subtotal = 100000, first.vatTotal = 8000, first.pointsValue = 2000, first.discount = 500.5;
    first.total = 105500, first.companyTotal = 54000, first.cashTotal = 51500, first.paid = 25500;
    // The invoice's debt column is the sum of both parts, 50000 + 30000 = 80000.
    first.remainCash = 50000, first.remainCompany = 30000, first.dueDate = "2025-02-07";
    first.vatInvoiceNo = "0001234", first.note = "giao, gấp";
    d.invoices[first.id] = first;
  }

  // Cuts the dashes out of the date by position: 2025-03-07 becomes 20250307, as the file names
  // have it.
  static std::string date() {
    std::string t = today();
    return t.substr(0, 4) + t.substr(5, 2) + t.substr(8, 2);
  }
};

TEST_F(ExportTest, EveryExportAsCSV) {
  struct Case {
    std::string name, header;
    std::vector<std::string> rows;
  } cases[] = {
      {"invoices",
       "Mã hóa đơn,Thời gian,Khách hàng,Nhân viên,Tổng tiền hàng,VAT,Giảm giá,Khách cần trả,Khoản công ty,"
       "Khoản tiền mặt,Đã trả,Còn nợ,Hạn trả,Số HĐ VAT,Trạng thái,Ghi chú",
       {"HD000001,31/01/2025 14:05,Nguyễn Văn Ấn,Thu ngân,100000,8000,2500.5,105500,54000,51500,25500,80000,"
        "2025-02-07,0001234,Hoàn thành,\"giao, gấp\"",
        "HD000002,01/02/2025 09:00,,,0,0,0,0,0,0,0,999,,,Đã hủy,"}},
      {"products",
       "Mã hàng,Mã vạch,Tên hàng,Nhóm hàng,Thương hiệu,ĐVT,Giá vốn,Giá bán,Tồn kho,Tồn tối thiểu,VAT %,Loại,"
       "Thuộc tính,Vị trí,Bảo hành (tháng),Ngừng kinh doanh",
       {"SP001,,Bánh mì,,,,0,15000.5,0,0,0,normal,,,0,x",
        "SP002,8934567890123,Nước suối,Đồ uống,Suối Xanh,Chai,4000,6000,10,5,8,normal,\"Đỏ, L\",\" Kệ A\",12,"}},
      {"customers",
       "Mã KH,Tên khách hàng,Điện thoại,Địa chỉ,Email,Công ty,Mã số thuế,Nhóm,Đại lý,Số ngày nợ,Hạn mức nợ,"
       "Nợ khoản công ty,Nợ khoản tiền mặt,Tổng nợ,Điểm,Ghi chú",
       {"KH000001,Nguyễn Văn Ấn,0901234567,\"Q.1, TP.HCM\",an@example.com,Công ty An,0312345678,Khách sỉ,x,7,"
        "5000000,30000,250000,280000,12.5,khách quen"}},
      {"suppliers",
       "Mã NCC,Tên nhà cung cấp,Điện thoại,Địa chỉ,Email,Công ty,Mã số thuế,Số ngày nợ,Nợ hiện tại,Ghi chú",
       {"NCC000001,Nhà phân phối Bình Minh,02838123456,,,,,30,75000,giao thứ Hai"}},
      {"template-products",
       "Mã hàng,Mã vạch,Tên hàng,Nhóm hàng,Thương hiệu,ĐVT,Giá vốn,Giá bán,Tồn kho,Tồn tối thiểu,VAT %",
       {",8934567890123,Nước suối 500ml,Đồ uống,Suối Xanh,Chai,4000,6000,100,10,8"}},
      {"template-customers",
       "Mã KH,Tên khách hàng,Điện thoại,Địa chỉ,Email,Công ty,Mã số thuế,Nhóm,Đại lý,Số ngày nợ,Hạn mức nợ,Nợ đầu kỳ",
       {",Đại lý Minh Phát,0912345678,\"Q.1, TP.HCM\",,,,Đại lý,x,7,50000000,0"}},
  };
  for (const Case& c : cases) {
    // Without a format the reply is CSV, and so it is for XLSX in capitals: the value is matched
    // in its exact case.
    for (const char* format : {"", "?format=csv", "?format=XLSX"}) {
      auto res = get("/api/export/" + c.name + format);
      ASSERT_TRUE(res) << c.name;
      ASSERT_EQ(res->status, 200) << c.name << ": " << res->body;
      EXPECT_EQ(res->get_header_value("Content-Type"), "text/csv; charset=utf-8");
      EXPECT_EQ(res->get_header_value("Content-Disposition"), "attachment; filename=" + c.name + "-" + date() + ".csv");
      // The expected body opens with the UTF-8 byte-order mark, followed by the header row and
      // lines that end in a bare newline.
      std::string want = "\xEF\xBB\xBF" + c.header + "\n";
      for (const std::string& r : c.rows) want += r + "\n";
      EXPECT_EQ(res->body, want) << c.name << format;
    }
  }
}

TEST_F(ExportTest, XLSXHoldsTheSameTable) {
  for (std::string name : {"invoices", "products", "customers", "suppliers", "template-products",
                                 "template-customers"}) {
    auto res = get("/api/export/" + name + "?format=xlsx");
    ASSERT_TRUE(res && res->status == 200) << name;
    EXPECT_EQ(res->get_header_value("Content-Type"), "application/vnd.openxmlformats-officedocument.spreadsheetml.sheet");
    EXPECT_EQ(res->get_header_value("Content-Disposition"), "attachment; filename=" + name + "-" + date() + ".xlsx");
    Parts parts = unzip(res->body);
    // Checked before the parts are indexed; a shorter archive would be read out of bounds. Part 2
    // names the sheet and part 5 holds its cells.
    ASSERT_EQ(parts.size(), 6u);
    EXPECT_NE(parts[2].second.find("<sheet name=\"" + name + "\""), std::string::npos);
    // The reader gives back the cells; the writer trims them.
    Table want;
    {
      std::lock_guard<StoreLock> g(gLock);
      // The table depends on the user's rights, as the cost column shows, so the expected one is
      // built for an administrator.
      for (const auto& [id, u] : db().users)
        if (u.role == "admin") want = exportTable(name, u);
    }
    Table got = readXLSX(res->body).table();
    ASSERT_EQ(got.size(), want.size()) << name;
    for (size_t i = 0; i < want.size(); ++i) {
      // Brings the expected row to the form the reader gives: cells trimmed and empty cells at the
      // end dropped. The water's row, for example, loses its empty last column and ends at 12.
      Row trimmed;
      for (const std::string& cell : want[i]) trimmed.push_back(trimSpace(cell));
      while (!trimmed.empty() && trimmed.back().empty()) trimmed.pop_back();
      EXPECT_EQ(got[i], trimmed) << name << " row " << i;
    }
  }
  // The template's barcode is a number cell, the phone number (leading
  // zero) text.
  EXPECT_NE(unzip(get("/api/export/template-products?format=xlsx")->body)[5].second.find(
                R"(<c r="B2" s="2"><v>8934567890123</v></c>)"),
            std::string::npos);
  EXPECT_NE(unzip(get("/api/export/template-customers?format=xlsx")->body)[5].second.find(
                R"(<c r="C2" t="inlineStr"><is><t xml:space="preserve">0912345678</t></is></c>)"),
            std::string::npos);
}

TEST_F(ExportTest, PermissionsPerName) {
  srv.addUser("kho", "matkhau1", "staff", {"products"});
  std::string staff = srv.login("kho", "matkhau1");
  EXPECT_EQ(errorOf(get("/api/export/invoices", staff)), "Không có quyền");
  EXPECT_EQ(errorOf(get("/api/export/customers?format=xlsx", staff)), "Không có quyền");
  EXPECT_EQ(errorOf(get("/api/export/suppliers", staff)), "Không có quyền");
  // Sent without the staff session, so the unknown name itself is refused and not a missing right.
  EXPECT_EQ(errorOf(get("/api/export/orders")), "Không hỗ trợ");
  for (std::string t : {"template-products", "template-customers"})
    EXPECT_EQ(get("/api/export/" + t, staff)->status, 200) << t;
  // Products without the cost right: the column is there, empty.
  auto res = get("/api/export/products", staff);
  ASSERT_TRUE(res && res->status == 200);
  // Two commas in a row after the unit: the cost is blank and the price 6000 keeps its column.
  EXPECT_NE(res->body.find("\nSP002,8934567890123,Nước suối,Đồ uống,Suối Xanh,Chai,,6000,10,"), std::string::npos)
      << res->body;
  srv.addUser("gia", "matkhau2", "staff", {"products", "products_cost"});
  EXPECT_NE(get("/api/export/products", srv.login("gia", "matkhau2"))->body.find(",Chai,4000,6000,"),
            std::string::npos);
  EXPECT_EQ(get("/api/export/products", "no-such-token")->status, 401);
}

TEST(SafeName, PlainLettersAndOneDashPerRun) {
  // Accents are dropped and Đ becomes D. A run of other characters turns into one dash, also at
  // the start or the end, so the six characters of ../../ give a single one. Underscores and
  // dashes stay, and empty text stays empty.
  std::pair<std::string, std::string> cases[] = {
      {"Báo cáo bán hàng", "Bao-cao-ban-hang"},
      {"bao-cao-sales-2025-03-07", "bao-cao-sales-2025-03-07"},
      {"Đường  phố / quận 1", "Duong-pho-quan-1"},
      {"***", "-"},
      {"a_b-c", "a_b-c"},
      {" x ", "-x-"},
      {"Tồn kho 😀 cuối", "Ton-kho-cuoi"},
      {"", ""},
      {"../../etc/passwd", "-etc-passwd"},
  };
  for (auto& [in, out] : cases) EXPECT_EQ(safeName(in), out) << in;
}

using TableExportTest = HttpTest;

TEST_F(TableExportTest, WorkbookOfTheCellsUnderTheCleanedName) {
  // An empty name falls back to bao-cao, and an empty or absent sheet name to Sheet1. Three
  // percent signs clean to a single dash, which is not empty, so there the fallback is not used.
  struct Case {
    std::string body, disposition, sheet;
  } cases[] = {
      {R"({"name":"bao-cao-Cuối ngày 2025","sheet":"Bao cao","rows":[["Mã","Giá"],["SP01","1000"],[],["A","0.5"]]})",
       "attachment; filename=bao-cao-Cuoi-ngay-2025.xlsx", "Bao cao"},
      {R"({"name":"","sheet":"","rows":[["x"]]})", "attachment; filename=bao-cao.xlsx", "Sheet1"},
      {R"({"name":"%%%","rows":[]})", "attachment; filename=-.xlsx", "Sheet1"},
  };
  for (const Case& c : cases) {
    auto res = post("/api/xlsx", c.body);
    ASSERT_TRUE(res && res->status == 200) << c.body;
    EXPECT_EQ(res->get_header_value("Content-Type"), "application/vnd.openxmlformats-officedocument.spreadsheetml.sheet");
    EXPECT_EQ(res->get_header_value("Content-Disposition"), c.disposition);
    Parts parts = unzip(res->body);
    ASSERT_EQ(parts.size(), 6u);
    EXPECT_NE(parts[2].second.find("<sheet name=\"" + c.sheet + "\""), std::string::npos) << parts[2].second;
  }
  // The cells come back as sent, the empty row kept; figures are numbers.
  auto res = post("/api/xlsx", cases[0].body);
  EXPECT_EQ(readXLSX(res->body).table(), (Table{{"Mã", "Giá"}, {"SP01", "1000"}, {}, {"A", "0.5"}}));
  // The cell was sent as the text 1000 and is stored as a number.
  EXPECT_NE(unzip(res->body)[5].second.find(R"(<c r="B2" s="2"><v>1000</v></c>)"), std::string::npos);
}

TEST_F(TableExportTest, RefusalsAndAnyLoggedInUser) {
  // The cells must be strings, so a row of bare numbers is refused. Only the start of the message
  // is compared, as details of the error follow it.
  EXPECT_EQ(errorOf(post("/api/xlsx", R"({"name":"x","rows":[[1,2]]})")).rfind("Dữ liệu gửi lên không hợp lệ: ", 0), 0u);
  EXPECT_EQ(errorOf(post("/api/xlsx", "not json")).rfind("Dữ liệu gửi lên không hợp lệ: ", 0), 0u);
  EXPECT_EQ(post("/api/xlsx", R"({"rows":[]})", "no-such-token")->status, 401);
  // A user with no rights at all: this route asks for a valid session and nothing more.
  srv.addUser("thungan", "matkhau1", "staff", {});
  EXPECT_EQ(post("/api/xlsx", R"({"rows":[["a"]]})", srv.login("thungan", "matkhau1"))->status, 200);
}

}  // namespace
}  // namespace vorda::testing
