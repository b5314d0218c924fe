#pragma once
// Shipment orders to the GHTK delivery service: a delivery invoice is sent
// with cash on delivery equal to what is still owed, and the waybill code
// GHTK gives is kept on its delivery.
#include <cstdint>
#include <string>
#include <vector>

#include "json/json.h"
#include "server/http.h"
#include "store/db.h"

namespace vorda {

// Body of POST /api/invoices/{id}/ghtk; the keys match in any letter case.
struct GhtkReq {
  std::string province;
  std::string district;
  std::string ward;
  std::string address;  // empty: the delivery's address
  double weight = 0;    // kilograms in all; 0 or less counts as 1
  double value = 0;     // accepted and ignored
};
JSON_FIELDS(GhtkReq, JK(province, "Province", bound::name), JK(district, "District", bound::name),
            JK(ward, "Ward", bound::name), JK(address, "Address", bound::address), JK(weight, "Weight"),
            JK(value, "Value"))

// The shipment request as GHTK reads it (keys in byte order).
struct GhtkOrder {
  std::string address;
  std::string district;
  std::string hamlet;
  std::string id;
  std::string is_freeship;
  std::string name;
  std::string note;
  std::string pick_address;
  std::string pick_district;
  int64_t pick_money = 0;  // to collect: what the invoice still owes
  std::string pick_name;
  std::string pick_province;
  std::string pick_tel;
  std::string pick_ward;
  std::string province;
  std::string tel;
  std::string transport;
  int64_t value = 0;
  std::string ward;
};
JSON_SORTED_FIELDS(GhtkOrder, JF(address), JF(district), JF(hamlet), JF(id), JF(is_freeship), JF(name), JF(note),
                   JF(pick_address), JF(pick_district), JF(pick_money), JF(pick_name), JF(pick_province), JF(pick_tel),
                   JF(pick_ward), JF(province), JF(tel), JF(transport), JF(value), JF(ward))

struct GhtkProduct {
  std::string name;
  std::string product_code;
  double quantity = 0;
  double weight = 0;  // kilograms: the total split evenly over the lines
};
JSON_SORTED_FIELDS(GhtkProduct, JF(name), JF(product_code), JF(quantity), JF(weight))

struct GhtkShipment {
  GhtkOrder order;
  std::vector<GhtkProduct> products;
};
JSON_SORTED_FIELDS(GhtkShipment, JF(order), JF(products))

// Where shipment orders are sent: path and query below the base address.
inline constexpr const char* kGhtkOrderPath = "/services/shipment/order/?ver=1.5";

// The service's base address (scheme and host): the build's VORDA_GHTK_URL,
// replaced by the environment variable of that name, read at the first
// call.
std::string ghtkBase();
// Tests only: another base address (a stand-in on 127.0.0.1).
void TEST_setGhtkBase(std::string base);

// The shipment request for a delivery invoice (which has lines) with the
// shop's pick-up settings.
GhtkShipment ghtkShipment(const Invoice& inv, const Settings& st, const GhtkReq& where);

// Sends the invoice's shipment order to GHTK with the global lock released
// (the caller holds it) and keeps the waybill code on the invoice's delivery
// once GHTK accepts it. Refuses (ApiErr) with the invoice unchanged. The
// invoice is found again by its id afterwards: the returned one is the
// stored invoice as it is now; inv and user may have gone meanwhile.
const Invoice& ghtkCreate(const Invoice& inv, const GhtkReq& where, const User& user);

// POST /api/invoices/{id}/ghtk
Reply handleSendGHTK(Request& req, Response& res, User& u, GhtkReq& body);

}  // namespace vorda
