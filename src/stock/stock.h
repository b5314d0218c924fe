#pragma once
// Stock levels, cost and the stock-move ledger; posting of document lines
// with their batches and serials. Every function here runs under the global
// lock, held by the caller across the whole document.
#include <string>
#include <vector>

#include "json/time.h"
#include "store/db.h"

namespace vorda {

// One stock-bearing product and the quantity of it, in its base units, that
// a document quantity moves.
struct Target {
  Product* p = nullptr;  // the stored product
  double qty = 0;
};
// The same for reading.
struct SeenTarget {
  const Product* p = nullptr;
  double qty = 0;
};

// Products that bear no stock of their own (aliases, combos, services) map
// onto those that do. A combo can reach itself again through an alias of it
// (combo → alias → the same combo); such a part leads back into its own
// chain and is treated as bearing no stock: it adds no target, counts as 0 in
// stockOf (so the combo reads 0) and costs nothing in costOf.

// The stock-bearing products a quantity of product moves, in component order;
// marked changed (store/db.h). stockTargetsSeen gives the same for reading.
std::vector<Target> stockTargets(const Product& product, double qty);
std::vector<SeenTarget> stockTargetsSeen(const Product& product, double qty);
// The quantity a branch holds (branchId empty: the whole shop). A combo holds
// as many whole units as its scarcest component allows, never below 0.
double stockOf(const Product& product, const std::string& branchId);
// Unit cost per base unit.
double costOf(const Product& product);
// The only writer of product stock and of the ledger: adds delta to the
// branch (three decimals) and appends the move. Never refuses.
void moveStock(Product& product, const std::string& branchId, const std::string& type, const std::string& refCode,
               const std::string& partner, double delta, double cost, const Time& time);
// The base of an alias, else the identifier itself.
std::string stockProductID(const std::string& productId);

// The base units one unit of a product may stand for (a unit conversion's
// rate, a document line's rate, a combo part's quantity per combo):
// quantities are kept to three decimals, so a unit of less than a thousandth
// of the base unit could not be counted, and a price divided by a rate near
// zero (a purchase's cost per base unit) would be no amount at all.
inline constexpr double kMinRate = 0.001;
inline constexpr double kMaxRate = 1e6;
bool saneRate(double rate);
// The rate of a line as a screen sent it: none, or one of 0 or below, is 1
// (the line is in the base unit); a positive rate outside kMinRate..kMaxRate
// is refused (ApiErr "Quy đổi đơn vị không hợp lệ: " + the line's name).
double sentRate(double rate, const std::string& name);

// The sum of the lines' amounts; refused (finiteAmount) when the store could
// not keep it.
double amountOf(const std::vector<Line>& lines);

// Refuses (ApiErr) lines that cannot be served from the branch: unknown
// products, quantities, serials, and shortages unless negative stock is
// allowed. Changes nothing.
void checkOut(const std::vector<Line>& lines, const std::string& branchId);
// Posts one outgoing line: sets its cost, moves its targets out of the
// branch and records the batches taken in its allocs.
void applyOut(Line& line, const std::string& branchId, const std::string& type, const std::string& refCode,
              const std::string& partner, const Time& time);
// Posts one incoming line: moves its targets into the branch, adds batches or
// gives back what the line took, and on purchases averages the cost.
void applyIn(Line& line, const std::string& branchId, const std::string& type, const std::string& refCode,
             const std::string& partner, double unitCost, const Time& time, bool isPurchase);

// Takes qty from the product's batches in the branch: the preferred code
// first, then the earliest expiry (undated last). What no batch covers is
// left unallocated.
std::vector<BatchAlloc> takeBatches(const std::string& productId, const std::string& branchId,
                                    const std::string& code, double qty);
// Tops up the batch with the same product, branch, code and expiry, or
// makes one. Neither code nor expiry: the code "KHÔNG LÔ".
void addBatch(const std::string& productId, const std::string& branchId, const std::string& code,
              const std::string& expiry, double qty);
// Gives qty back to the batches of allocs, in order, each at most what it
// gave. Goods coming back into branchId: an allocation whose batch lies in
// another branch tops up (or makes) the batch of the same code and expiry in
// branchId instead, so a branch's batches follow its own stock. Allocations
// whose batch no longer exists are passed over.
void returnBatches(const std::vector<BatchAlloc>& allocs, double qty, const std::string& branchId);

// The serial record with exactly that (trimmed) number, of the product or
// of the alias's base; productId empty: of any product. Null when none.
// Marked changed (store/db.h); serialSeen is the same for reading.
Serial* findSerial(const std::string& productId, const std::string& text);
const Serial* serialSeen(const std::string& productId, const std::string& text);

}  // namespace vorda
