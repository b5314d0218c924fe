/*
 * Fills a store with a synthetic shop year, 2024, drawn from a single seeded generator, so the
 * sequence of draws decides the content and a draw added or moved changes what follows it.
 * buildStore runs the steps in dependency order: settings, branches and accounts, products,
 * customers, promotions, then the sales that refer to them. A Shop carries the generator, the
 * store, running stock balances, number counters and pointers to stored records from step to step.
 * Sales are generated in time order, because stock balances, loyalty points and last prices build
 * up as they go. Closing balances, the trimmed log and the number sequences are written once the
 * counts are final.
 */
#include "synth.h"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <iterator>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "store/ensure.h"
#include "store/helpers.h"

namespace vorda::bench {
namespace {

constexpr int32_t kOffset = 7 * 3600;  // the shop's +07:00

constexpr std::string_view kFamily[] = {"Nguyễn", "Trần", "Lê",  "Phạm", "Hoàng", "Huỳnh", "Phan",  "Vũ",
                                        "Võ",     "Đặng", "Bùi", "Đỗ",   "Hồ",    "Ngô",   "Dương", "Lý"};
constexpr std::string_view kMiddle[] = {"Văn",   "Thị", "Hữu",  "Đức", "Minh", "Thanh", "Ngọc",
                                        "Quang", "Thu", "Hoài", "Gia", "Xuân", "Bảo",   "Kim"};
constexpr std::string_view kGiven[] = {"An",   "Bình", "Chi",   "Dũng",  "Giang", "Hà",     "Hải",  "Hạnh",
                                       "Hiếu", "Hoa",  "Hùng",  "Hương", "Khánh", "Lan",    "Linh", "Long",
                                       "Mai",  "Nam",  "Nga",   "Ngân",  "Phúc",  "Phương", "Quân", "Sơn",
                                       "Tâm",  "Thảo", "Trang", "Trung", "Tuấn",  "Vy",     "Yến",  "Đạt"};
constexpr std::string_view kStreets[] = {"Nguyễn Trãi",     "Lê Lợi",        "Trần Hưng Đạo",       "Hai Bà Trưng",
                                         "Lý Thường Kiệt",  "Điện Biên Phủ", "Cách Mạng Tháng Tám", "Võ Văn Tần",
                                         "Phan Đình Phùng", "Nguyễn Huệ",    "Lê Văn Sỹ",           "Hoàng Văn Thụ"};
constexpr std::string_view kDistricts[] = {
    "Phường 5, Quận 3, TP. Hồ Chí Minh",       "Phường Bến Nghé, Quận 1, TP. Hồ Chí Minh",
    "Phường 12, Quận 10, TP. Hồ Chí Minh",     "Phường 25, Quận Bình Thạnh, TP. Hồ Chí Minh",
    "Phường 7, Quận Gò Vấp, TP. Hồ Chí Minh",  "Phường 2, Quận Tân Bình, TP. Hồ Chí Minh",
    "Phường Dịch Vọng, Quận Cầu Giấy, Hà Nội", "Phường Láng Hạ, Quận Đống Đa, Hà Nội",
    "Phường Hàng Bạc, Quận Hoàn Kiếm, Hà Nội", "Phường Linh Trung, TP. Thủ Đức, TP. Hồ Chí Minh"};

// One kind of goods: its name, brands and sizes (separated by |), base unit,
// pack unit and price range.
struct Kind {
  std::string_view name, brands, sizes, unit, pack;
  // Base units in one pack. Kinds with 0 have an empty pack name and get no pack unit in
  // addProducts.
  int packRate;
  // Bounds for the price of one base unit; addProducts rounds the drawn price to 500.
  int priceLo, priceHi;
  // weighted goods sell in fractions of a unit and serial goods one at a time. batch merely makes
  // tracking possible: addProducts turns it on for about 30% of such products.
  bool weighted = false, serial = false, batch = false;
};
constexpr Kind kKinds[] = {
    {"Sữa tươi", "Vinamilk|TH True Milk|Dalat Milk", "180ml|1L", "Hộp", "Thùng", 48, 6000, 40000, false, false, true},
    {"Nước giặt", "Omo|Ariel|Surf", "2,3kg|3,6kg", "Chai", "Thùng", 12, 45000, 250000},
    {"Dầu ăn", "Neptune|Simply|Tường An", "1L|2L|5L", "Chai", "Thùng", 12, 35000, 120000},
    {"Mì gói", "Hảo Hảo|Omachi|Kokomi", "75g|80g", "Gói", "Thùng", 30, 3500, 12000},
    {"Bánh quy", "Cosy|AFC|Kinh Đô", "168g|300g", "Hộp", "Thùng", 24, 15000, 90000},
    {"Cà phê hòa tan", "Trung Nguyên|Nescafé|Vinacafé", "18 gói|20 gói", "Hộp", "Thùng", 24, 40000, 150000},
    {"Nước mắm", "Nam Ngư|Chinsu|Phú Quốc", "500ml|750ml", "Chai", "Thùng", 24, 20000, 90000},
    {"Gạo thơm", "ST25|Jasmine|Nàng Hoa", "", "Kg", "Bao", 25, 16000, 35000, true},
    {"Nước ngọt", "Pepsi|Coca-Cola|7Up", "330ml|390ml", "Lon", "Thùng", 24, 8000, 15000},
    {"Trà xanh", "Không Độ|C2|Tea Plus", "455ml|500ml", "Chai", "Thùng", 24, 8000, 15000},
    {"Kem đánh răng", "P/S|Colgate|Closeup", "180g|230g", "Tuýp", "Lốc", 6, 18000, 60000},
    {"Dầu gội", "Sunsilk|Clear|Dove", "340g|640g", "Chai", "Thùng", 12, 50000, 200000},
    {"Sữa chua", "Vinamilk|TH True Milk", "100g", "Hộp", "Lốc", 4, 6000, 9000, false, false, true},
    {"Bột giặt", "Omo|Aba|Tide", "800g|3kg|6kg", "Túi", "Bao", 6, 30000, 220000},
    {"Nước rửa chén", "Sunlight|Mỹ Hảo", "750g|1,5kg", "Chai", "Thùng", 12, 20000, 60000},
    {"Xúc xích", "Vissan|CP|Đức Việt", "175g|500g", "Gói", "Thùng", 20, 15000, 45000, false, false, true},
    {"Bia", "Heineken|Tiger|Sài Gòn", "330ml", "Lon", "Thùng", 24, 12000, 22000},
    {"Khăn giấy", "Pulppy|Bless You|E'mos", "100 tờ|180 tờ", "Gói", "Bịch", 10, 8000, 30000},
    {"Tã em bé", "Bobby|Huggies|Merries", "size M|size L", "Bịch", "Thùng", 4, 150000, 380000},
    {"Đường kính trắng", "Biên Hòa|Lam Sơn", "", "Kg", "Bao", 50, 18000, 28000, true},
    {"Thịt heo xay", "CP|Meat Deli", "", "Kg", "", 0, 110000, 160000, true},
    {"Cáp sạc", "Anker|Baseus|Ugreen", "1m|2m", "Cái", "Hộp", 10, 50000, 300000},
    {"Tai nghe không dây", "Samsung|Xiaomi|JBL", "", "Cái", "", 0, 150000, 2500000, false, true},
    {"Điện thoại", "Samsung|Xiaomi|Oppo", "128GB|256GB", "Chiếc", "", 0, 2000000, 25000000, false, true},
};
constexpr std::string_view kMakers[] = {"Vinamilk", "Unilever", "Masan",           "Acecook", "Kinh Đô", "Sabeco",
                                        "Vissan",   "P&G",      "Suntory PepsiCo", "Nestlé",  "Biên Hòa"};
// Half of the entries are empty, so about half of the goods get no variant in their name.
constexpr std::string_view kVariants[] = {"loại 1", "đặc biệt", "cao cấp", "mẫu mới", "", "", "", ""};
constexpr std::string_view kServices[] = {"Phí lắp đặt tại nhà", "Dịch vụ dán màn hình", "Phí gói quà",
                                          "Vệ sinh máy lạnh"};
constexpr std::string_view kLocations[] = {"Kệ A1", "Kệ A3", "Kệ B2", "Kệ C5", "Tủ mát 1", "Tủ mát 2", "Kho sau"};
// The last entry must stay the one for services: addProducts gives it to services through back()
// and keeps goods out of it by ending their range at size - 2.
constexpr std::string_view kCategories[] = {"Sữa & chế phẩm từ sữa",
                                            "Đồ uống",
                                            "Bia rượu",
                                            "Mì, miến, cháo",
                                            "Bánh kẹo",
                                            "Gia vị",
                                            "Gạo & ngũ cốc",
                                            "Dầu ăn",
                                            "Hóa phẩm giặt tẩy",
                                            "Chăm sóc cá nhân",
                                            "Mẹ & bé",
                                            "Thực phẩm tươi sống",
                                            "Đồ đông lạnh",
                                            "Phụ kiện điện thoại",
                                            "Điện thoại",
                                            "Văn phòng phẩm",
                                            "Đồ gia dụng",
                                            "Dịch vụ"};
constexpr std::string_view kInvoiceNotes[] = {
    "Khách hẹn lấy hàng chiều", "Giao trước 17h, gọi trước khi đến",   "Xuất hóa đơn VAT cho công ty",
    "Khách quen, tặng kèm túi", "Đổi size nếu không vừa trong 3 ngày", "Thanh toán phần còn lại cuối tháng"};
constexpr std::string_view kLineNotes[] = {"Gói riêng giúp khách", "Hàng trưng bày, giảm giá",
                                           "Khách kiểm tra hạn dùng", "Lấy hàng date mới"};
constexpr std::string_view kCustomerNotes[] = {"Khách quen, hay mua buổi tối", "Giao hàng trước 17h",
                                               "Chủ tiệm tạp hóa đầu hẻm", "Chỉ nhận hàng ngày thường",
                                               "Gọi Zalo trước khi giao"};
constexpr std::string_view kPromoNotes[] = {"Mua 2 tặng 1 sữa chua", "Giảm 10% khách thành viên", "Tặng kèm khăn giấy",
                                            "Khuyến mại cuối tuần"};
constexpr std::string_view kExpenses[] = {"Tiền thuê mặt bằng", "Lương nhân viên", "Điện, nước, internet",
                                          "Vận chuyển",         "Marketing",       "Chi phí khác"};
// Order matters, because addMasterData hands out a prefix of this list: managers get the first 15
// of the 18, which leaves out settings, users and remote, and cashiers get the first 6, up to
// returns.
constexpr std::string_view kPerms[] = {"pos",       "pos_price", "pos_debt",      "pos_cancel", "orders",
                                       "returns",   "products",  "products_cost", "stock",      "purchases",
                                       "customers", "suppliers", "cashbook",      "reports",    "promotions",
                                       "settings",  "users",     "remote"};

// Every draw is a statement of its own: the order in which a call's
// arguments are worked out is the compiler's, and the store must not depend
// on it.
std::string person(Rng& r, bool male) {
  std::string s(r.pick(kFamily));
  std::string_view middle = r.pick(kMiddle);
  // The gendered middle name is swapped after the draw instead of being drawn again, so a name
  // uses the same draws whichever sex it is for.
  if (male && middle == "Thị") middle = "Văn";
  if (!male && middle == "Văn") middle = "Thị";
  s.append(" ").append(middle);
  s.append(" ").append(r.pick(kGiven));
  return s;
}

std::string person(Rng& r) {
  bool male = r.chance(0.5);
  return person(r, male);
}

std::string address(Rng& r) {
  std::string s = std::to_string(r.range(1, 450));
  s.append(" ").append(r.pick(kStreets));
  s.append(", ").append(r.pick(kDistricts));
  return s;
}

std::string phone(Rng& r) { return "09" + r.digits(8); }

// One of the |-separated parts of a list.
std::string pickPart(Rng& r, std::string_view list) {
  std::vector<std::string_view> parts;
  // Walks from bar to bar: in "180ml|1L" the bar is at 5, giving "180ml", then start 6 finds no
  // further bar and the rest, "1L", ends the loop. An empty list yields one empty part, so the
  // pick below has something to choose from.
  for (size_t start = 0;;) {
    size_t bar = list.find('|', start);
    parts.push_back(list.substr(start, bar == std::string_view::npos ? std::string_view::npos : bar - start));
    if (bar == std::string_view::npos) break;
    start = bar + 1;
  }
  return std::string(r.pick(parts));
}

// Nearest multiple of step, halves away from zero: 12740 with step 500 is 25.48 steps, so 12500.
// Small values can become 0.
double roundTo(double x, double step) { return std::round(x / step) * step; }

// The instant seconds into the year 2024 of the shop's time zone.
Time at2024(int64_t seconds, int32_t nanos) {
  // Local midnight comes seven hours before midnight UTC, hence the subtraction: the year starts
  // at 17:00 UTC on 31 December 2023.
  int64_t start = daysFromCivil(2024, 1, 1) * 86400 - kOffset;
  return Time::fromUnix(start + seconds, nanos, kOffset);
}

// The i-th of n sales of the year: shops are open 7:00 to 22:00.
Time saleTime(Rng& r, int i, int n) {
  constexpr int64_t open = 15 * 3600;
  // Places sale i on a clock that runs only during opening hours, so times follow i and spread
  // evenly over the leap year's 366 days. With n = 732, sale 1 gets s = 27000, which is day 0 at
  // 14:30. The 64-bit product is needed, as 32 bits would overflow from i = 109.
  int64_t s = int64_t(i) * (366 * open) / n;
  return at2024(s / open * 86400 + 7 * 3600 + s % open, r.nanos());
}

// A moment of business hours on a day between fromDay and toDay of 2024
// (negative: the years before).
Time randomTime(Rng& r, int64_t fromDay, int64_t toDay) {
  int64_t day = r.range(fromDay, toDay);
  // Ends at 21:00, inside the opening hours that saleTime uses.
  int64_t second = r.range(7 * 3600, 21 * 3600);
  return at2024(day * 86400 + second, r.nanos());
}

// YYYY-MM-DD of the given year, any day of the year.
std::string randomDate(Rng& r, int64_t year) {
  int64_t month = r.range(1, 12);
  // Stopping at 28 gives a valid date in any month, February included, without looking up month
  // lengths.
  int64_t day = r.range(1, 28);
  return fmt::format("{:04d}-{:02d}-{:02d}", year, month, day);
}

// Working state shared by the steps. products, productKinds, stock and firstBatch are parallel:
// one index means the same product in all four. The pointers refer to records inside d, so those
// containers must keep their elements in place while a Shop is in use.
struct Shop {
  Shop(Rng& rng, DB& store) : r(rng), d(store) {}
  Rng& r;
  DB& d;
  std::vector<std::string> branchIds;
  std::vector<std::string> categoryIds;
  std::vector<Product*> products;
  std::vector<const Kind*> productKinds;               // nullptr for a service
  // Starts at the opening stock, is changed by addMove and is copied into the products at the end
  // of buildStore.
  std::vector<std::array<double, 2>> stock;            // running stock per product and branch
  // The id of lot 0 per branch, the lot that saleLine takes sold goods from; empty strings for
  // products without batches.
  std::vector<std::array<std::string, 2>> firstBatch;  // batch-tracked products
  std::vector<Customer*> customers;
  // Active cashiers, alternating between branch 0 and branch 1; addInvoices relies on that order
  // to find one of the right branch.
  std::vector<const User*> cashiers;
  std::vector<std::string> suppliers;
  std::vector<const DeliveryPartner*> partners;
  // Log entries in the order they were generated, not yet sorted or cut to size.
  std::vector<AuditEntry> audit;
  // Last number issued for receipts, payments and goods receipts. They are raised before use, so
  // codes start at 1, and they end up in d.seq.
  int cashCount = 0, payCount = 0, purchaseCount = 0;
};

void addSettings(Shop& s) {
  Settings& st = s.d.settings;
  st.shopName = "SIÊU THỊ MINI MINH ANH";
  st.address = "128 Lê Văn Sỹ, Phường 13, Quận 3, TP. Hồ Chí Minh";
  st.phone = "0283 9312 456";
  st.taxCode = "0312345678";
  st.receiptSize = "K80";
  st.receiptFooter = "Cảm ơn quý khách và hẹn gặp lại! Hàng đã mua được đổi trong 3 ngày.";
  st.remindDays = 3;
  st.expiryDays = 30;
  // Days until an invoice falls due when the customer has no credit days of their own.
  st.defaultCredit = 30;
  st.defaultVAT = 8;
  st.pointsEnabled = true;
  // With pointValue below: one point per 100000 spent, worth 1000 when redeemed, before the tier
  // multiplier.
  st.pointEvery = 100000;
  st.pointValue = 1000;
  st.scalePrefix = "20,21";
  st.scaleCodeLen = 5;
  st.dealerLastPrice = true;
  st.bankBin = "970436";
  st.bankAccount = "0071001234567";
  st.bankName = "Vietcombank";
  st.bankOwner = "NGUYEN THI MINH ANH";
  st.showQR = true;
  // Listed by rising spending threshold, since addInvoices keeps the last tier a customer reaches.
  st.tiers = {
      {"Thành viên", 0, 0, 1}, {"Bạc", 10000000, 1, 1.2}, {"Vàng", 50000000, 2, 1.5}, {"Kim cương", 200000000, 3, 2}};
  st.bankWebhookKey = s.r.hex(8);
  st.qrPrefix = "QJ";
  st.voiceConfirm = true;
  st.printMode = "browser";
  st.paperPx = 576;
  st.printCopies = 1;
  st.publicApiKey = s.r.hex(16);
  st.hkdGroup = 2;
  st.vatGoods = 1;
  st.pitGoods = 0.5;
  st.vatService = 5;
  st.pitService = 2;
  st.ghtkPickName = "Minh Anh";
  st.ghtkPickTel = "0909123456";
  st.ghtkPickAddr = "128 Lê Văn Sỹ";
  st.ghtkPickProvince = "TP. Hồ Chí Minh";
  st.ghtkPickDistrict = "Quận 3";
  st.ghtkPickWard = "Phường 13";
  st.debtMsg = kDebtMsgTemplate;
}

// Creates what the later steps refer to: branches, categories, customer groups, carriers,
// suppliers and accounts. The ids and pointers they need are kept in s as the records are stored.
void addMasterData(Shop& s) {
  Rng& r = s.r;
  DB& d = s.d;
  Branch head{"CN1", "Chi nhánh trung tâm", "128 Lê Văn Sỹ, Phường 13, Quận 3, TP. Hồ Chí Minh", "0283 9312 456"};
  Branch second{r.hex(8), "Chi nhánh Thủ Đức", "45 Võ Văn Ngân, Phường Linh Chiểu, TP. Thủ Đức", "0283 8967 112"};
  // Fixes the branch indexes used everywhere else: 0 is the main branch, 1 the second.
  for (const Branch& b : {head, second}) {
    s.branchIds.push_back(b.id);
    d.branches[b.id] = b;
  }
  for (auto name : kCategories) {
    Category c{r.hex(8), std::string(name), ""};
    s.categoryIds.push_back(c.id);
    d.categories[c.id] = c;
  }
  const char* groups[][2] = {{"Khách sỉ", "Đại lý, tiệm tạp hóa"}, {"Khách VIP", ""}, {"Nhân viên", "Giá nội bộ"}};
  for (auto& g : groups) {
    // Two draws in one initializer are fine here: inside braces the values are worked out from
    // left to right, unlike the arguments of a call.
    CustomerGroup cg{r.hex(8), g[0], double(r.range(2, 10)), "", g[1]};
    d.customerGroups[cg.id] = cg;
  }
  const char* carriers[] = {"Giao Hàng Tiết Kiệm", "Giao Hàng Nhanh", "Viettel Post"};
  for (auto name : carriers) {
    DeliveryPartner p{r.hex(8), name, "1900" + r.digits(4), ""};
    d.deliveryPartners[p.id] = p;
  }
  // Collected after the carriers are stored, so the pointers refer to the store's own records and
  // follow the container's order, not that of the array above.
  for (auto& [id, p] : d.deliveryPartners) s.partners.push_back(&p);
  for (int i = 0; i < 150; ++i) {
    Supplier sp;
    sp.id = r.hex(8);
    sp.code = fmt::format("NCC{:04d}", i + 1);
    sp.name = fmt::format("Nhà phân phối {}", r.pick(kMakers));
    sp.name.append(" ").append(r.pick(kGiven));
    sp.phone = "028" + r.digits(8);
    sp.email = fmt::format("kinhdoanh{}@nhaphanphoi.vn", i + 1);
    sp.address = address(r);
    sp.company = sp.name;
    sp.taxCode = "03" + r.digits(8);
    sp.creditDays = r.pick(std::array{0, 15, 30, 45});
    sp.created = randomTime(r, -700, -30);
    // Suppliers are remembered by name, because the stock moves record their partner as text.
    s.suppliers.push_back(sp.name);
    d.suppliers[sp.id] = sp;
  }

  // Accounts: the owner, two managers and the cashiers of both branches.
  for (int i = 0; i < 12; ++i) {
    User u;
    u.id = r.hex(8);
    // Account 0 is the owner, 1 and 2 are managers, and 3 to 11 are cashiers numbered from 1, so
    // account 3 is thungan1.
    u.username = i == 0 ? "admin" : i < 3 ? fmt::format("quanly{}", i) : fmt::format("thungan{}", i - 2);
    u.name = i == 0 ? "Nguyễn Thị Minh Anh" : person(r);
    u.phone = phone(r);
    u.salt = r.hex(8);
    u.passHash = r.hex(32);
    u.role = i == 0 ? "admin" : "staff";
    // The owner's permissions and branches are left unset; the staff accounts get explicit lists.
    if (i > 0) {
      auto& perms = u.perms.make();
      size_t n = i < 3 ? std::size(kPerms) - 3 : 6;
      for (size_t k = 0; k < n; ++k) perms.emplace_back(kPerms[k]);
      // Alternates by account number: account 3 belongs to branch 0, account 4 to branch 1, and so
      // on.
      u.branches.make().push_back(s.branchIds[size_t(i + 1) % 2]);
    }
    // The last cashier is inactive, which leaves eight active ones, four for each branch.
    u.active = i != 11;
    u.created = randomTime(r, -400, -10);
    // Bound to the stored record, since the pointer kept below must outlive the local u.
    auto& stored = d.users[u.id] = u;
    if (i >= 3 && u.active) s.cashiers.push_back(&stored);
  }
  auto& sessions = d.sessions.make();
  for (int i = 0; i < 40; ++i) {
    auto it = d.users.begin();
    // The users are reached by stepping from begin() to a drawn position. The accounts stored
    // above keep the range from being empty.
    std::advance(it, r.range(0, int64_t(d.users.size()) - 1));
    std::string hash = r.hex(32);
    sessions[hash] = Session{it->first, randomTime(r, 316, 365)};
  }
  d.remote.mode = "quick";
}

// Creates the products, each with its opening balances, then goes over them again to add lots and
// serials. Needs the categories and branches to be in place.
void addProducts(Shop& s, int count) {
  Rng& r = s.r;
  for (int i = 0; i < count; ++i) {
    Product p;
    p.id = r.hex(8);
    p.code = fmt::format("SP{:06d}", i + 1);
    // About one product in a hundred is a service, marked by a null kind from here on: it has no
    // stock, no cost and no stock moves.
    const Kind* k = r.chance(0.01) ? nullptr : &r.pick(kKinds);
    if (!k) {
      p.name = fmt::format("{} {}", r.pick(kServices), i + 1);
      p.type = "service";
      p.unit = "Lần";
      p.price = roundTo(double(r.range(20000, 300000)), 1000);
      p.cost = 0;
      p.categoryId = s.categoryIds.back();
    } else {
      std::string variant(r.pick(kVariants));
      p.brand = pickPart(r, k->brands);
      std::string size = pickPart(r, k->sizes);
      p.name = std::string(k->name) + " " + p.brand;
      // Empty parts are skipped so the name gets no double or trailing spaces.
      for (const std::string* part : {&variant, &size})
        if (!part->empty()) p.name += " " + *part;
      p.type = "normal";
      p.barcode = "893" + r.digits(10);
      // Stops at size - 2, because the last category is the one for services.
      p.categoryId = s.categoryIds[size_t(r.range(0, int64_t(s.categoryIds.size()) - 2))];
      p.unit = k->unit;
      p.price = roundTo(double(r.range(k->priceLo, k->priceHi)), 500);
      // Cost lies between 70% and 85% of the price, so an undiscounted sale leaves a margin.
      p.cost = std::round(p.price * (0.7 + 0.15 * r.unit()));
      if (k->packRate > 0 && r.chance(0.4)) {
        // A pack costs 5% less than its pieces: at 10000 apiece, a pack of 48 is priced at 456000.
        UnitConv u{std::string(k->pack), double(k->packRate), roundTo(p.price * k->packRate * 0.95, 1000), ""};
        if (r.chance(0.5)) u.barcode = "893" + r.digits(10);
        p.units.make().push_back(u);
      }
      p.minStock = r.chance(0.3) ? double(r.range(5, 20)) : 0;
      // Ten times the minimum, or 0 when no minimum was drawn.
      p.maxStock = p.minStock > 0 ? p.minStock * 10 : 0;
      p.trackSerial = k->serial;
      // The chance is drawn just for kinds that allow batches, because && stops at the first false
      // operand.
      p.trackBatch = k->batch && r.chance(0.3);
      p.warrantyMonths = k->serial ? 12 : 0;
      p.weighted = k->weighted;
      // Quantity prices: 3% off from 10 units and 7% off from 50.
      if (r.chance(0.03)) p.qtyPrices.make() = {{10, p.price * 0.97}, {50, p.price * 0.93}};
    }
    p.vatRate = r.chance(0.8) ? 8 : 10;
    if (r.chance(0.1)) {
      // Points to the first product of a run of three: i = 3, 4 and 5 all give SP000004.
      // Membership is drawn per product, so a group may have fewer than three.
      p.groupCode = fmt::format("SP{:06d}", i + 1 - i % 3);
      p.attrs = r.pick(kVariants);
    }
    if (r.chance(0.5)) p.location = r.pick(kLocations);
    if (r.chance(0.2)) p.description = "Hàng chính hãng, hạn sử dụng in trên bao bì. Bảo quản nơi khô ráo, thoáng mát.";
    if (r.chance(0.4)) p.image = "/img/" + r.hex(6) + ".jpg";
    p.active = r.chance(0.97);
    p.created = randomTime(r, -600, -1);
    // Goods get a stock map even before it has content; buildStore takes a null one as the sign of
    // a service.
    if (k) p.stock.make();
    auto& stored = s.d.products[p.id] = std::move(p);
    // Pushed together with the kind and the balances below, which keeps the parallel vectors at
    // the same index.
    s.products.push_back(&stored);
    s.productKinds.push_back(k);
    // Opening stock from before the year.
    double scale = k && k->weighted ? 0.1 : 1;
    // Main branch first. Weighted goods are scaled down to 20 to 200 and 10 to 100. No stock move
    // is written for the opening stock, so the first move of a product already shows a balance
    // that includes it.
    s.stock.push_back({k ? double(r.range(200, 2000)) * scale : 0, k ? double(r.range(100, 1000)) * scale : 0});
  }

  // Two lots per branch of every batch-tracked product, and serials in stock.
  s.firstBatch.resize(s.products.size());
  for (size_t i = 0; i < s.products.size(); ++i) {
    const Product& p = *s.products[i];
    for (size_t b = 0; b < 2; ++b) {
      if (p.trackBatch) {
        for (int lot = 0; lot < 2; ++lot) {
          // Braces again fix the order of the draws. A drawn 7 with lot 0 gives the lot code
          // L24070.
          Batch bt{r.hex(8),
                   p.id,
                   s.branchIds[b],
                   fmt::format("L24{:02d}{}", r.range(1, 12), lot),
                   randomDate(r, 2025),
                   double(r.range(10, 300))};
          // Just the first lot is remembered; sales take from that one.
          if (lot == 0) s.firstBatch[i][b] = bt.id;
          s.d.batches[bt.id] = bt;
        }
      }
      if (p.trackSerial) {
        // Three unsold serials per branch. Sold ones are separate records that addInvoices creates
        // with the sale.
        for (int k = 0; k < 3; ++k) {
          Serial sr;
          sr.id = r.hex(8);
          sr.productId = p.id;
          sr.branchId = s.branchIds[b];
          sr.serial = "35" + r.digits(13);
          sr.status = "in";
          sr.purchaseCode = fmt::format("PN{:06d}", r.range(1, 900));
          sr.created = randomTime(r, 0, 365);
          s.d.serials[sr.id] = sr;
        }
      }
    }
  }
}

// Creates the customers and keeps pointers to the stored records, as addInvoices later changes
// their points. The customer groups must exist already, because a group id is picked from them.
void addCustomers(Shop& s, int count) {
  Rng& r = s.r;
  std::vector<std::string> groupIds;
  for (auto& [id, g] : s.d.customerGroups) groupIds.push_back(id);
  for (int i = 0; i < count; ++i) {
    Customer c;
    c.id = r.hex(8);
    c.code = fmt::format("KH{:06d}", i + 1);
    // Drawn once and used for the title, the name and the gender field, so the three agree.
    bool male = r.chance(0.5);
    c.name = male ? "Anh " : "Chị ";
    c.name += person(r, male);
    // Computed, not drawn, so that numbers don't repeat: 7919 shares no factor with 100000000, so
    // the first 100 million customers get different ones. Customer 0 has 0901234567 and customer 1
    // has 0901242486.
    c.phone = fmt::format("09{:08d}", (int64_t(i) * 7919 + 1234567) % 100000000);
    if (r.chance(0.3)) c.email = fmt::format("khachhang{}@gmail.com", i + 1);
    c.address = address(r);
    if (r.chance(0.4)) c.birthday = randomDate(r, r.range(1960, 2005));
    if (r.chance(0.8)) c.gender = male ? "Nam" : "Nữ";
    if (r.chance(0.1)) {
      c.company = fmt::format("Công ty TNHH {}", r.pick(kGiven));
      c.company.append(" ").append(r.pick(kFamily));
      c.taxCode = "03" + r.digits(8);
    }
    if (r.chance(0.3)) c.groupId = r.pick(groupIds);
    c.isDealer = r.chance(0.05);
    c.creditDays = r.chance(0.1) ? 15 : 0;
    c.creditLimit = r.chance(0.1) ? 20000000 : 0;
    // Nothing has been paid off yet, so the remaining opening debt equals the debt itself.
    if (r.chance(0.05)) c.openingDebt = c.openingRemain = roundTo(double(r.range(100000, 5000000)), 1000);
    if (r.chance(0.2)) c.note = r.pick(kCustomerNotes);
    c.created = randomTime(r, -700, 0);
    auto& stored = s.d.customers[c.id] = std::move(c);
    s.customers.push_back(&stored);
  }
}

// Collects the entry in s.audit; it reaches the store when buildStore has sorted and trimmed the
// log.
void addAudit(Shop& s, const Time& t, const std::string& user, const char* action, std::string detail,
              const std::string& ref) {
  s.audit.push_back(AuditEntry{t, user, action, std::move(detail), ref});
}

// The stock move of one stock line, with the branch's new balance.
void addMove(Shop& s, size_t product, size_t branch, double delta, const Time& t, const char* type,
             const std::string& ref, const std::string& partner) {
  // A reference, so the new balance is carried to the next move of this product and branch. Moves
  // must therefore be added in the order they are meant to happen.
  double& bal = s.stock[product][branch];
  // Rounded at each step, so that the balance written in a move is exactly the one the next move
  // starts from and fractions of weighed goods don't pile up floating-point noise.
  bal = round3(bal + delta);
  const Product& p = *s.products[product];
  s.d.moves.make().push_back(StockMove{t, p.id, s.branchIds[branch], round3(delta), bal, p.cost, type, ref, partner});
}

// A goods receipt of a few lines from one supplier.
void addPurchaseMoves(Shop& s, int lines, const Time& t) {
  Rng& r = s.r;
  std::string code = fmt::format("PN{:06d}", ++s.purchaseCount);
  const std::string& supplier = r.pick(s.suppliers);
  size_t branch = r.chance(0.7) ? 0 : 1;
  for (int i = 0; i < lines; ++i) {
    size_t pi;
    // Redraws until it hits goods, as services have no stock to receive. This ends only if the
    // catalogue has at least one product that is not a service.
    do pi = size_t(r.range(0, int64_t(s.products.size()) - 1));
    while (!s.productKinds[pi]);
    const Kind& k = *s.productKinds[pi];
    // Whole packs, 2 to 20 of them: 96 to 960 pieces for a pack of 48. Goods without a pack have
    // rate 0, which max turns into 1, giving 2 to 20 pieces.
    double qty = k.weighted ? double(r.range(20, 200)) : double(std::max(k.packRate, 1) * r.range(2, 20));
    addMove(s, pi, branch, qty, t, "Nhập hàng", code, supplier);
  }
}

// Builds the receipt for one portion of a sale's payment, by method and by the part of the invoice
// it pays. The caller stores it, but the receipt number is used up here.
CashEntry receipt(Shop& s, const Invoice& inv, const char* method, const char* part, double amount) {
  CashEntry c;
  c.id = s.r.hex(8);
  c.code = fmt::format("PT{:06d}", ++s.cashCount);
  c.branchId = inv.branchId;
  // 1 to 900 microseconds after the sale, so a receipt sorts just behind its invoice.
  c.time = inv.time.addNanos(s.r.range(1000, 900000));
  c.kind = "thu";
  c.method = method;
  c.amount = std::round(amount);
  c.category = "Thu tiền khách trả";
  c.partnerType = inv.customerId.empty() ? "other" : "customer";
  c.partnerId = inv.customerId;
  c.partnerName = inv.customerId.empty() ? "Khách lẻ" : inv.customerName;
  c.refCode = inv.code;
  c.part = part;
  c.auto_ = true;
  c.userName = inv.userName;
  c.status = "done";
  // The rounded amount goes whole to this one invoice, so allocation and receipt agree.
  c.allocs.make().push_back(PayAlloc{inv.id, inv.code, c.amount, part});
  return c;
}

// Makes one invoice line for product pi: unit, quantity, discount, tax, then serial or batch.
// inv.branchId must be set before the call, since it selects the batch. Stock is left alone;
// addInvoices writes the moves.
Line saleLine(Shop& s, size_t pi, bool vat, const Invoice& inv) {
  Rng& r = s.r;
  const Product& p = *s.products[pi];
  const Kind* k = s.productKinds[pi];
  Line l;
  l.productId = p.id;
  l.code = p.code;
  l.name = p.name;
  l.unit = p.unit;
  l.rate = 1;
  l.price = p.price;
  // About one line in ten of a product with a pack is sold by the pack. rate then converts the
  // quantity to base units.
  if (!p.units.empty() && r.chance(0.1)) {
    const UnitConv& u = p.units.get().front();
    l.unit = u.name;
    l.rate = u.rate;
    // Falls back to the pieces' price when the pack has none of its own.
    l.price = u.price > 0 ? u.price : p.price * u.rate;
  }
  // Weighed goods sell 0.2 to 3 units in thousandths. Serial goods sell singly, because the line
  // carries one serial number.
  if (k && k->weighted)
    l.qty = round3(0.2 + 2.8 * r.unit());
  else if (k && k->serial)
    l.qty = 1;
  else
    l.qty = double(r.chance(0.7) ? 1 : r.range(2, 6));
  // Taken before gifts and discounts change the price, so the two can be compared for the log.
  l.listPrice = l.price;
  // A gift keeps its worth in discount and has price 0, so it adds nothing to the total.
  if (r.chance(0.02)) {
    l.gift = true;
    l.discount = l.price;
    l.price = 0;
  } else if (r.chance(0.05)) {
    // 5% to 10% in steps of 500. On cheap goods it can round away: 5% of 3500 is 175, which
    // becomes 0.
    l.discount = roundTo(l.price * (0.05 + 0.05 * r.unit()), 500);
    l.price -= l.discount;
  }
  l.amount = std::round(l.price * l.qty);
  l.cost = p.cost;
  // Services stay untaxed even on a VAT sale, so such a sale can have both a company and a cash
  // part.
  if (vat && k) {
    l.vat = true;
    l.vatRate = p.vatRate;
    // Tax comes on top of the amount: 8% of 25000 adds 2000.
    l.vatAmount = std::round(l.vatRate * l.amount / 100);
  }
  if (p.trackSerial) l.serials.make().push_back("35" + r.digits(13));
  if (p.trackBatch) {
    size_t b = inv.branchId == s.branchIds[0] ? 0 : 1;
    // Batches are counted in base units: two packs of 4 take 8 from the lot.
    l.allocs.make().push_back(BatchAlloc{s.firstBatch[pi][b], round3(l.qty * l.rate)});
  }
  if (r.chance(0.02)) l.note = r.pick(kLineNotes);
  return l;
}

// Generates the sales in time order, with the goods receipts due before each one, and everything a
// sale leaves behind: stock moves, points, last prices, sold serials, cash receipts and log
// entries. The ledger ends at exactly size.moves entries.
void addInvoices(Shop& s, const SynthSize& size) {
  Rng& r = s.r;
  DB& d = s.d;
  const int n = size.invoices;
  // Line counts first, so that the goods receipts can fill the ledger up to
  // its size exactly and be spread over the year.
  std::vector<int> lineCounts(static_cast<size_t>(n));
  int64_t saleMoves = 0;
  for (auto& c : lineCounts) {
    double u = r.unit();
    // Three, four or five lines at 35%, 40% and 25%, which averages 3.9 per sale.
    c = u < 0.35 ? 3 : u < 0.75 ? 4 : 5;
    saleMoves += c;
  }
  // Assumes a stock move for every line. Five moves per invoice are enough whatever the draws
  // give.
  if (saleMoves > size.moves) throw std::runtime_error("too few stock moves for the invoices");
  const int64_t purchaseMoves = size.moves - saleMoves;  // less the service lines, added at the end

  auto& lastPrices = d.lastPrices;
  int64_t purchaseDone = 0;
  for (int i = 0; i < n; ++i) {
    Time t = saleTime(r, i, n);
    // Goods receipts due by now, about ten lines each.
    int64_t due = purchaseMoves * (i + 1) / n;
    while (purchaseDone < due) {
      // The last receipt is cut to what is still due, so the count isn't overshot.
      int lines = int(std::min<int64_t>(due - purchaseDone, r.range(5, 15)));
      // Dated 1 to 10 minutes before the sale they precede.
      addPurchaseMoves(s, lines, t.addSeconds(-double(r.range(60, 600))));
      purchaseDone += lines;
    }

    Invoice inv;
    inv.id = r.hex(8);
    inv.code = fmt::format("HD{:06d}", i + 1);
    size_t branch = r.chance(0.7) ? 0 : 1;
    inv.branchId = s.branchIds[branch];
    // Cashiers alternate by branch, so branch plus an even step lands on one who works there: with
    // eight, branch 1 picks from positions 1, 3, 5 and 7.
    const User* u = s.cashiers[branch + 2 * size_t(r.range(0, int64_t(s.cashiers.size()) / 2 - 1))];
    inv.userId = u->id;
    inv.userName = u->name;
    // A null customer stands for a walk-in, who earns no points and has no last prices.
    Customer* cust = r.chance(0.6) ? s.customers[size_t(r.range(0, int64_t(s.customers.size()) - 1))] : nullptr;
    if (cust) {
      inv.customerId = cust->id;
      inv.customerName = cust->name;
    }
    inv.time = t;
    bool vat = r.chance(0.15);
    std::vector<size_t> picked;
    // A product appears once per sale, so repeats are drawn again. The catalogue needs at least as
    // many products as the longest sale has lines, five, or this would not end.
    while (int(picked.size()) < lineCounts[size_t(i)]) {
      size_t pi = size_t(r.range(0, int64_t(s.products.size()) - 1));
      if (std::find(picked.begin(), picked.end(), pi) == picked.end()) picked.push_back(pi);
    }
    // The sale's two parts, with tax included: gCompany sums the VAT lines and gCash the others.
    // Totals, debts and receipts below are kept separately for them.
    double gCompany = 0, gCash = 0;
    for (size_t pi : picked) {
      Line l = saleLine(s, pi, vat, inv);
      inv.subtotal += l.amount;
      inv.vatTotal += l.vatAmount;
      (l.vat ? gCompany : gCash) += l.amount + l.vatAmount;
      inv.lines.make().push_back(std::move(l));
    }
    if (r.chance(0.1)) inv.discount = roundTo((gCompany + gCash) * 0.05, 1000);
    if (cust && cust->points >= 20 && r.chance(0.1)) {
      inv.pointsUsed = double(r.range(10, int64_t(cust->points)));
      // Points can't pay for more than is left after the discount; the next line keeps the value
      // from going below zero.
      inv.pointsValue = std::min(inv.pointsUsed * d.settings.pointValue, gCompany + gCash - inv.discount);
      inv.pointsValue = std::max(0.0, inv.pointsValue);
      cust->points -= inv.pointsUsed;
    }
    if (r.chance(0.08)) {
      const DeliveryPartner& p = *r.pick(s.partners);
      Delivery dl;
      dl.partnerId = p.id;
      dl.partner = p.name;
      dl.code = fmt::format("S22.A{}.", r.range(1, 9));
      dl.code += r.digits(9);
      // Walk-ins have no record to copy from, so receiver, phone and address are drawn for them.
      dl.receiver = cust ? cust->name : person(r);
      dl.phone = cust ? cust->phone : phone(r);
      dl.address = cust ? cust->address : address(r);
      dl.fee = roundTo(double(r.range(15000, 40000)), 1000);
      dl.shipCost = dl.fee - 5000;
      dl.status = r.chance(0.9) ? "done" : "shipping";
      inv.deliveryFee = dl.fee;
      inv.delivery = dl;
    }
    double e = inv.pointsValue + inv.discount;
    // Shares discount and points between the parts by size. With 300000 company, 100000 cash and
    // 20000 off, the company part bears 15000 and the cash part the other 5000, so rounding loses
    // nothing. The test avoids dividing by zero when the goods come to nothing, as with gifts
    // alone.
    double ec = gCompany + gCash > 0 ? std::round(e * gCompany / (gCompany + gCash)) : 0;
    inv.companyTotal = std::round(gCompany - ec);
    // The delivery fee belongs to the cash part, on a VAT sale too.
    inv.cashTotal = std::round(gCash - (e - ec) + inv.deliveryFee);
    inv.total = inv.companyTotal + inv.cashTotal;

    // Payments: mostly cash with change, some by transfer, a few split
    // (never on a VAT sale, so that a sale files one or two receipts), and
    // some customers leave a debt.
    double pay = inv.total;
    // Only known customers may pay half and owe the rest; walk-ins pay in full.
    if (cust && r.chance(0.08)) pay = roundTo(inv.total * 0.5, 1000);
    double u2 = r.unit();
    if (u2 < 0.7) {
      // Cash is handed over in multiples of 50000: 380000 due becomes 400000, with 20000 in change
      // worked out below.
      inv.payCash = std::ceil(pay / 50000) * 50000;
      if (inv.payCash < pay) inv.payCash = pay;
    } else if (u2 < 0.9 || vat) {
      inv.payBank = pay;
    } else {
      inv.payBank = roundTo(pay * 0.6, 1000);
      inv.payCash = pay - inv.payBank;
    }
    double pBank = inv.payBank + inv.payCard, pCash = inv.payCash;
    if (pCash + pBank > inv.total) {
      // Change is due only above the full total. A customer paying half of 380000 hands over
      // 200000 for the 190000 meant; all of it counts as paid and 180000 stays as debt.
      inv.change = std::round(pCash + pBank - inv.total);
      pCash -= inv.change;
    }
    inv.paid = std::round(pCash + pBank);
    // Bank money settles the company part first and spills into the cash part.
    double nb = std::min(pBank, inv.companyTotal);
    // Cash settles the cash part first, as far as bank money hasn't, and the excess goes to the
    // company part. With 285000 company, 95000 cash and 380000 paid in cash, o is 95000 and the
    // other 285000 clears the company part.
    double o = std::max(0.0, std::min(pCash, inv.cashTotal - (pBank - nb)));
    inv.remainCompany = std::round(inv.companyTotal - nb - (pCash - o));
    inv.remainCash = std::round(inv.cashTotal - (pBank - nb) - o);
    inv.dueDate = addDays(t, cust && cust->creditDays > 0 ? int(cust->creditDays) : int(d.settings.defaultCredit));
    if (vat) inv.vatInvoiceNo = fmt::format("{:07d}", i / 7 + 1);
    if (r.chance(0.05)) inv.promoNote = r.pick(kPromoNotes);
    if (r.chance(0.1)) inv.note = r.pick(kInvoiceNotes);
    inv.status = "done";
    if (cust) {
      const Tier* tier = nullptr;
      // Tiers are in rising order, so the last match is the highest reached. Spending is estimated
      // from lifetime points: 100 points count as 10000000. This sale's own points are added
      // afterwards and count from the next one.
      for (const Tier& tr : d.settings.tiers)
        if (tr.minSpend <= cust->totalPoints * d.settings.pointEvery) tier = &tr;
      double mul = tier && tier->pointMul > 0 ? tier->pointMul : 1;
      if (tier && tier->pointMul > 0) inv.tierName = tier->name;
      // Part points are dropped: 1250000 at multiplier 1.5 is 18.75, so 18 points.
      inv.pointsEarned = std::floor(inv.total / d.settings.pointEvery * mul);
      cust->points += inv.pointsEarned;
      cust->totalPoints += inv.pointsEarned;
    }

    std::string partner = cust ? cust->name : "Khách lẻ";
    // Line li came from picked[li], so both are walked together to get back to the product's
    // index.
    for (size_t li = 0; li < picked.size(); ++li) {
      const Line& l = inv.lines.get()[li];
      size_t pi = picked[li];
      // The quantity is turned into base units and negated, as goods leave the branch. Services
      // write no move.
      if (s.productKinds[pi]) addMove(s, pi, branch, -l.qty * l.rate, t, "Bán hàng", inv.code, partner);
      // A later sale overwrites the entry, which leaves the newest price per customer, product and
      // unit. Gifts are skipped so that their price of 0 isn't remembered.
      if (cust && !l.gift) lastPrices[cust->id + "|" + l.productId + "|" + l.unit] = l.price;
      if (!l.serials.empty()) {
        Serial sr;
        sr.id = r.hex(8);
        sr.productId = l.productId;
        sr.branchId = inv.branchId;
        sr.serial = l.serials.get().front();
        sr.status = "sold";
        // Names the latest goods receipt so far; max keeps the number at 1 when there has been
        // none.
        sr.purchaseCode = fmt::format("PN{:06d}", std::max(1, s.purchaseCount));
        sr.invoiceId = inv.id;
        sr.invoiceCode = inv.code;
        sr.customerId = inv.customerId;
        sr.soldAt = t;
        Civil c = t.civil();
        // A year after the sale with the day capped at 28, so 29 February 2024 gives 2025-02-28
        // and not a day that doesn't exist.
        sr.warrantyUntil = fmt::format("{:04d}-{:02d}-{:02d}", c.year + 1, c.month, std::min(c.day, 28));
        sr.created = t.addSeconds(-double(r.range(86400, 90 * 86400)));
        d.serials[sr.id] = sr;
      }
      // Gifts are left out: their price is below the list price by design.
      if (l.listPrice > 0 && l.listPrice > l.price && !l.gift)
        addAudit(s, t, inv.userName, "Bán dưới giá niêm yết",
                 fmt::format("{}: {} → {}", l.name, money(l.listPrice), money(l.price)), inv.code);
    }
    if (inv.discount > 0) addAudit(s, t, inv.userName, "Giảm giá hóa đơn", money(inv.discount), inv.code);

    // The sale's receipts, split as the sale files them.
    double bPay = std::max(0.0, inv.payBank + inv.payCard);
    // Share of the non-cash money paid by card; the test avoids dividing by zero on a pure cash
    // sale.
    double sCard = inv.payBank + inv.payCard > 0 ? inv.payCard / (inv.payBank + inv.payCard) : 0;
    double n2 = std::min(bPay, nb);
    double kCash = std::max(0.0, inv.payCash - inv.change);
    double o2 = std::min(kCash, o);
    // Paired by position with amounts below, so the two lists must keep the same order.
    const std::pair<const char*, const char*> kinds[] = {{"bank", "company"}, {"card", "company"}, {"bank", "cash"},
                                                         {"card", "cash"},    {"cash", "cash"},    {"cash", "company"}};
    // Company part by bank and card, then cash part by bank and card, then cash for either part. A
    // VAT sale with 285000 company and 95000 cash, paid in cash, gives 95000 for cash and 285000
    // for company: two receipts.
    const double amounts[] = {(1 - sCard) * n2,    sCard * n2, (1 - sCard) * (bPay - n2),
                              sCard * (bPay - n2), o2,         kCash - o2};
    for (size_t k = 0; k < std::size(kinds); ++k) {
      // Leaves out combinations that weren't used, and rounding remnants of half a unit or less.
      if (amounts[k] <= 0.5) continue;
      CashEntry c = receipt(s, inv, kinds[k].first, kinds[k].second, amounts[k]);
      d.cash[c.id] = std::move(c);
    }
    if (i % 20 == 0) {
      const Product& p = *s.products[size_t(r.range(0, int64_t(s.products.size()) - 1))];
      // Just a log entry with a price 1000 higher; the product itself keeps its price.
      addAudit(s, t, "Nguyễn Thị Minh Anh", "Đổi giá bán",
               fmt::format("{}: {} → {}", p.name, money(p.price), money(p.price + 1000)), p.code);
    }
    // The month's expenses on its first days.
    if (i % (n / 12 > 0 ? n / 12 : 1) == 0) {
      for (auto category : kExpenses) {
        CashEntry c;
        c.id = r.hex(8);
        c.code = fmt::format("PC{:06d}", ++s.payCount);
        c.branchId = s.branchIds[size_t(r.range(0, 1))];
        c.time = t.addSeconds(double(r.range(0, 3600)));
        c.kind = "chi";
        c.method = r.chance(0.5) ? "cash" : "bank";
        c.amount = roundTo(double(r.range(500000, 30000000)), 1000);
        c.category = category;
        c.partnerType = "other";
        c.partnerName = person(r);
        c.business = true;
        c.userName = "Nguyễn Thị Minh Anh";
        c.note = fmt::format("{} tháng {}", category, t.civil().month);
        c.status = "done";
        // Logged before the entry is moved into the store on the next line, as its fields are
        // still read here.
        addAudit(s, c.time, c.userName, "Lập phiếu chi", money(c.amount) + " " + c.category, c.code);
        d.cash[c.id] = std::move(c);
      }
    }
    // Moved last, because the moves, serials, receipts and log entries above still read the
    // invoice.
    d.invoices[inv.id] = std::move(inv);
  }

  // Service lines move no stock: the last receipts fill the ledger up.
  auto& moves = d.moves.make();
  // 23:00 on 31 December, after the last sale, so these receipts keep the ledger in time order.
  Time end = at2024(366 * 86400 - 3600, 0);
  while (int64_t(moves.size()) < size.moves) {
    // Receipts of ten lines, the last one shorter if need be, so that the ledger stops exactly at
    // size.moves.
    int lines = int(std::min<int64_t>(size.moves - int64_t(moves.size()), 10));
    addPurchaseMoves(s, lines, end);
    end = end.addSeconds(1);
  }
  // The sequences hold the last number used, matching the codes given out above.
  d.seq["HD"] = n;
  d.seq["PT"] = s.cashCount;
  d.seq["PC"] = s.payCount;
  d.seq["PN"] = s.purchaseCount;
}

// Stores five promotions that refer to products by position, so the products must exist first; the
// gift one needs at least three.
void addPromotions(Shop& s) {
  const char* names[] = {"Giảm 5% hóa đơn từ 500.000đ", "Mua 2 tặng 1 sữa chua", "Giảm giá bia cuối tuần",
                         "Khuyến mại Tết Nguyên Đán", "Tri ân khách hàng thân thiết"};
  // Matched to names by position.
  const char* types[] = {"invoice", "gift", "product", "invoice", "invoice"};
  for (int i = 0; i < 5; ++i) {
    Promotion p;
    p.id = s.r.hex(8);
    p.code = fmt::format("KM{:04d}", i + 1);
    p.name = names[i];
    p.type = types[i];
    p.active = i != 3;
    // Two-month windows that don't overlap: i = 0 runs from 1 January to 28 February, i = 4 from 1
    // September to 28 October.
    p.from = fmt::format("2024-{:02d}-01", i * 2 + 1);
    p.to = fmt::format("2024-{:02d}-28", i * 2 + 2);
    if (p.type == "invoice") {
      p.minTotal = 500000;
      p.discountPct = 5;
    } else if (p.type == "product") {
      p.discountAmt = 2000;
      // Steps of 37 scatter the picks over the catalogue (positions 0, 37, 74 and so on), and the
      // remainder wraps them round in a small one.
      for (int k = 0; k < 20; ++k) p.productIds.make().push_back(s.products[size_t(k * 37) % s.products.size()]->id);
    } else {
      p.buyId = s.products[1]->id;
      p.buyQty = 2;
      p.giftId = s.products[2]->id;
      p.giftQty = 1;
    }
    s.d.promotions[p.id] = p;
  }
  s.d.seq["KM"] = 5;
}

}  // namespace

// Fills d from the sizes given; equal sizes and seed repeat the same draws. Throws from
// addInvoices when size.moves can't hold the sale lines, at which point d is already partly
// filled.
void buildStore(DB& d, const SynthSize& size, uint64_t seed) {
  Rng r(seed);
  Shop s{r, d};
  d.version = 1;
  addSettings(s);
  addMasterData(s);
  addProducts(s, size.products);
  addCustomers(s, size.customers);
  addPromotions(s);
  addInvoices(s, size);
  // Done after the last receipt, when the running balances have become the closing stock. Services
  // have no stock map and are skipped.
  for (size_t i = 0; i < s.products.size(); ++i) {
    Product& p = *s.products[i];
    if (p.stock.isNull()) continue;
    for (size_t b = 0; b < 2; ++b) p.stock.make()[s.branchIds[b]] = s.stock[i][b];
  }
  // The log keeps its newest entries.
  std::stable_sort(s.audit.begin(), s.audit.end(),
                   [](const AuditEntry& a, const AuditEntry& b) { return a.time < b.time; });
  // Sorting came first because expense entries are dated up to an hour after the sale they were
  // generated with. A log shorter than size.audit is kept whole.
  size_t keep = std::min(s.audit.size(), size_t(size.audit));
  d.audit.make().assign(std::make_move_iterator(s.audit.end() - ptrdiff_t(keep)),
                        std::make_move_iterator(s.audit.end()));
  d.seq["SP"] = size.products;
  d.seq["KH"] = size.customers;
}

}  // namespace vorda::bench
