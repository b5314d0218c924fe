#pragma once
// The shop's master data besides products: what is checked and filled in
// before a record is stored, and what forbids a deletion. The generic record
// routes call these.
#include <string>

#include "store/db.h"

namespace vorda {

// Each prep refuses with ApiErr before changing the store; old is null on
// create.
void prepBranch(const Branch* old, Branch& neu, bool isNew);
void prepCategory(const Category* old, Category& neu, bool isNew);
void prepCustomerGroup(const CustomerGroup* old, CustomerGroup& neu, bool isNew);
void prepDeliveryPartner(const DeliveryPartner* old, DeliveryPartner& neu, bool isNew);
void prepPriceBook(const PriceBook* old, PriceBook& neu, bool isNew);
void prepPromotion(const Promotion* old, Promotion& neu, bool isNew);
void prepCustomer(const Customer* old, Customer& neu, bool isNew);
void prepSupplier(const Supplier* old, Supplier& neu, bool isNew);

void canDeleteBranch(const Branch& b);
void canDeleteCategory(const Category& c);
void canDeleteCustomer(const Customer& c);
void canDeleteSupplier(const Supplier& s);

// A fresh "KH" code that no customer holds (ignoring case); numbers held
// by codes typed earlier are skipped.
std::string newCustomerCode();
// A fresh "NCC" code that no supplier holds (ignoring case).
std::string newSupplierCode();

}  // namespace vorda
