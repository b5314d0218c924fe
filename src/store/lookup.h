#pragma once
// Lookups over the store's invoices and serial records, kept beside the
// store (DB::lookups) so that a sale finds a code, a customer's invoices or
// a serial number without walking every record. They are built on first use
// for each store (loaded, restored or made by a test), and kept in step by
// the code that stores an invoice or a serial record (noteInvoice,
// noteSerial). A map whose size differs from the size they were kept for is
// indexed afresh, so a record added or removed elsewhere is never missed.
// An invoice's code and customer, and a serial record's number, are fixed
// once stored; code that changes one calls the matching note function.
// Everything here runs under the global lock.
#include <string>
#include <vector>

#include "store/db.h"

namespace vorda {

// Whether a stored invoice carries this code.
bool invoiceCodeTaken(const std::string& code);
// The customer's invoices, in store order.
std::vector<const Invoice*> invoicesOf(const std::string& customerId);
std::vector<Invoice*> invoicesOfMutable(const std::string& customerId);
// Serial records with exactly this number, in store order.
std::vector<Serial*> serialsNumbered(const std::string& number);

// After an invoice has been stored under its id (or its code or customer
// changed).
void noteInvoice(const Invoice& inv);
// After a serial record has been stored under its id (or its number
// changed).
void noteSerial(const Serial& s);

}  // namespace vorda
