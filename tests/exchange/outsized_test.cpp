// Small uploads made to unpack into as much as they can, tables made as
// large as a sheet allows, sent to the built server by a user without any
// right and by one who holds it: each is refused, or done, within its
// bounds, the server's memory rising by little, and the other requests
// answered meanwhile.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <functional>

#include "exchange/xlsx.h"
#include "json/json.h"
#include "served.h"
#include "store/ensure.h"
#include "workbook.h"

namespace vorda::testing {
namespace {

using namespace std::chrono_literals;

constexpr const char* kXML = R"(<?xml version="1.0" encoding="UTF-8"?>)";
constexpr const char* kMain = "http://schemas.openxmlformats.org/spreadsheetml/2006/main";

// A workbook of sheet1.xml holding the rows (sheetData's children), with
// its shared strings when given.
std::string workbook(const std::string& rows, const std::string& shared = "") {
  Parts parts;
  if (!shared.empty())
    parts.push_back({"xl/sharedStrings.xml", std::string(kXML) + "<sst xmlns=\"" + kMain + "\">" + shared + "</sst>"});
  parts.push_back({"xl/worksheets/sheet1.xml",
                   std::string(kXML) + "<worksheet xmlns=\"" + kMain + "\"><sheetData>" + rows + "</sheetData></worksheet>"});
  return makeZip(parts);
}

std::string repeated(const std::string& piece, size_t times) {
  std::string out;
  out.reserve(piece.size() * times);
  for (size_t i = 0; i < times; ++i) out += piece;
  return out;
}

struct ErrorText {
  std::string error;
};
JSON_FIELDS(ErrorText, JF(error))



// The refusal text of a 400 reply; the status otherwise.
std::string refusalOf(const httplib::Result& res) {
  if (!res) return "no reply: " + httplib::to_string(res.error());
  if (res->status != 400) return "status " + std::to_string(res->status) + ": " + res->body.substr(0, 200);
  ErrorText e;
  json::decode(res->body, e);
  return e.error;
}

class Outsized : public ServedShop {
 protected:
  void SetUp() override {
    ServedShop::SetUp();
    if (HasFatalFailure()) return;
    nobody = userWith("khach", {});
    keeper = userWith("kho", {"products"});
  }

  // What posting body to path as who is answered, and how far the server's
  // resident memory rose meanwhile at its peak, in MiB.
  struct Cost {
    std::string refusal;
    double rise = 0;
  };
  Cost costOf(const std::string& path, const std::string& body, const std::string& who,
              const std::string& type = "application/octet-stream") {
    resetPeak();
    const double before = residentMiB();
    Cost c;
    c.refusal = refusalOf(post(path, body, who, type));
    c.rise = peakMiB() - before;
    std::printf("POST %s, %zu bytes: %s; peak +%.1f MiB\n", path.c_str(), body.size(), c.refusal.c_str(), c.rise);
    return c;
  }

  // A workbook imported by the user without any right, refused before it
  // is read, and by the one who holds it, refused with refusal: the memory
  // rising meanwhile by 16 MiB at most, and by most MiB.
  void refusedWithin(const std::string& book, const std::string& refusal, double most) {
    Cost none = costOf("/api/import/products", book, nobody);
    EXPECT_EQ(none.refusal, "Không có quyền");
    EXPECT_LT(none.rise, 16) << "MiB";
    Cost held = costOf("/api/import/products", book, keeper);
    EXPECT_EQ(held.refusal, "Không đọc được file Excel: " + refusal);
    EXPECT_LT(held.rise, most) << "MiB";
  }

  // GET /api/shifts, which needs the store to itself, timed while load
  // (done when it returns true) runs three times or more: what it waits
  // for is the lock, not what is written after it, so its wait stays well
  // under half the time one load takes, however busy the machine (held
  // through the writing, the slowest waits were each nearly a whole load).
  void answeredBeside(const std::function<bool()>& load, const char* what) {
    std::atomic<int> done = 0;
    Waits waits = timedDuring(probe("/api/shifts", admin), [&] { done += load(); }, 1, 3, 3s);
    EXPECT_GE(done, 3);
    std::printf("GET /api/shifts beside %d %s of %.0f ms or more: slowest %.1f ms, then %.1f ms of %zu\n",
                done.load(), what, waits.shortestLoad, waits.worst, waits.second, waits.count);
    EXPECT_LT(waits.second, waits.shortestLoad / 2)
        << "ms; slowest " << waits.worst << " ms of " << waits.count << ", beside " << done << " " << what;
  }

  std::string nobody, keeper;
};

// One shared string of mebibytes shown by a thousand cells of a row: a file
// of a few kilobytes. It was copied into every cell, gigabytes, before the
// right was asked.
TEST_F(Outsized, OneSharedStringShownByManyCells) {
  struct Case {
    size_t text, cells;
  } cases[] = {{1u << 20, 1500}, {4u << 20, 1000}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.text >> 20) + " MiB × " + std::to_string(c.cells));
    const std::string book = workbook("<row>" + repeated(R"(<c t="s"><v>0</v></c>)", c.cells) + "</row>",
                                      "<si><t>" + std::string(c.text, 'A') + "</t></si>");
    EXPECT_LT(book.size(), 64u << 10);
    refusedWithin(book, "Bảng tính chứa quá nhiều chữ (tối đa 64 MiB)", 48);
  }
  EXPECT_EQ(refusalOf(post("/api/import/customers", workbook("<row/>"), nobody)), "Không có quyền");
}

// Millions of elements each opened inside the last: the reader kept a name
// for every open one.
TEST_F(Outsized, ElementsNestedMillionsDeep) {
  const std::string book = workbook("<row><c><is>" + repeated("<r>", 9'000'000));
  EXPECT_LT(book.size(), 128u << 10);
  // The part itself is read whole (27 MB).
  refusedWithin(book, "File Excel có phần tử lồng quá sâu (tối đa 64 cấp)", 80);
}

// CSV files of many empty fields, lines or columns: every field was a text
// of its own, ten times the file.
TEST_F(Outsized, CSVFilesPastASheetsBounds) {
  struct Case {
    std::string name, body, refusal;
    double most;  // MiB
  } cases[] = {
      {"empty fields", "Tên hàng\n" + repeated(std::string(999, ',') + "\n", 16384),
       "Bảng tính có quá nhiều ô (tối đa 5000000)", 96},
      {"lines", "Tên hàng\n" + repeated("a\n", kMaxSheetRows), "Bảng tính có quá nhiều dòng (tối đa 1048576)", 96},
      {"columns", "Tên hàng" + std::string(kMaxSheetColumns, ';') + "\nA\n",
       "Bảng tính có dòng quá nhiều cột (tối đa 16384)", 16},
  };
  for (const Case& c : cases) {
    Cost held = costOf("/api/import/products", c.body, keeper);
    EXPECT_EQ(held.refusal, c.refusal) << c.name;
    EXPECT_LT(held.rise, c.most) << c.name << ", MiB";
  }
}

// A hundred thousand empty rows, then as many rows of one cell: the empty
// ones were erased one by one, each moving every row after it. Sixty-six
// such uploads from a user without any right held every worker.
TEST_F(Outsized, LatencyEmptyRowsBeforeTheRecords) {
  const std::string book = workbook(repeated("<row/>", 200'000) + repeated("<row><c><v>1</v></c></row>", 200'000));
  EXPECT_LT(book.size(), 64u << 10);
  std::atomic<int> refused = 0;
  Waits me = timedDuring(probe("/api/me", admin),
                         [&] {
                           refused += refusalOf(post("/api/import/products", book, nobody)) == "Không có quyền";
                         },
                         66, 66, 3s);
  EXPECT_GE(refused, 66);
  EXPECT_LT(me.median, 100) << "ms; slowest " << me.worst << " ms of " << me.count;
  std::printf("GET /api/me beside 66 uploads: median %.1f ms, slowest %.1f ms of %zu\n", me.median, me.worst, me.count);
  // The user who may import it has it read in one pass: no record names a
  // product.
  const auto began = std::chrono::steady_clock::now();
  auto res = post("/api/import/products", book, keeper);
  const double took = std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count();
  ASSERT_TRUE(res && res->status == 200) << refusalOf(res);
  EXPECT_EQ(res->body, R"({"added":0,"updated":0,"errors":null})" "\n");
  EXPECT_LT(took, 30) << "seconds";
  std::printf("the same file imported by its holder: %.2f s\n", took);
}

// POST /api/xlsx needs no right. A row of six million empty cells is past
// what a sheet holds; a large table that is not is written while sales go
// on: the workbook was built holding the store's lock.
TEST_F(Outsized, LatencyTableWorkbooksBuiltBesideTheSales) {
  // Six million cells are past what any body may carry and are refused
  // while it is read; twenty thousand are within that but past a sheet's
  // columns.
  const auto rowOf = [](int cells) {
    return R"({"name":"x","sheet":"s","rows":[[)" + repeated(R"("",)", cells - 1) + R"(""]]})";
  };
  const std::string wide = rowOf(6'000'000);
  Cost none = costOf("/api/xlsx", wide, nobody, "application/json");
  EXPECT_EQ(none.refusal, "Dữ liệu gửi lên không hợp lệ: dữ liệu có quá nhiều giá trị (tối đa 2000000)");
  EXPECT_LT(none.rise, 192) << "MiB for " << wide.size() << " bytes";
  EXPECT_EQ(costOf("/api/xlsx", rowOf(20'000), nobody, "application/json").refusal,
            "Bảng tính có dòng quá nhiều cột (tối đa 16384)");

  Table rows;
  for (int r = 0; r < 30'000; ++r) {
    Row row;
    for (int c = 0; c < 20; ++c) row.push_back(std::to_string(r * 20 + c));
    rows.push_back(std::move(row));
  }
  const std::string table = R"({"name":"Báo cáo lớn","sheet":"Bao cao","rows":)" + json::encode(rows) + "}";
  answeredBeside(
      [&] {
        auto res = post("/api/xlsx", table, nobody, "application/json");
        return res && res->status == 200 && res->body.starts_with("PK");
      },
      "workbooks");
}

// The products export of a shop of 20,000 products, asked for again and
// again: the table is taken under the lock, the workbook written after it.
class LargeShop : public Outsized {
 protected:
  void SetUp() override {
    makeData();
    DB d;
    d.version = 1;
    ensure(d);
    for (int i = 0; i < 20'000; ++i) {
      Product p;
      p.id = fmt::format("p{:05d}", i), p.code = fmt::format("SP{:05d}", i), p.type = "normal", p.active = true;
      p.name = "Hàng thử nghiệm số " + std::to_string(i), p.unit = "Cái", p.price = 1000 + i, p.cost = 500;
      p.barcode = fmt::format("893{:010d}", i);
      d.products[p.id] = p;
    }
    proc::writeFile(db(), json::encode(d));
    Outsized::SetUp();
  }
};

TEST_F(LargeShop, LatencyExportsWrittenAfterTheLock) {
  // The first one also makes the store's indexes of stock and cost.
  ASSERT_EQ(get("/api/export/products?format=xlsx", admin)->status, 200);
  answeredBeside(
      [&] {
        auto res = get("/api/export/products?format=xlsx", admin);
        return res && res->status == 200;
      },
      "exports");
}

}  // namespace
}  // namespace vorda::testing
