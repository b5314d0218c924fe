#pragma once
// The named reports of GET /api/report/{name} and GET /api/endofday: the
// sales side (end of day, sales by day, month or hour, per product,
// customer and staff member), profit and loss, the household-business tax
// books, and the supplier, stock and debt reports. Each reads the store
// only, under the global lock, and finds the documents of its period
// through the time orders kept beside the store (eachInPeriod), so that a
// short period costs little however large the store.
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "json/json.h"
#include "server/query.h"
#include "store/db.h"
#include "store/lookup.h"

namespace vorda {

// Calls f for each document of items (invoices, returns, purchases,
// purchase returns, cash entries, stock takes) whose time falls on a day of
// the period, in its branch when one is set, in no set order. The caller
// decides on the status.
template <class T, class F>
void eachInPeriod(const IdMap<T>& items, const Period& q, F&& f) {
  eachTimedWithin(items, &T::time, q.earliest(), q.latest(), [&](const T& doc) {
    if (q.ok(doc.time, doc.branchId)) f(doc);
  });
}

// ---- End of day and the sales reports ----

// What the invoices of the period came to.
struct DaySummary {
  int64_t count = 0;
  double total = 0;
  double cash = 0;  // never filled: takings per method are in thu and chi
  double bank = 0;
  double card = 0;
  double debt = 0;      // total − paid
  double discount = 0;  // discount + points value
  double vat = 0;
  double company = 0;
  double cashPart = 0;
};
JSON_FIELDS(DaySummary, JF(count), JF(total), JF(cash), JF(bank), JF(card), JF(debt), JF(discount), JF(vat),
            JF(company), JF(cashPart))

// Goods sold: one row per product, unit and name of the lines.
struct SoldGoods {
  std::string code;
  std::string name;
  std::string unit;
  double qty = 0;     // in the line's own unit
  double amount = 0;  // with VAT
};
JSON_FIELDS(SoldGoods, JF(code), JF(name), JF(unit), JF(qty), JF(amount))

// Built as an object of named values: keys in byte order.
struct EndOfDay {
  std::map<std::string, double> byCategory;  // "Thu: " or "Chi: " + category
  double cashIn = 0;
  double cashOut = 0;
  std::map<std::string, double> chi;  // payments by method
  std::vector<const Invoice*> invoices;  // oldest first
  std::vector<SoldGoods> products;       // largest amount first
  double returnTotal = 0;
  std::vector<const Return*> returns;
  DaySummary summary;
  std::map<std::string, double> thu;  // receipts by method
};
JSON_SORTED_FIELDS(EndOfDay, JF(byCategory), JF(cashIn), JF(cashOut), JF(chi), JF(invoices), JF(products),
                   JF(returnTotal), JF(returns), JF(summary), JF(thu))

// One day, month or hour of the sales report.
struct SalesRow {
  std::string key;
  int64_t count = 0;
  double revenue = 0;   // subtotals
  double discount = 0;  // discount + points value
  double returns = 0;
  double net = 0;
  double cost = 0;
  double profit = 0;
};
JSON_FIELDS(SalesRow, JF(key), JF(count), JF(revenue), JF(discount), JF(returns), JF(net), JF(cost), JF(profit))

struct ProductSales {
  std::string id;
  std::string code;
  std::string name;
  std::string unit;
  double qty = 0;  // base units
  double revenue = 0;
  double retQty = 0;
  double retValue = 0;
  double cost = 0;
  double profit = 0;
  double margin = 0;  // percent, one decimal
};
JSON_FIELDS(ProductSales, JF(id), JF(code), JF(name), JF(unit), JF(qty), JF(revenue), JF(retQty), JF(retValue),
            JF(cost), JF(profit), JF(margin))

struct CustomerSales {
  std::string id;  // empty: walk-in sales
  std::string code;
  std::string name;
  std::string phone;
  int64_t count = 0;
  double revenue = 0;
  double returns = 0;
  double profit = 0;
  double debt = 0;  // both parts, now
};
JSON_FIELDS(CustomerSales, JF(id), JF(code), JF(name), JF(phone), JF(count), JF(revenue), JF(returns), JF(profit),
            JF(debt))

struct StaffSales {
  std::string name;  // the seller's name on the documents
  int64_t count = 0;
  double revenue = 0;
  double returns = 0;
  double profit = 0;
};
JSON_FIELDS(StaffSales, JF(name), JF(count), JF(revenue), JF(returns), JF(profit))

// supplierTransfers false: money paid to or received from suppliers other
// than in cash (what the till never saw) is left out of the money figures.
EndOfDay reportEndOfDay(const Period& q, bool supplierTransfers = true);
// group: "hour", "month", anything else by day.
std::vector<SalesRow> reportSales(const Period& q, const std::string& group);
std::vector<ProductSales> reportProducts(const Period& q);
std::vector<CustomerSales> reportCustomers(const Period& q);
std::vector<StaffSales> reportStaff(const Period& q);

// ---- Profit and loss ----

// Built as an object of named values: keys in byte order.
struct ProfitAndLoss {
  double cogs = 0;
  double deliveryFee = 0;
  double discount = 0;
  double gross = 0;
  double grossProfit = 0;
  double net = 0;
  double netProfit = 0;
  std::map<std::string, double> otherIn;  // business receipts by category
  double otherInTotal = 0;
  std::map<std::string, double> otherOut;  // business payments by category
  double otherOutTotal = 0;
  double returns = 0;
  double shipCost = 0;
  double stockLoss = 0;
  double vat = 0;
};
JSON_SORTED_FIELDS(ProfitAndLoss, JF(cogs), JF(deliveryFee), JF(discount), JF(gross), JF(grossProfit), JF(net),
                   JF(netProfit), JF(otherIn), JF(otherInTotal), JF(otherOut), JF(otherOutTotal), JF(returns),
                   JF(shipCost), JF(stockLoss), JF(vat))

ProfitAndLoss reportPnL(const Period& q);

// ---- Supplier, stock and debt reports ----

struct SupplierPurchases {
  std::string id;
  std::string code;
  std::string name;
  int64_t count = 0;
  double total = 0;
  double returned = 0;
  double debt = 0;  // now
};
JSON_FIELDS(SupplierPurchases, JF(id), JF(code), JF(name), JF(count), JF(total), JF(returned), JF(debt))

// One normal product's stock over the period.
struct StockRow {
  std::string id;
  std::string code;
  std::string name;
  std::string unit;
  double open = 0;
  double in = 0;
  double out = 0;
  double close = 0;
  double cost = 0;
  double value = 0;
  std::string category;
};
JSON_FIELDS(StockRow, JF(id), JF(code), JF(name), JF(unit), JF(open), JF(in), JF(out), JF(close), JF(cost),
            JF(value), JF(category))

struct DebtRow {
  std::string id;
  std::string code;
  std::string name;
  std::string phone;
  bool dealer = false;
  double company = 0;
  double cash = 0;
  double total = 0;
  double overdue = 0;
  int64_t creditDays = 0;
  double limit = 0;
};
JSON_FIELDS(DebtRow, JF(id), JF(code), JF(name), JF(phone), JF(dealer), JF(company), JF(cash), JF(total),
            JF(overdue), JF(creditDays), JF(limit))

struct Debts {
  std::vector<DebtRow> customers;
  std::vector<DebtRow> suppliers;
};
JSON_SORTED_FIELDS(Debts, JF(customers), JF(suppliers))

std::vector<SupplierPurchases> reportSuppliers(const Period& q);
std::vector<StockRow> reportStock(const Period& q);
// As of today; no period, no branch.
Debts reportDebts();

// ---- Household-business tax books ----

// One day of the daily revenue book.
struct TaxDay {
  std::string date;
  std::string from;  // the smallest document code of the day
  std::string to;    // the largest
  int64_t count = 0;  // invoices
  double goods = 0;
  double service = 0;
  double total = 0;
  std::string desc;
  std::vector<std::string> codes;  // the day's documents; not written
};
JSON_FIELDS(TaxDay, JF(date), JF(from), JF(to), JF(count), JF(goods), JF(service), JF(total), JF(desc))

// One entry of the cash-and-bank book.
struct CashBookRow {
  Time time;
  std::string code;
  std::string desc;
  double in = 0;
  double out = 0;
  double bal = 0;
  std::string method;  // "cash" or "bank"
};
JSON_FIELDS(CashBookRow, JF(time), JF(code), JF(desc), JF(in), JF(out), JF(bal), JF(method))

// Built as an object of named values: keys in byte order. The keys of one
// book only are left out of the others.
struct TaxBooks {
  std::optional<std::vector<CashBookRow>> bank;  // s2e
  std::string book;
  std::optional<std::vector<CashBookRow>> cash;  // s2e
  std::optional<double> cogs;                    // s2c
  double goods = 0;
  std::optional<std::vector<StockRow>> items;  // s2d
  std::optional<std::map<std::string, double>> open;  // s2e: balances before the period
  std::optional<double> other;                        // s2c
  std::optional<std::map<std::string, double>> otherCats;  // s2c
  double pit = 0;
  double pitGoods = 0;
  double pitService = 0;
  std::optional<double> profit;  // s2c
  std::vector<TaxDay> rows;
  double service = 0;
  std::optional<double> ship;  // s2c
  double total = 0;
  double vat = 0;
  double vatGoods = 0;
  double vatService = 0;
};
JSON_SORTED_FIELDS(TaxBooks, JF(bank, json::omitEmpty), JF(book), JF(cash, json::omitEmpty),
                   JF(cogs, json::omitEmpty), JF(goods), JF(items, json::omitEmpty), JF(open, json::omitEmpty),
                   JF(other, json::omitEmpty), JF(otherCats, json::omitEmpty), JF(pit), JF(pitGoods),
                   JF(pitService), JF(profit, json::omitEmpty), JF(rows), JF(service), JF(ship, json::omitEmpty),
                   JF(total), JF(vat), JF(vatGoods), JF(vatService))

// book: "s1a", "s2a", "s2b" (the common keys), "s2c", "s2d" or "s2e".
TaxBooks reportHKD(const Period& q, const std::string& book);

}  // namespace vorda
