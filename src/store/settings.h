#pragma once
// Shop-wide settings and the loyalty tiers.
#include <string>
#include <vector>

#include "json/json.h"
#include "store/bounds.h"

namespace vorda {

// A loyalty tier: applies from minSpend đồng of net spend.
struct Tier {
  std::string name;
  double minSpend = 0;
  double discountPct = 0;  // percent discount the sales screens apply
  double pointMul = 0;     // multiplier of earned points
  bool operator==(const Tier&) const = default;
};
JSON_FIELDS(Tier, JF(name, bound::name), JF(minSpend), JF(discountPct), JF(pointMul))

struct Settings {
  std::string shopName;
  std::string address;
  std::string phone;
  std::string taxCode;
  std::string receiptSize;  // "K80", "K58" or "A4"
  std::string receiptFooter;
  bool autoPrint = false;  // kept and edited only
  int64_t remindDays = 0;  // debts due within this many days are reminded
  int64_t expiryDays = 0;  // batches expiring within this many days are reminded
  int64_t defaultCredit = 0;  // credit days of a sale debt when the customer has none
  double defaultVAT = 0;
  bool pointsEnabled = false;
  double pointEvery = 0;  // đồng of sale per earned point
  double pointValue = 0;  // đồng value of one redeemed point
  std::string scalePrefix;  // comma list of scale-barcode prefixes
  int64_t scaleCodeLen = 0;
  bool scaleIsPrice = false;
  bool allowNegative = false;
  std::string bankBin;
  std::string bankAccount;
  std::string bankName;
  std::string bankOwner;
  bool showQR = false;
  bool dealerLastPrice = false;
  bool requireShift = false;
  NullableList<Tier> tiers;
  std::string bankWebhookKey;  // secret
  std::string qrPrefix;        // kept only
  bool voiceConfirm = false;
  std::string printMode;  // "browser", "lan", "windows" or "device"
  std::string printerAddr;
  std::string printerName;
  std::string printerDevice;
  int64_t paperPx = 0;
  bool openDrawer = false;
  int64_t printCopies = 0;
  std::string publicApiKey;  // secret
  int64_t hkdGroup = 0;      // household-business group 1, 2 or 3
  double vatGoods = 0;
  double pitGoods = 0;
  double vatService = 0;
  double pitService = 0;
  std::string ghtkToken;  // secret
  std::string ghtkPickName;
  std::string ghtkPickTel;
  std::string ghtkPickAddr;
  std::string ghtkPickProvince;
  std::string ghtkPickDistrict;
  std::string ghtkPickWard;
  std::string debtMsg;  // debt reminder template
  bool operator==(const Settings&) const = default;
};
JSON_FIELDS(Settings, JF(shopName, bound::name), JF(address, bound::address), JF(phone, bound::word),
            JF(taxCode, bound::word), JF(receiptSize, bound::word), JF(receiptFooter, bound::text), JF(autoPrint),
            JF(remindDays), JF(expiryDays), JF(defaultCredit), JF(defaultVAT), JF(pointsEnabled), JF(pointEvery),
            JF(pointValue), JF(scalePrefix, bound::word), JF(scaleCodeLen), JF(scaleIsPrice), JF(allowNegative),
            JF(bankBin, bound::word), JF(bankAccount, bound::word), JF(bankName, bound::name),
            JF(bankOwner, bound::name), JF(showQR), JF(dealerLastPrice), JF(requireShift), JF(tiers),
            JF(bankWebhookKey, bound::link), JF(qrPrefix, bound::word), JF(voiceConfirm), JF(printMode, bound::word),
            JF(printerAddr, bound::link), JF(printerName, bound::name), JF(printerDevice, bound::link), JF(paperPx),
            JF(openDrawer), JF(printCopies), JF(publicApiKey, bound::link), JF(hkdGroup), JF(vatGoods), JF(pitGoods),
            JF(vatService), JF(pitService), JF(ghtkToken, bound::link), JF(ghtkPickName, bound::name),
            JF(ghtkPickTel, bound::word), JF(ghtkPickAddr, bound::address), JF(ghtkPickProvince, bound::name),
            JF(ghtkPickDistrict, bound::name), JF(ghtkPickWard, bound::name), JF(debtMsg, bound::text))

}  // namespace vorda
