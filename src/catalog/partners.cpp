/*
 * Builds the customer and supplier lists and the detail page of one partner, with debts and totals
 * worked out from the stored documents. Customer rows are made in two ways, all at once in
 * customerRows or one by one in keptCustomerRow for the kept list; both end in customerRow, and a
 * change to what counts as a sale has to be made in both. The kept rows and their indexes live in
 * the store's lookups and are brought up to date under gFillLock. Supplier rows are summed anew on
 * each call.
 */
#include "catalog/partners.h"

#include <algorithm>
#include <deque>
#include <optional>
#include <set>
#include <unordered_map>

#include "purchase/debt.h"
#include "sales/debt.h"
#include "sales/tiers.h"
#include "server/generic.h"
#include "store/costs.h"
#include "store/lookup.h"

namespace vorda {

namespace {

// A customer's list row from its figures.
CustomerRow customerRow(const Customer& c, const CustomerDebt& debt, double totalSale, std::string lastBuy) {
  CustomerRow r;
  // Copies just the Customer part of the row; the figures below are the row's own fields. The tier
  // follows from sales less returns, so a return can lower it.
  static_cast<Customer&>(r) = c;
  r.debtCompany = debt.company;
  r.debtCash = debt.cash;
  r.debt = debt.company + debt.cash;
  r.totalSale = totalSale;
  r.lastBuy = std::move(lastBuy);
  if (const Tier* t = tierOf(r.totalSale)) r.tier = t->name;
  return r;
}

// The row of one customer, from its own invoices and from its returns as
// the index returns finds them: summed in store order, as customerRows sums
// them, so both give the same figures to the last bit.
CustomerRow keptCustomerRow(const Customer& c, const json::KeptIndex& returns) {
  // Done invoices of 300 and 200 with a done return of 50 give 450. The last purchase day comes
  // from done invoices alone; comparing days as text relies on dateText sorting in date order.
  double spend = 0;
  std::string last;
  for (const Invoice* inv : invoicesOf(c.id)) {
    if (inv->status != Invoice::kDone) continue;
    spend += inv->total;
    std::string day = inv->time.dateText();
    if (day > last) last = std::move(day);
  }
  // The index must have been synced with the store before this: at() throws for an id that is no
  // longer there.
  if (const std::set<std::string>* ids = returns.find(c.id))
    for (const std::string& id : *ids)
      if (const Return& r = cdb().returns.at(id); r.status == Return::kDone) spend -= r.total;
  return customerRow(c, customerDebt(c), spend, std::move(last));
}

// GET /api/customers-list is asked for again after nearly every sale (the
// POS drops its copy): each customer's row is kept between requests and
// made again only when the customer changed, or one of its invoices or
// returns did (told by indexes of those by customer), every row when the
// tiers changed or that cannot be told.
json::EncodedParts customerListJSON() {
  const DB& d = cdb();
  FillGuard fill(gFillLock);
  Lookups::CustomerListView& v = d.lookups.customerList;
  std::vector<std::string> touched;
  auto note = [&](const std::string& customerId) { touched.push_back(customerId); };
  // Documents without a customer belong to no row, so they get no key in the index.
  auto ofCustomer = [](const auto& doc) {
    return doc.customerId.empty() ? std::nullopt : std::optional<std::string>(doc.customerId);
  };
  // Each sync runs as its own statement. Joined by && in one expression, a false result from the
  // first would skip the second, and the rows below would read an index of returns that is out of
  // date.
  const bool invoicesTold = v.invoices.sync(d.invoices, ofCustomer, note);
  const bool returnsTold = v.returns.sync(d.returns, ofCustomer, note);
  // The tiers are compared as encoded text, since a renamed or moved tier changes rows without
  // touching a customer or a document.
  std::string tiers = json::encode(d.settings.tiers);
  const bool all = !invoicesTold || !returnsTold || v.tiers != tiers;
  v.tiers = std::move(tiers);
  // A customer with three changed invoices may be noted three times; unique drops only equal
  // neighbours, hence the sort first.
  std::sort(touched.begin(), touched.end());
  touched.erase(std::unique(touched.begin(), touched.end()), touched.end());
  return v.rows.list(
      d.customers, [&](const Customer& c) { return json::encode(keptCustomerRow(c, v.returns), 512); },
      [](const Customer&) { return false; }, [](const Customer& c) { return c.created; }, all, touched);
}

}  // namespace

std::vector<CustomerRow> customerRows() {
  const DB& d = cdb();
  struct Sales {
    double total = 0;
    std::string last;
  };
  // One pass over the invoices gathers the sums for all customers, instead of a search per
  // customer.
  std::unordered_map<std::string, Sales> sales;
  for (const auto& [id, inv] : d.invoices) {
    if (inv.status != Invoice::kDone || inv.customerId.empty()) continue;
    Sales& s = sales[inv.customerId];
    s.total += inv.total;
    std::string day = inv.time.dateText();
    if (day > s.last) s.last = std::move(day);
  }
  // A customer with returns but no done invoice gets an entry here too, so its total can be
  // negative.
  for (const auto& [id, ret] : d.returns)
    if (ret.status == Return::kDone && !ret.customerId.empty()) sales[ret.customerId].total -= ret.total;

  auto debts = customerDebts();
  std::vector<CustomerRow> rows;
  rows.reserve(d.customers.size());
  // The customers drive the loop, so sums under an id that no customer has are left out.
  for (const auto& [id, c] : d.customers) {
    auto it = sales.find(id);
    rows.push_back(it == sales.end() ? customerRow(c, debts[id], 0, "")
                                     : customerRow(c, debts[id], it->second.total, it->second.last));
  }
  std::sort(rows.begin(), rows.end(), [](const CustomerRow& a, const CustomerRow& b) { return a.created > b.created; });
  return rows;
}

std::vector<SupplierRow> supplierRows() {
  const DB& d = cdb();
  // Only done purchases count; a supplier without one keeps the row's default total.
  std::unordered_map<std::string, double> bought;
  for (const auto& [id, p] : d.purchases)
    if (p.status == Purchase::kDone && !p.supplierId.empty()) bought[p.supplierId] += p.total;
  auto debts = supplierDebts();
  std::vector<SupplierRow> rows;
  rows.reserve(d.suppliers.size());
  for (const auto& [id, s] : d.suppliers) {
    SupplierRow r;
    static_cast<Supplier&>(r) = s;
    r.debt = debts[id];
    if (auto it = bought.find(id); it != bought.end()) r.totalPurchase = it->second;
    rows.push_back(std::move(r));
  }
  std::sort(rows.begin(), rows.end(), [](const SupplierRow& a, const SupplierRow& b) { return a.created > b.created; });
  return rows;
}

Reply handleCustomerList(Request&, Response&, User&) { return sharedReply(customerListJSON()); }

Reply handleSupplierList(Request&, Response&, User&) { return replyJSON(supplierRows()); }

Reply handleCustomerDetail(Request& req, Response&, User& u) {
  const DB& d = cdb();
  const Customer& c = pathRecord(d.customers, req, "Không tìm thấy khách hàng");
  CustomerDetail out;
  out.customer = &c;
  out.invoices = invoicesOf(c.id);
  // Newest first, invoices of every status included. The returns below stay in store order.
  std::sort(out.invoices.begin(), out.invoices.end(),
            [](const Invoice* a, const Invoice* b) { return a->time > b->time; });
  for (const auto& [id, ret] : d.returns)
    if (ret.customerId == c.id) out.returns.push_back(&ret);
  // The period from the query limits the ledger alone, not the invoices and returns listed beside
  // it.
  out.ledger = customerLedger(c, req.query("from"), req.query("to"));
  // These deques are handed to seenBy with the pointer lists and must outlive replyJSON, as out
  // may point into them. A deque growing at its end leaves its elements in place, so pointers to
  // them stay valid.
  std::deque<Invoice> invoices;
  std::deque<Return> returns;
  seenBy(u, out.invoices, invoices);
  seenBy(u, out.returns, returns);
  return replyJSON(out);
}

Reply handleSupplierDetail(Request& req, Response&, User& u) {
  const DB& d = cdb();
  const Supplier& s = pathRecord(d.suppliers, req, "Không tìm thấy nhà cung cấp");
  SupplierDetail out;
  out.supplier = &s;
  // Finds the supplier's purchases by going through them all, whatever their status.
  for (const auto& [id, p] : d.purchases)
    if (p.supplierId == s.id) out.purchases.push_back(&p);
  std::sort(out.purchases.begin(), out.purchases.end(),
            [](const Purchase* a, const Purchase* b) { return a->time > b->time; });
  out.ledger = supplierLedger(s);
  std::deque<Purchase> purchases;
  seenBy(u, out.purchases, purchases);
  return replyJSON(out);
}

}  // namespace vorda
