#pragma once
// The two-part money of a sale: the company part (VAT lines with their VAT,
// meant for the company's bank account) and the cash part (the other lines
// plus the delivery fee). The invoice reductions are shared between the
// parts in proportion to their goods; bank and card settle the company part
// first, cash the cash part first. Arithmetic only: nothing here reads or
// changes the store, and an amount too large to keep is refused
// (finiteAmount).
#include <array>
#include <vector>

#include "store/db.h"

namespace vorda {

// The goods money of each part.
struct GoodsParts {
  double company = 0;  // amount + VAT of the VAT lines
  double cash = 0;     // amount of the other lines
  double total() const { return company + cash; }
};
GoodsParts goodsParts(const std::vector<Line>& lines);

// The parts once the reductions are shared and the delivery fee has joined
// the cash part, in whole đồng.
struct MoneySplit {
  double companyShare = 0;  // the company part's share of the reductions
  double companyTotal = 0;
  double cashTotal = 0;
  double total = 0;  // companyTotal + cashTotal
};
// Reductions no larger than the goods (the caller refuses larger ones).
MoneySplit splitMoney(const GoodsParts& goods, double reductions, double deliveryFee);

// What the customer pays, as sent, and a deposit already taken.
struct Payments {
  double cash = 0;
  double bank = 0;
  double card = 0;
  double deposit = 0;        // of the order and/or the repair ticket
  bool bankDeposit = false;  // the deposit came by bank transfer, else cash
};

// The payments set against the parts.
struct Settlement {
  double change = 0;
  double paid = 0;           // everything counted as paid, less the change
  double bankToCompany = 0;  // bank, card and bank deposit that settle the company part
  double cashToCash = 0;     // cash (and cash deposit) that settles the cash part
  double remainCompany = 0;
  double remainCash = 0;
  double remain() const { return remainCompany + remainCash; }
};
// Refuses (ApiErr) negative payments, a deposit above the total, bank and
// card above what is due, and change that no cash of this sale can give.
Settlement settle(const MoneySplit& money, const Payments& pay);

// One automatic receipt of a sale: what one method brought to one part.
struct SaleReceipt {
  const char* method;  // "bank", "card" or "cash"
  const char* part;    // "company" or "cash"
  double amount;       // unrounded; nothing is filed for 0.5 đồng or less
};
// The six receipts of a sale in filing order. The deposit brings none: it was
// filed when it was taken, and counts as the money that settles a part last.
std::array<SaleReceipt, 6> saleReceipts(const Payments& pay, const Settlement& s);

}  // namespace vorda
