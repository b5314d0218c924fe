// The store's containers, made once for every file (see store/db.h).
#include "store/db.h"

namespace vorda {

// These definitions pair with the extern template lines in store/db.h. A container declared there
// but not made here can leave unresolved symbols at link time, so a new record type needs a line
// in both places.
template class json::TrackedMap<Branch>;
template class json::TrackedMap<User>;
template class json::TrackedMap<Category>;
template class json::TrackedMap<Product>;
template class json::TrackedMap<PriceBook>;
template class json::TrackedMap<CustomerGroup>;
template class json::TrackedMap<Customer>;
template class json::TrackedMap<Supplier>;
template class json::TrackedMap<DeliveryPartner>;
template class json::TrackedMap<Batch>;
template class json::TrackedMap<Serial>;
template class json::TrackedMap<Invoice>;
template class json::TrackedMap<Order>;
template class json::TrackedMap<Return>;
template class json::TrackedMap<Purchase>;
template class json::TrackedMap<PReturn>;
template class json::TrackedMap<Transfer>;
template class json::TrackedMap<StockTake>;
template class json::TrackedMap<CashEntry>;
template class json::TrackedMap<Promotion>;
// Serves lastPrices, whose values are bare numbers and not records.
template class json::TrackedMap<double>;
template class json::TrackedMap<Shift>;
template class json::TrackedMap<Voucher>;
template class json::TrackedMap<Repair>;
template class json::TrackedMap<POrder>;
template class json::TrackedMap<QRPay>;
// Sessions and attempts are held as StoreMap, a Nullable around the map; what is made here is the
// inner TrackedMap, as with the lists below and StoreList.
template class json::TrackedMap<Session>;
template class json::TrackedMap<Attempt>;
template class json::TrackedList<StockMove>;
template class json::TrackedList<BankTx>;
template class json::TrackedList<AuditEntry>;
template class json::TrackedList<PairKey>;

}  // namespace vorda
