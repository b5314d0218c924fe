#pragma once
// Repair tickets: a device taken in for repair or warranty service, its
// work statuses and notes, the advance paid in the cash book, the labour
// product a sale bills it with; and the warranty lookup of a sold serial.
#include <string>
#include <string_view>

#include "json/json.h"
#include "server/generic.h"
#include "server/http.h"
#include "store/db.h"

namespace vorda {

// The label of a ticket status; empty for a status not in the table.
std::string_view repairStatusLabel(std::string_view status);

// Creates a ticket (filing the advance as a receipt) or updates an open one
// (whose advance stays as it was taken); refuses (ApiErr) before changing
// anything. Gives the stored ticket.
Repair& saveRepair(Repair repair, const User& user);

// Body of POST /api/repairs/{id}/note.
struct RepairNoteReq {
  std::string text;
  std::string status;
};
JSON_FIELDS(RepairNoteReq, JF(text, bound::note), JF(status, bound::word))

// Moves a ticket to another status and/or adds a note to its history.
void addRepairNote(Repair& r, const RepairNoteReq& req, const User& user);

// The labour product a repair is billed with, made when missing.
Product& repairServiceProduct();

// What the store knows of a sold serial: {} for a blank number,
// {"found":false} when no record holds it.
json::Object warrantyLookup(const std::string& serial);

// One row per stored ticket for the generic document list.
TxRow repairTxRow(const Repair& r);

// POST /api/repairs
Reply handleSaveRepair(Request& req, Response& res, User& u, Repair& body);
// POST /api/repairs/{id}/note
Reply handleRepairNote(Request& req, Response& res, User& u, RepairNoteReq& body);
// POST /api/repair-service
Reply handleRepairService(Request& req, Response& res, User& u);
// GET /api/warranty?serial=
Reply handleWarranty(Request& req, Response& res, User& u);

}  // namespace vorda
