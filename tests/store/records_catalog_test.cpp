/*
 * Checks that catalog and stock records can go from JSON text into a C++ struct and back without a
 * byte changing. The sample texts are in the exact form the encoder must produce: fixed key order,
 * no spaces between tokens, Vietnamese letters unescaped, whole numbers without a decimal point.
 * Tables pair such a text with an instantiation of reencode, and a loop compares output with
 * input. The null, empty and zero-time variants are made by replacing fragments of these samples,
 * so a sample and its fragments have to change together. The last test expects the decoder to
 * throw instead.
 */
#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

#include "records.h"
#include "store/rec_catalog.h"
#include "store/rec_stock.h"

namespace vorda {
namespace {

using Reencode = std::string (*)(std::string_view);

// One row of a test table. Holding the record type only inside the function pointer lets rows for
// different types share one array; name is what a failure message shows.
struct Case {
  const char* name;
  Reencode run;
  std::string json;
};

// The text with its one occurrence of `from` replaced by `to`.
std::string with(std::string text, std::string_view from, std::string_view to) {
  // A missing fragment gives npos, and npos + 1 wraps to 0, so the second search scans the whole
  // text, finds nothing and passes. Only the first check then fails.
  auto at = text.find(from);
  EXPECT_NE(at, std::string::npos) << from;
  EXPECT_EQ(text.find(from, at + 1), std::string::npos) << from;
  // EXPECT_NE does not stop the function, so the guard is needed: replace with npos as position
  // would throw std::out_of_range. The text then goes back unchanged.
  if (at != std::string::npos) text.replace(at, from.size(), to);
  return text;
}

// Every key of each record, in file order, with a non-empty value; every
// number field holds a fraction, so an integer member would refuse it.
const std::string kProduct =
    R"({"id":"a1b2c3d4e5f60718","code":"SP000012","barcode":"8934563138165","name":"Sữa tươi 1L",)"
    R"("categoryId":"c0ffee0000000001","brand":"Vinamilk","type":"normal","baseId":"b000000000000001",)"
    R"("unit":"Hộp","units":[{"name":"Thùng","rate":12.5,"price":310000.5,"barcode":"18934563138162"},)"
    R"({"name":"Lốc","rate":4,"price":105000,"barcode":"28934563138169"}],)"
    R"("cost":26500.75,"price":28000.5,"vatRate":8.5,"stock":{"CN1":12.5,"CN2":-3},"minStock":5.5,)"
    R"("maxStock":120.25,"trackSerial":true,"trackBatch":true,"warrantyMonths":12,"weighted":true,)"
    R"("combo":[{"productId":"p1","qty":2},{"productId":"p2","qty":0.25}],"groupCode":"SUA",)"
    R"("attrs":"Có đường","location":"Kệ A3","description":"Sữa tiệt trùng",)"
    R"("image":"/img/0123456789abcdef.jpg","active":true,"created":"2025-03-31T10:20:30.5+07:00",)"
    R"("qtyPrices":[{"minQty":24.5,"price":27000.5},{"minQty":48,"price":26000}]})";

// The items map mixes 25000 and 13500.5, so prices must keep a fraction and must not gain one. Its
// text is repeated as a search fragment in the null and empty test.
const std::string kPriceBook =
    R"({"id":"pb1","name":"Giá sỉ","active":true,"from":"2025-01-01","to":"2025-12-31",)"
    R"("items":{"p1":25000,"p2":13500.5}})";

// Shared by the transfer and stock take samples, so it must be defined before kTransfer, which
// copies it during static initialization. The figures agree with each other: 30000 - 2000 = 28000,
// times 3 is 84000, and 8 percent of that is 6720.
const std::string kLine =
    R"({"productId":"p1","code":"SP000012","name":"Sữa tươi 1L","unit":"Hộp","rate":1,"qty":3,)"
    R"("price":28000,"listPrice":30000,"discount":2000,"amount":84000,"cost":26500,"vat":true,"vatRate":8,)"
    R"("vatAmount":6720,"serials":["SN1","SN2","SN3"],"batchCode":"L2503","expiry":"2025-09-30",)"
    R"("allocs":[{"batchId":"b1","qty":3}],"note":"ghi chú","gift":true,"returned":1,"system":10,"actual":13})";

// The null and empty test searches for the soldAt pair with its exact value, so a new time here
// has to be copied there.
const std::string kSerial =
    R"({"id":"sr1","productId":"p9","branchId":"CN2","serial":"356938035643809","status":"sold",)"
    R"("purchaseCode":"PN000007","invoiceId":"i1","invoiceCode":"HD000124","customerId":"k1",)"
    R"("soldAt":"2025-03-31T11:00:00+07:00","warrantyUntil":"2026-03-31","created":"2025-02-01T09:15:00+07:00"})";

// The recvTime pair is also a search fragment in the null and empty test. Its quarter second,
// 10.25, must come back with just those two digits.
const std::string kTransfer =
    R"({"id":"t1","code":"CH000004","fromBranch":"CN1","toBranch":"CN2","userName":"Quản trị",)"
    R"("time":"2025-03-30T16:45:00+07:00","recvTime":"2025-03-31T08:05:10.25+07:00","lines":[)" +
    kLine + R"(],"total":79500.5,"note":"Bổ sung hàng","status":"received"})";

const std::vector<Case>& fullCases() {
  // Built on the first call, when the namespace-level sample strings it copies are already
  // initialized, and then kept for the rest of the run, which makes the returned reference valid.
  static const std::vector<Case> cases = {
      {"Branch", reencode<Branch>,
       R"({"id":"CN1","name":"Chi nhánh trung tâm","address":"12 Lê Lợi, Quận 1","phone":"0909123456"})"},
      {"Category", reencode<Category>, R"({"id":"c1","name":"Đồ uống","parentId":"c0"})"},
      {"Product", reencode<Product>, kProduct},
      {"PriceBook", reencode<PriceBook>, kPriceBook},
      {"CustomerGroup", reencode<CustomerGroup>,
       R"({"id":"g1","name":"Đại lý cấp 1","discountPct":5.5,"priceBookId":"pb1","note":"Khách mua thùng"})"},
      {"Customer", reencode<Customer>,
       R"({"id":"k1","code":"KH000001","name":"Nguyễn Văn An","phone":"0912345678","email":"an@example.com",)"
       R"("address":"5 Trần Hưng Đạo","birthday":"1990-05-20","gender":"Nam","company":"Công ty TNHH An Phát",)"
       R"("taxCode":"0312345678","groupId":"g1","isDealer":true,"creditDays":30,"creditLimit":50000000.5,)"
       R"("openingDebt":500000.5,"openingRemain":-300000.5,"openingDue":"2025-04-30","points":120.5,)"
       R"("totalPoints":350.25,"note":"Giao buổi sáng","created":"2025-01-02T08:00:00+07:00"})"},
      {"Supplier", reencode<Supplier>,
       R"({"id":"s1","code":"NCC00001","name":"Công ty Phân phối Bắc Nam","phone":"02838123456",)"
       R"("email":"bn@example.com","address":"KCN Tân Bình","company":"Công ty CP Bắc Nam",)"
       R"("taxCode":"0301234567","creditDays":45,"openingDebt":2000000.5,"openingRemain":1500000.25,)"
       R"("note":"Giao thứ Hai","created":"2024-12-15T14:30:00.25+07:00"})"},
      {"DeliveryPartner", reencode<DeliveryPartner>,
       R"({"id":"d1","name":"Giao Hàng Nhanh","phone":"19001234","note":"Lấy hàng 15h"})"},
      {"Promotion", reencode<Promotion>,
       R"({"id":"km1","code":"KM0001","name":"Mua 2 tặng 1","type":"gift","active":true,"from":"2025-03-01",)"
       R"("to":"2025-03-31","minTotal":200000.5,"discountPct":10.5,"discountAmt":5000.5,"productIds":["p1","p2"],)"
       R"("categoryIds":["c1"],"buyId":"p1","buyQty":2.5,"giftId":"p3","giftQty":1.5,)"
       R"("customerGroupIds":["g1","g2"],"note":"Tháng 3"})"},
      {"StockMove", reencode<StockMove>,
       R"({"time":"2025-03-31T10:20:30.123+07:00","productId":"p1","branchId":"CN1","qty":-1.5,)"
       R"("balance":10.25,"cost":26500.5,"type":"Bán hàng","refCode":"HD000123","partner":"Khách lẻ"})"},
      {"Batch", reencode<Batch>,
       R"({"id":"b1","productId":"p1","branchId":"CN1","code":"L2503","expiry":"2025-09-30","qty":7.125})"},
      {"Serial", reencode<Serial>, kSerial},
      {"Transfer", reencode<Transfer>, kTransfer},
      {"StockTake", reencode<StockTake>,
       R"({"id":"kk1","code":"KK000009","branchId":"CN1","userName":"Quản trị",)"
       R"("time":"2025-03-31T21:00:00+07:00","lines":[)" +
           kLine + R"(],"totalUp":3.5,"totalDown":1.5,"valueDiff":-39750,"note":"Kiểm kho cuối tháng",)"
                   R"("status":"balanced"})"},
  };
  return cases;
}

TEST(CatalogStockRecords, FullRecordsRoundTripByteForByte) {
  for (const auto& c : fullCases()) {
    SCOPED_TRACE(c.name);
    // Starts empty for each record, so a decode that throws also fails the comparison below
    // instead of comparing a previous record's output.
    std::string out;
    // The macro catches the exception, so one bad record is reported and the loop goes on to the
    // next.
    EXPECT_NO_THROW(out = c.run(c.json));
    EXPECT_EQ(out, c.json);
  }
}

// Lists and maps the file may hold as null keep null apart from empty, and
// times that are zero until something happens are written as the zero time.
TEST(CatalogStockRecords, NullAndEmptyFormsRoundTrip) {
  // This and the next three fragments must match kProduct byte for byte, or with() reports them as
  // not found.
  const std::string units =
      R"([{"name":"Thùng","rate":12.5,"price":310000.5,"barcode":"18934563138162"},)"
      R"({"name":"Lốc","rate":4,"price":105000,"barcode":"28934563138169"}])";
  const std::string stock = R"({"CN1":12.5,"CN2":-3})";
  const std::string combo = R"([{"productId":"p1","qty":2},{"productId":"p2","qty":0.25}])";
  const std::string qtyPrices = R"([{"minQty":24.5,"price":27000.5},{"minQty":48,"price":26000}])";
  // Replaces units, stock, combo and qtyPrices in turn, innermost call first. Each search looks
  // for an original fragment and not for a replacement, so passing "null" or "[]" several times
  // does not break the single-occurrence check.
  auto product = [&](std::string_view u, std::string_view s, std::string_view c, std::string_view q) {
    return with(with(with(with(kProduct, units, u), stock, s), combo, c), qtyPrices, q);
  };
  const std::string items = R"({"p1":25000,"p2":13500.5})";
  // The first four rows differ only in null against [] or {}, which must not turn into one
  // another. The zero time is written with Z, not with the +07:00 offset of the other times in the
  // samples.
  const Case cases[] = {
      {"product lists and stock null", reencode<Product>, product("null", "null", "null", "null")},
      {"product lists and stock empty", reencode<Product>, product("[]", "{}", "[]", "[]")},
      {"price book items null", reencode<PriceBook>, with(kPriceBook, items, "null")},
      {"price book items empty", reencode<PriceBook>, with(kPriceBook, items, "{}")},
      {"serial not sold", reencode<Serial>,
       with(kSerial, R"("soldAt":"2025-03-31T11:00:00+07:00")", R"("soldAt":"0001-01-01T00:00:00Z")")},
      {"transfer not received", reencode<Transfer>,
       with(kTransfer, R"("recvTime":"2025-03-31T08:05:10.25+07:00")", R"("recvTime":"0001-01-01T00:00:00Z")")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::string out;
    EXPECT_NO_THROW(out = c.run(c.json));
    EXPECT_EQ(out, c.json);
  }
}

// Whole-number fields refuse fractions (number fields take them: see the
// full records above).
TEST(CatalogStockRecords, WholeNumberFieldsRefuseFractions) {
  // Each text holds a single key, so nothing else in it can be refused. The full records carry 12,
  // 30 and 45 in these same fields and decode.
  const Case cases[] = {
      {"product warrantyMonths", reencode<Product>, R"({"warrantyMonths":1.5})"},
      {"customer creditDays", reencode<Customer>, R"({"creditDays":2.5})"},
      {"supplier creditDays", reencode<Supplier>, R"({"creditDays":2.5})"},
  };
  // Only json::DecodeError or a type derived from it passes; no exception, or one of another type,
  // fails the row.
  for (const auto& c : cases) EXPECT_THROW(c.run(c.json), json::DecodeError) << c.name;
}

}  // namespace
}  // namespace vorda
