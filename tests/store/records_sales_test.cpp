/*
 * Checks how sales, cash, shift, repair and purchase records are read from JSON and written back.
 * Sample texts are built from smaller ones, so a line, a delivery or a shift summary is spelled
 * once and spliced into the records that contain it. The first test compares whole texts, the
 * second looks at decoded members, and the last two cover fields that are left out when empty and
 * the effect of an explicit null. Because the samples are namespace-level strings joined at
 * start-up, a part must be defined above the text that uses it.
 */
#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "json/json.h"
#include "records.h"
#include "store/rec_purchase.h"
#include "store/rec_sales.h"

namespace vorda {
namespace {

// Encodes a value-initialized T, which shows what the encoder writes when nothing has been filled
// in.
template <class T>
std::string encodeDefault() {
  return json::encode(T{});
}

// Every key of each record, filled, in file order. Decoding and writing again
// must give the same bytes: a misspelt, missing or misplaced key shows up as a
// difference.
const std::string kLine =
    R"({"productId":"p1","code":"SP000001","name":"Sữa tươi","unit":"Thùng","rate":12,"qty":2,"price":150000,)"
    R"("listPrice":160000,"discount":10000,"amount":300000,"cost":11500.5,"vat":true,"vatRate":8,"vatAmount":24000,)"
    R"("serials":["IMEI1","IMEI2"],"batchCode":"L01","expiry":"2025-12-31","allocs":[{"batchId":"b1","qty":24}],)"
    R"("note":"ghi chú","gift":true,"returned":1,"system":40,"actual":38})";

// Spliced into both the invoice and the order, and also tested alone, so a change here alters
// three cases.
const std::string kDelivery =
    R"({"partnerId":"dp1","partner":"Giao Hàng Tiết Kiệm","code":"S1.A1.123","receiver":"Chị Lan",)"
    R"("phone":"0901234567","address":"12 Lê Lợi","fee":30000,"shipCost":25000,"cod":450000,"status":"shipping"})";

// The amounts add up, which helps when editing them: 300000 + 24000 - 16000 - 10000 + 30000 =
// 328000, split into 310000 and 18000. Paid is 100000 + 150000 + 50000 + 20000 = 320000, leaving
// 8000 as 5000 and 3000. The tests only compare text and members and do not recompute any of this.
const std::string kInvoice =
    R"({"id":"a1b2c3d4e5f60718","code":"HD000123","branchId":"CN1","userId":"u1","userName":"Thu ngân",)"
    R"("customerId":"c1","customerName":"Anh Minh","time":"2024-03-05T14:37:00+07:00","lines":[)" +
    kLine +
    R"(],"subtotal":300000,"vatTotal":24000,"discount":16000,"pointsUsed":10,"pointsValue":10000,)"
    R"("pointsEarned":2,"deliveryFee":30000,"total":328000,"companyTotal":310000,"cashTotal":18000,)"
    R"("payCash":100000,"payBank":150000,"payCard":50000,"deposit":20000,"paid":320000,"change":1000,)"
    R"("remainCompany":5000,"remainCash":3000,"dueDate":"2024-04-04","vatInvoiceNo":"0001234",)"
    R"("orderId":"o1","orderCode":"DH000007","delivery":)" +
    kDelivery +
    R"(,"promoNote":"Mua 2 tặng 1","note":"khách quen","status":"done","returnTotal":50000,"shiftId":"s1",)"
    R"("voucherCode":"TET123456","voucherValue":20000,"repairId":"r1","repairCode":"SC000004",)"
    R"("qrCode":"HD000123","tierName":"Vàng"})";

// Here subtotal is the line amount with its VAT, 300000 + 24000 = 324000, while the invoice sample
// keeps the two apart; less the discount of 4000 it gives 320000.
const std::string kOrder =
    R"({"id":"o1","code":"DH000007","branchId":"CN1","userId":"website","userName":"Website","customerId":"c1",)"
    R"("customerName":"Anh Minh","time":"2024-03-04T09:00:00+07:00","lines":[)" +
    kLine + R"(],"subtotal":324000,"discount":4000,"total":320000,"deposit":20000,"depositBank":true,"delivery":)" +
    kDelivery + R"(,"expectedDate":"2024-03-06","note":"[Website] W123","status":"done","invoiceCode":"HD000123"})";

// The fee comes off first, 65000 - 5000 = 60000, which divides into 50000 of debt (30000 cash,
// 20000 company) and a refund of 10000. The time carries half a second that must be kept.
const std::string kReturn =
    R"({"id":"t1","code":"TH000002","branchId":"CN1","userId":"u1","userName":"Thu ngân","invoiceId":"i1",)"
    R"("invoiceCode":"HD000123","customerId":"c1","customerName":"Anh Minh","time":"2024-03-06T10:15:30.5+07:00",)"
    R"("lines":[)" +
    kLine +
    R"(],"subtotal":65000,"fee":5000,"total":60000,"debtReduced":50000,"debtCash":30000,"debtCompany":20000,)"
    R"("refund":10000,"refundBank":true,"note":"hàng lỗi","status":"done"})";

const std::string kPayAlloc = R"({"refId":"i1","refCode":"HD000123","amount":250000,"part":"company"})";

// The two allocations, 200000 and the 250000 of kPayAlloc, make up the amount of 450000. Their
// order matters, since a later test expects the opening one first.
const std::string kCashEntry =
    R"({"id":"k1","code":"PT000010","branchId":"CN1","time":"2024-03-05T14:00:00+07:00","kind":"thu",)"
    R"("method":"bank","amount":450000,"category":"Thu nợ khách hàng","partnerType":"customer","partnerId":"c1",)"
    R"("partnerName":"Anh Minh","refCode":"HD000123","part":"mixed","auto":true,"business":true,)"
    R"("userName":"Thu ngân","note":"trả nợ tháng 3","status":"done","allocs":[)"
    R"({"refId":"opening","refCode":"Nợ đầu kỳ","amount":200000,"part":"cash"},)" +
    kPayAlloc + R"(],"shiftId":"s1"})";

// The keys, including those inside pay, stand in alphabetical order. The zero for card must be
// written too, because a map entry is kept whatever its value. Payments of 1500000 plus a debt of
// 50000 give the total of 1550000.
const std::string kShiftSummary =
    R"({"cashIn":1200000,"cashOut":100000,"chi":{"Trả tiền khách trả hàng":100000},"count":7,"debt":50000,)"
    R"("discount":16000,"expected":1600000,"pay":{"bank":300000,"card":0,"cash":1200000},"returns":100000,)"
    R"("thu":{"Thu tiền khách trả":1500000},"total":1550000})";

// Expected cash is 500000 + 1200000 - 100000 = 1600000, using the opening cash and the summary's
// cashIn and cashOut. The count of 1590000 makes diff -10000, so a negative amount is covered. The
// summary is the last key, hence the lone closing brace.
const std::string kShift =
    R"({"id":"s1","code":"CA000003","branchId":"CN1","userId":"u1","userName":"Thu ngân",)"
    R"("openAt":"2024-03-05T07:00:00+07:00","closeAt":"2024-03-05T22:00:00+07:00","openCash":500000,)"
    R"("counted":1590000,"expected":1600000,"diff":-10000,"handover":500000,"note":"đầu ca chốt ca",)"
    R"("status":"closed","summary":)" +
    kShiftSummary + "}";

const std::string kVoucher =
    R"({"id":"v1","code":"SUMMER10","name":"Hè rực rỡ","type":"pct","value":10,"maxDiscount":50000,)"
    R"("minTotal":200000,"from":"2024-06-01","to":"2024-08-31","usageLimit":100,"used":3,"customerId":"c1",)"
    R"("active":true,"note":"chỉ online"})";

const std::string kQRPay =
    R"({"code":"HD000123","amount":150000,"created":"2024-03-05T14:30:00+07:00","status":"paid",)"
    R"("paidAt":"2024-03-05T14:31:10+07:00","paidAmount":150000,"bankRef":"FT123 98765","manual":true,)"
    R"("used":true,"userId":"u1","branchId":"CN1"})";

// The amount has a fraction, 150000.4, so a member that holds only whole numbers could not
// reproduce it.
const std::string kBankTx = R"({"time":"2024-03-05T14:31:10+07:00","amount":150000.4,"content":"thanh toan hd 000123",)"
                            R"("ref":"FT123 98765","account":"0123456789","gateway":"SePay","matched":"HD000123"})";

const std::string kRepairNote =
    R"({"time":"2024-03-01T08:00:00+07:00","user":"Kỹ thuật","text":"Nhận máy: mất nguồn"})";

// The shared line sits under "parts" here rather than "lines", and the notes array takes
// kRepairNote as its single element.
const std::string kRepair =
    R"({"id":"r1","code":"SC000004","branchId":"CN1","customerId":"c1","customerName":"Anh Minh",)"
    R"("phone":"0901234567","device":"Điện thoại X","serial":"IMEI1","accessories":"sạc, ốp",)"
    R"("issue":"mất nguồn","condition":"trầy nhẹ","warranty":"in",)"
    R"("warrantyInfo":"Điện thoại X - HĐ HD000100 - BH đến 2025-01-01","receivedAt":"2024-03-01T08:00:00+07:00",)"
    R"("promised":"2024-03-08","technician":"Anh Tuấn","diagnosis":"hỏng IC nguồn","parts":[)" +
    kLine +
    R"(],"laborFee":200000,"estimate":500000,"deposit":100000,"status":"returned","invoiceId":"i1",)"
    R"("invoiceCode":"HD000123","returnedAt":"2024-03-05T14:37:00+07:00","userName":"Thu ngân","notes":[)" +
    kRepairNote + "]}";

// 1000000 - 100000 = 900000, of which 400000 is paid and 500000 remains. These totals are not
// derived from the spliced line.
const std::string kPurchase =
    R"({"id":"n1","code":"PN000005","branchId":"CN1","userId":"u1","userName":"Quản lý","supplierId":"sup1",)"
    R"("supplierName":"Công ty ABC","time":"2024-03-02T10:00:00+07:00","lines":[)" +
    kLine +
    R"(],"subtotal":1000000,"discount":100000,"total":900000,"vatInvoice":true,"vatInvoiceNo":"0009876",)"
    R"("paid":400000,"paidBank":true,"remain":500000,"dueDate":"2024-04-01","note":"nhập đợt 1","status":"done",)"
    R"("returnTotal":300000,"pOrderId":"po1","pOrderCode":"DHN000002"})";

const std::string kPReturn =
    R"({"id":"pr1","code":"THN000001","branchId":"CN1","userId":"u1","userName":"Quản lý","purchaseId":"n1",)"
    R"("purchaseCode":"PN000005","supplierId":"sup1","supplierName":"Công ty ABC",)"
    R"("time":"2024-03-03T11:00:00+07:00","lines":[)" +
    kLine + R"(],"total":300000,"debtReduced":200000,"received":100000,"note":"hàng hỏng","status":"done"})";

const std::string kPOrder =
    R"({"id":"po1","code":"DHN000002","branchId":"CN1","supplierId":"sup1","supplierName":"Công ty ABC",)"
    R"("userName":"Quản lý","time":"2024-02-28T16:00:00+07:00","expected":"2024-03-02","lines":[)" +
    kLine + R"(],"total":1800000,"note":"giao sáng","status":"partial","purchases":["PN000005","PN000006"]})";

// Delivery, PayAlloc, ShiftSummary and RepairNote run alone as well as inside larger records. When
// one of them breaks, its own row fails along with its parent's, and the shorter text is the
// easier one to read.
TEST(SalesRecords, FullRecordsReadAndWriteBackByteForByte) {
  struct Case {
    const char* name;
    std::string text;
    std::string (*roundTrip)(std::string_view);
  } cases[] = {
      {"Delivery", kDelivery, reencode<Delivery>},
      {"Invoice", kInvoice, reencode<Invoice>},
      {"Order", kOrder, reencode<Order>},
      {"Return", kReturn, reencode<Return>},
      {"PayAlloc", kPayAlloc, reencode<PayAlloc>},
      {"CashEntry", kCashEntry, reencode<CashEntry>},
      {"ShiftSummary", kShiftSummary, reencode<ShiftSummary>},
      {"Shift", kShift, reencode<Shift>},
      {"Voucher", kVoucher, reencode<Voucher>},
      {"QRPay", kQRPay, reencode<QRPay>},
      {"BankTx", kBankTx, reencode<BankTx>},
      {"RepairNote", kRepairNote, reencode<RepairNote>},
      {"Repair", kRepair, reencode<Repair>},
      {"Purchase", kPurchase, reencode<Purchase>},
      {"PReturn", kPReturn, reencode<PReturn>},
      {"POrder", kPOrder, reencode<POrder>},
  };
  for (const auto& c : cases) EXPECT_EQ(c.roundTrip(c.text), c.text) << c.name;
}

// A round trip cannot notice two keys bound to each other's members, since reading and writing
// would swap them alike. Checking members directly does: remainCompany and remainCash hold 5000
// and 3000, so a swap shows.
TEST(SalesRecords, DecodedValuesLandInTheirMembers) {
  Invoice iv;
  json::decode(kInvoice, iv);
  EXPECT_EQ(iv.code, "HD000123");
  EXPECT_EQ(iv.remainCompany, 5000);
  EXPECT_EQ(iv.remainCash, 3000);
  // ASSERT ends the test on failure, which keeps the next line from dereferencing an empty
  // optional. The size and summary checks below guard the accesses after them in the same way.
  ASSERT_TRUE(iv.delivery.has_value());
  EXPECT_EQ(iv.delivery->shipCost, 25000);
  ASSERT_EQ(iv.lines.size(), 1u);
  EXPECT_EQ(iv.lines.get()[0].rate, 12);

  CashEntry ce;
  json::decode(kCashEntry, ce);
  // The key is "auto", but that is a C++ keyword, so the member has a trailing underscore.
  EXPECT_TRUE(ce.auto_);
  ASSERT_EQ(ce.allocs.size(), 2u);
  EXPECT_EQ(ce.allocs.get()[0].refId, "opening");

  Shift sh;
  json::decode(kShift, sh);
  ASSERT_TRUE(sh.summary.has_value());
  EXPECT_EQ(sh.summary->count, 7);
  EXPECT_EQ(sh.summary->pay.get().at("cash"), 1200000);
  EXPECT_EQ(sh.diff, -10000);
}

// Fields that are left out when empty: an invoice or order without delivery,
// a cash entry without allocations, a shift without summary. A present
// delivery or summary is written even when all its values are zero.
TEST(SalesRecords, EmptyOptionalFieldsAreLeftOut) {
  // key is a piece of text to search for, not just a key name: the rows that expect presence
  // include the start of the value, which proves that an object or array was written with its
  // first field empty or zero.
  struct Case {
    const char* name;
    std::string text;
    const char* key;
    bool present;
  };
  // These three hold a present but default-valued part, so presence alone, not content, must
  // decide whether the key is written.
  Invoice withDelivery;
  withDelivery.delivery.emplace();
  Shift withSummary;
  withSummary.summary.emplace();
  CashEntry withAlloc;
  withAlloc.allocs.make().emplace_back();
  // The colon and closing quote in "delivery": keep the search from matching the invoice's
  // "deliveryFee" key.
  Case cases[] = {
      {"Invoice", encodeDefault<Invoice>(), "\"delivery\":", false},
      {"Order", encodeDefault<Order>(), "\"delivery\":", false},
      {"CashEntry", encodeDefault<CashEntry>(), "\"allocs\":", false},
      {"Shift", encodeDefault<Shift>(), "\"summary\":", false},
      {"Invoice with delivery", json::encode(withDelivery), "\"delivery\":{\"partnerId\":\"\"", true},
      {"Shift with summary", json::encode(withSummary), "\"summary\":{\"cashIn\":0", true},
      {"CashEntry with allocation", json::encode(withAlloc), "\"allocs\":[{\"refId\":\"\"", true},
  };
  for (const auto& c : cases) EXPECT_EQ(c.text.find(c.key) != std::string::npos, c.present) << c.name << ": " << c.text;

  // The neighbours of a left-out field keep their commas right.
  EXPECT_NE(encodeDefault<Invoice>().find(R"("orderCode":"","promoNote":"")"), std::string::npos);
  // In a filled cash entry allocs stands between status and shiftId, so without it exactly one
  // comma must remain.
  EXPECT_NE(encodeDefault<CashEntry>().find(R"("status":"","shiftId":"")"), std::string::npos);
  // The summary would be the last key, so status must be followed directly by the closing brace,
  // with no comma left over.
  EXPECT_TRUE(encodeDefault<Shift>().ends_with(R"("status":""})"));
}

// Each record is decoded twice into the same object. The first text fills the optional part, so
// the null in the second has something to clear; skipping null would leave the old value in place.
TEST(SalesRecords, NullDeliveryAndSummaryReadAsAbsent) {
  Invoice iv;
  json::decode(kInvoice, iv);
  json::decode(R"({"delivery":null})", iv);
  EXPECT_FALSE(iv.delivery.has_value());
  // The closing quote matters, because "deliveryFee" is still in the text and would match a
  // shorter search.
  EXPECT_EQ(json::encode(iv).find("\"delivery\""), std::string::npos);

  Shift sh;
  json::decode(kShift, sh);
  json::decode(R"({"summary":null})", sh);
  EXPECT_FALSE(sh.summary.has_value());
}

}  // namespace
}  // namespace vorda
