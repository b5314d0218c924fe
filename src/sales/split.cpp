/*
 * Works out how a sale's money divides into its two parts and how the payments settle them. The
 * functions form a chain: goodsParts feeds splitMoney, settle sets the payments against that
 * result, and saleReceipts needs the same payments together with the settlement.
 */
#include "sales/split.h"

#include <algorithm>

#include "store/access.h"
#include "store/helpers.h"

namespace vorda {

GoodsParts goodsParts(const std::vector<Line>& lines) {
  GoodsParts g;
  for (const Line& l : lines) {
    if (l.vat)
      g.company = finiteAmount(g.company + l.amount + l.vatAmount);
    else
      g.cash = finiteAmount(g.cash + l.amount);
  }
  // Each part may pass alone while their sum is too large; the call is made for its refusal, so
  // its result is dropped.
  finiteAmount(g.total());
  return g;
}

MoneySplit splitMoney(const GoodsParts& goods, double reductions, double deliveryFee) {
  MoneySplit m;
  const double all = goods.total();
  // Goods of 300000 company and 100000 cash with 40000 off give a share of 30000. The cash part
  // takes the remaining 10000 by subtraction, so rounding loses nothing. Without goods the share
  // is 0, which avoids dividing by zero.
  m.companyShare = all > 0 ? finiteAmount(round(reductions * goods.company / all)) : 0;
  m.companyTotal = round(goods.company - m.companyShare);
  m.cashTotal = finiteAmount(round(goods.cash - (reductions - m.companyShare) + deliveryFee));
  m.total = finiteAmount(m.companyTotal + m.cashTotal);
  return m;
}

Settlement settle(const MoneySplit& money, const Payments& pay) {
  if (pay.cash < 0 || pay.bank < 0 || pay.card < 0) throw fail("Số tiền thanh toán không được âm");
  Settlement s;
  double bank = finiteAmount(pay.card + pay.bank + (pay.bankDeposit ? pay.deposit : 0));
  double cash = finiteAmount(pay.cash + (pay.bankDeposit ? 0 : pay.deposit));
  // Change is handed out of the drawer: a deposit above the total would pay
  // it back from cash this sale never took in.
  if (pay.deposit > money.total) throw fail("Tiền cọc lớn hơn giá trị hóa đơn");
  if (bank > money.total + 0.5) throw fail("Tiền chuyển khoản/thẻ lớn hơn số tiền cần trả");
  if (cash + bank > money.total) {
    s.change = finiteAmount(round(cash + bank - money.total));
    cash -= s.change;
    if (cash < 0) throw fail("Tiền cọc lớn hơn giá trị hóa đơn");
    if (s.change > pay.cash) throw fail("Tiền cọc cộng chuyển khoản/thẻ lớn hơn số tiền cần trả");
  }
  s.paid = finiteAmount(round(cash + bank));
  s.bankToCompany = std::min(bank, money.companyTotal);
  // Bank money beyond the company part fills the cash part first. With parts of 270000 and 90000
  // and 300000 by bank, 30000 spills over, so at most 60000 of the cash settles here and any more
  // goes to the company part.
  s.cashToCash = std::max(0.0, std::min(cash, money.cashTotal - (bank - s.bankToCompany)));
  s.remainCompany = round(money.companyTotal - s.bankToCompany - (cash - s.cashToCash));
  s.remainCash = round(money.cashTotal - (bank - s.bankToCompany) - s.cashToCash);
  finiteAmount(s.remain());
  return s;
}

std::array<SaleReceipt, 6> saleReceipts(const Payments& pay, const Settlement& s) {
  const double sentBank = pay.bank + pay.card;
  const double bankPaid = std::max(0.0, sentBank);
  // Card and bank are pooled in the settlement, so each receipt pair is divided by this ratio:
  // card 100000 and bank 300000 give 0.25.
  const double cardShare = sentBank > 0 ? pay.card / sentBank : 0;
  const double bankCompany = std::min(bankPaid, s.bankToCompany);
  const double cashPaid = std::max(0.0, pay.cash - s.change);
  const double cashCash = std::min(cashPaid, s.cashToCash);
  return {{{"bank", "company", (1 - cardShare) * bankCompany},
           {"card", "company", cardShare * bankCompany},
           {"bank", "cash", (1 - cardShare) * (bankPaid - bankCompany)},
           {"card", "cash", cardShare * (bankPaid - bankCompany)},
           {"cash", "cash", cashCash},
           {"cash", "company", cashPaid - cashCash}}};
}

}  // namespace vorda
