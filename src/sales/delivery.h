#pragma once
// The delivery of an invoice moving on: a delivery that arrives settles
// cash on delivery and files the carrier's fee.
#include <string>

#include "json/json.h"
#include "server/http.h"
#include "store/db.h"

namespace vorda {

// Sets the delivery's status (any text). Each time it enters "done" from
// another status, what the invoice still owes is collected when collect is
// set, and the carrier's fee is paid. Refuses (ApiErr) a user who does not
// work in the invoice's branch, an invoice without delivery or one cancelled.
void updateDelivery(Invoice& inv, const std::string& status, bool collect, const User& user);

// Body of POST /api/invoices/{id}/delivery.
struct DeliveryReq {
  std::string status;
  bool collect = false;
};
JSON_FIELDS(DeliveryReq, JF(status, bound::word), JF(collect))

// POST /api/invoices/{id}/delivery
Reply handleUpdateDelivery(Request& req, Response& res, User& u, DeliveryReq& body);

}  // namespace vorda
