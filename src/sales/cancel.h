#pragma once
// A stored invoice afterwards: its cancellation as a whole, which undoes
// what the sale did, and the edit of its descriptive fields.
#include <string>

#include "json/json.h"
#include "server/http.h"
#include "store/db.h"

namespace vorda {

// Cancels a "done" invoice: stock, batches and serials back, points undone,
// its automatic receipts cancelled, the order, voucher and repair ticket it
// settled given back. Refuses (ApiErr) before changing anything a user who
// does not work in the invoice's branch, an invoice already cancelled, one
// that goods came back against, and one that a manual payment still pays;
// past those checks it cannot fail.
void cancelInvoice(Invoice& inv, const User& user);

// Body of PUT /api/invoices/{id}: keys matched without regard to case.
struct InvoiceEdit {
  std::string note;
  std::string vatInvoiceNo;
  std::string dueDate;
};
JSON_FIELDS(InvoiceEdit, JF(note, bound::note), JF(vatInvoiceNo, bound::word), JF(dueDate, bound::word))

// POST /api/invoices/{id}/cancel
Reply handleCancelInvoice(Request& req, Response& res, User& u);
// PUT /api/invoices/{id}: by a user of the invoice's branch; what it changes
// is in the audit log.
Reply handleUpdateInvoice(Request& req, Response& res, User& u, InvoiceEdit& body);

}  // namespace vorda
