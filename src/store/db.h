#pragma once
// The whole shop in one record and the process-wide values fixed at
// start-up. The global lock that guards it is in store/lock.h.
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

#include "json/json.h"
#include "json/kept.h"
#include "json/tracked.h"
#include "store/rec_accounts.h"
#include "store/rec_catalog.h"
#include "store/rec_purchase.h"
#include "store/rec_sales.h"
#include "store/rec_stock.h"
#include "store/lock.h"
#include "store/settings.h"

namespace vorda {

// The store's maps and lists keep their encoding between saves
// (json/tracked.h): they are used as std::map and std::vector are, but
// every non-const access marks what it reaches as changed, so code that
// only reads goes through cdb() (or another const path) to the store.
template <class T>
using IdMap = TrackedMap<T>;
template <class T>
using StoreList = Nullable<TrackedList<T>>;
template <class T>
using StoreMap = Nullable<TrackedMap<T>>;

// The store's containers are made once, in store/db.cpp: their encoders
// (every record's whole JSON codec, through their virtual members) would
// otherwise be compiled again in every file that includes this one.
extern template class json::TrackedMap<Branch>;
extern template class json::TrackedMap<User>;
extern template class json::TrackedMap<Category>;
extern template class json::TrackedMap<Product>;
extern template class json::TrackedMap<PriceBook>;
extern template class json::TrackedMap<CustomerGroup>;
extern template class json::TrackedMap<Customer>;
extern template class json::TrackedMap<Supplier>;
extern template class json::TrackedMap<DeliveryPartner>;
extern template class json::TrackedMap<Batch>;
extern template class json::TrackedMap<Serial>;
extern template class json::TrackedMap<Invoice>;
extern template class json::TrackedMap<Order>;
extern template class json::TrackedMap<Return>;
extern template class json::TrackedMap<Purchase>;
extern template class json::TrackedMap<PReturn>;
extern template class json::TrackedMap<Transfer>;
extern template class json::TrackedMap<StockTake>;
extern template class json::TrackedMap<CashEntry>;
extern template class json::TrackedMap<Promotion>;
extern template class json::TrackedMap<double>;
extern template class json::TrackedMap<Shift>;
extern template class json::TrackedMap<Voucher>;
extern template class json::TrackedMap<Repair>;
extern template class json::TrackedMap<POrder>;
extern template class json::TrackedMap<QRPay>;
extern template class json::TrackedMap<Session>;
extern template class json::TrackedMap<Attempt>;
extern template class json::TrackedList<StockMove>;
extern template class json::TrackedList<BankTx>;
extern template class json::TrackedList<AuditEntry>;
extern template class json::TrackedList<PairKey>;

// The records of one map in time order (store/lookup.h): each record's id
// and time, oldest first, records of equal time in reverse store order (so
// that walking from the end gives the newest first, ties in store order).
// Entries of records since removed or changed may linger; readers check.
struct TimeOrder {
  size_t seen = size_t(-1);  // size of the map it was built or kept for
  std::vector<std::pair<Time, std::string>> entries;
};

// Lookups over large maps of a store, so that a sale need not walk them
// whole (functions in store/lookup.h). Not saved: every store builds its own
// on first use.
struct Lookups {
  static constexpr size_t kUnbuilt = size_t(-1);
  size_t invoicesSeen = kUnbuilt;  // size of the invoice map they were built or kept for
  std::unordered_map<std::string, std::string> invoiceByCode;  // code → id
  std::unordered_map<std::string, std::vector<std::string>> invoicesByCustomer;  // ids in store order
  size_t serialsSeen = kUnbuilt;
  std::unordered_map<std::string, std::vector<std::string>> serialsByNumber;  // ids in store order
  std::unordered_map<std::string, std::vector<std::string>> serialsByProduct;  // ids in store order
  // Per stock move, the latest Unix second of the moves up to it: the moves
  // are appended in about time order, and this tells exactly where a
  // period can begin. Kept for the moves seen so far, extended as they grow.
  std::vector<int64_t> movesLatest;
  // Per product (its stock id), the positions of its stock moves, oldest
  // first; kept for the first movesIndexed moves, extended as they grow.
  size_t movesIndexed = 0;
  std::unordered_map<std::string, std::vector<size_t>> movesByProduct;
  // Records by a value of theirs, kept in step through the maps' marks.
  json::KeptIndex aliasesByBase;    // alias products by the product they stand for
  json::KeptIndex invoicesByShift;  // invoices by the shift they were sold in
  json::KeptIndex cashByShift;      // cash entries by the shift they were filed to
  json::KeptIndex invoicesOwing;    // under "": done invoices of a customer with a remainder
  json::KeptIndex purchasesBySupplier;  // purchases by their supplier
  // Per supplier, what its done purchases still owe, summed in store order;
  // absent for a supplier whose purchases changed since (summed again when
  // asked for). Cleared whenever purchasesBySupplier is made afresh.
  std::unordered_map<std::string, double> supplierOpen;
  std::unordered_map<const void*, TimeOrder> timeOrders;  // by the map they order
  // The product list's order: newest first, equal times the greater code
  // first.
  struct ProductListKey {
    Time created;
    std::string code;
    bool operator==(const ProductListKey&) const = default;
  };
  struct ProductListBefore {
    bool operator()(const ProductListKey& a, const ProductListKey& b) const {
      if (a.created != b.created) return a.created > b.created;
      return a.code > b.code;
    }
  };
  // The product list by view (branch, costs shown or not), made as the
  // products and categories were at their marks (epoch and clock), its rows
  // kept between requests.
  struct ProductListView {
    json::OrderedRows<ProductListKey, ProductListBefore> rows;
    bool made = false;
    std::string view;
    uint64_t productsEpoch = 0, productsClock = 0;
    uint64_t categoriesEpoch = 0, categoriesClock = 0;
  };
  std::vector<ProductListView> productList;
  // The customer list, newest first: its rows kept between requests and made
  // again for the customers whose invoices or returns changed (found through
  // indexes of those by customer), all of them when the tiers changed.
  struct NewestFirst {
    bool operator()(const Time& a, const Time& b) const { return a > b; }
  };
  struct CustomerListView {
    json::OrderedRows<Time, NewestFirst> rows;
    json::KeptIndex invoices, returns;
    std::optional<std::string> tiers;  // the tiers the rows were made with, encoded
  };
  CustomerListView customerList;
  // The lists of the record routes, by the map they list: rows kept
  // between requests, the reply shared by every reader until they change.
  std::unordered_map<const void*, json::KeptRows> lists;
};

struct DB {
  int64_t version = 0;
  std::map<std::string, int64_t> seq;  // last number per document-code prefix
  Settings settings;
  IdMap<Branch> branches;
  IdMap<User> users;
  IdMap<Category> categories;
  IdMap<Product> products;
  IdMap<PriceBook> priceBooks;
  IdMap<CustomerGroup> customerGroups;
  IdMap<Customer> customers;
  IdMap<Supplier> suppliers;
  IdMap<DeliveryPartner> deliveryPartners;
  IdMap<Batch> batches;
  IdMap<Serial> serials;
  IdMap<Invoice> invoices;
  IdMap<Order> orders;
  IdMap<Return> returns;
  IdMap<Purchase> purchases;
  IdMap<PReturn> pReturns;
  IdMap<Transfer> transfers;
  IdMap<StockTake> stockTakes;
  IdMap<CashEntry> cash;
  IdMap<Promotion> promotions;
  StoreList<StockMove> moves;  // oldest first
  IdMap<double> lastPrices;    // "customer|product|unit" → price
  IdMap<Shift> shifts;
  IdMap<Voucher> vouchers;
  IdMap<Repair> repairs;
  IdMap<POrder> pOrders;
  IdMap<QRPay> qrs;  // keyed by QR code
  StoreList<BankTx> bankTxs;  // oldest first
  StoreList<AuditEntry> audit;  // oldest first
  RemoteCfg remote;
  StoreList<PairKey> pairKeys;  // oldest first
  StoreMap<Session> sessions;   // keyed by the hash of the token
  StoreMap<Attempt> attempts;   // keyed by user id + "\n" + attempt key

  // Not part of the store's data: kept up to date also by code that only
  // reads the store.
  mutable Lookups lookups;
};
JSON_FIELDS(DB, JF(version), JF(seq), JF(settings), JF(branches), JF(users), JF(categories), JF(products),
            JF(priceBooks), JF(customerGroups), JF(customers), JF(suppliers), JF(deliveryPartners), JF(batches),
            JF(serials), JF(invoices), JF(orders), JF(returns), JF(purchases), JF(pReturns), JF(transfers),
            JF(stockTakes), JF(cash), JF(promotions), JF(moves), JF(lastPrices), JF(shifts), JF(vouchers),
            JF(repairs), JF(pOrders), JF(qrs), JF(bankTxs), JF(audit), JF(remote), JF(pairKeys), JF(sessions),
            JF(attempts))

// The store: empty until the server part has loaded it. Read and changed
// only under gLock (or before serving starts).
inline std::unique_ptr<DB> gStore;

namespace detail {
// The store the recorder follows (store/recorder.h), as db() checks it.
inline const DB* gFollowed = nullptr;
// db() was asked for since the recorder last took the store's changes: a
// small field may have changed.
inline bool gStoreAsked = false;
// The recorder follows gStore.
void followStore();
// Checking mode: db() asked for while this thread holds gLock only
// shared ends the process with a message.
void askedWhileReading(const char* caller);
}  // namespace detail

inline bool storeLoaded() { return gStore != nullptr; }
// The store for any use: non-const access to its maps and lists marks what
// it reaches for the next save to encode again, and for the recorder. Not
// while the lock is held only shared (checked in checking mode): readers
// take cdb().
inline DB& db(const char* caller = __builtin_FUNCTION()) {
  if (gLock.heldSharedHere()) [[unlikely]]
    detail::askedWhileReading(caller);
  DB& d = *gStore;
  if (&d != detail::gFollowed || !d.branches.observer()) [[unlikely]]
    detail::followStore();
  detail::gStoreAsked = true;
  return d;
}
// The store for reading: marks nothing.
inline const DB& cdb() { return *gStore; }

// Process-wide values fixed at start-up.
inline constexpr const char* kVersion = "2.3.1";
std::string dataDir();
void setDataDir(std::string dir);
int webPort();
void setWebPort(int port);
// The address the web port listens on: "0.0.0.0" (every interface, the
// default) or the one address VORDA_LISTEN_ADDR names.
std::string listenAddr();
void setListenAddr(std::string addr);
// The LAN addresses at which other machines reach this server: those of
// localIPs() (platform) the web port listens on, so that nothing shown to
// the shop points at an address that does not answer. The machine's
// addresses are asked for again after three seconds at most.
std::vector<std::string> servedIPs();
// The same over given addresses: every one of ips when listening on every
// interface ("0.0.0.0", "::" or empty), else only the listened one.
std::vector<std::string> servedOf(const std::vector<std::string>& ips, const std::string& listen);

}  // namespace vorda
