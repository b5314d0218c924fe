#include "app/routes.h"

#include "catalog/masterdata.h"
#include "catalog/partners.h"
#include "catalog/pricing.h"
#include "catalog/productlist.h"
#include "catalog/products.h"
#include "exchange/backup.h"
#include "exchange/export.h"
#include "exchange/import.h"
#include "print/print.h"
#include "purchase/purchase.h"
#include "remote/routes.h"
#include "reports/report.h"
#include "sales/cancel.h"
#include "sales/cash.h"
#include "sales/debt.h"
#include "sales/delivery.h"
#include "sales/invoice.h"
#include "sales/order.h"
#include "sales/returns.h"
#include "server/accounts.h"
#include "server/generic.h"
#include "server/pages.h"
#include "server/session.h"

namespace vorda {

namespace {

// Feature routes.
void registerRoutes2(Router& r) {
  r.api("POST /api/print", "", handlePrint, false);
  r.api("GET /api/printers", "settings", handleListPrinters, false);
  r.api("GET /api/audit", "users|settings", handleListAudit, false);
}

// Main routes: the feature routes first, then the shop's own.
void registerRoutes(Router& r) {
  registerRoutes2(r);
  r.handle("POST /api/login", handleLogin, Guard::OwnLogin);
  r.handle("POST /api/logout", handleLogout, Guard::OwnLogin);
  r.api("GET /api/me", "", handleMe, false);
  r.api("PUT /api/me/password", "", handleChangePassword, true);
  r.api("PUT /api/settings", "settings", handleSaveSettings, true);
  crud<Branch>(r, {"branches", "settings", branchMap, prepBranch, canDeleteBranch});
  crud<Category>(r, {"categories", "products", categoryMap, prepCategory, canDeleteCategory});
  crud<CustomerGroup>(r, {"customer-groups", "customers", customerGroupMap, prepCustomerGroup, {}});
  crud<DeliveryPartner>(r, {"delivery-partners", "settings|pos", deliveryPartnerMap, prepDeliveryPartner, {}});
  crud<PriceBook>(r, {"price-books", "products", priceBookMap, prepPriceBook, {}});
  crud<Promotion>(r, {"promotions", "promotions", promotionMap, prepPromotion, {}});
  crud<Customer>(r, {"customers", "customers|pos", customerMap, prepCustomer, canDeleteCustomer});
  crud<Supplier>(r, {"suppliers", "suppliers|purchases", supplierMap, prepSupplier, canDeleteSupplier});
  r.api("GET /api/customers-list", "customers|pos", handleCustomerList, false);
  r.api("GET /api/suppliers-list", "suppliers|purchases", handleSupplierList, false);
  r.api("GET /api/customers/{id}/detail", "customers|pos", handleCustomerDetail, false);
  r.api("POST /api/customers/{id}/pay", "customers|cashbook", handlePayCustomer, true);
  r.api("GET /api/suppliers/{id}/detail", "suppliers|purchases", handleSupplierDetail, false);
  r.api("GET /api/users", "users", handleListUsers, false);
  r.api("POST /api/users", "users", handleSaveUser, true);
  r.api("DELETE /api/users/{id}", "users", handleDeleteUser, true);
  r.api("GET /api/products", "", handleListProducts, false);
  r.api("GET /api/products/{id}/detail", "", handleProductDetail, false);
  r.api("POST /api/products", "products", handleCreateProduct, true);
  r.api("PUT /api/products/{id}", "products", handleUpdateProduct, true);
  r.api("DELETE /api/products/{id}", "products", handleDeleteProduct, true);
  r.api("POST /api/products/prices", "products", handleProductPrices, true);
  r.api("GET /api/pricing", "pos|orders", handlePricing, false);
  listTx(r, "invoices", "pos|reports|customers", []() -> const IdMap<Invoice>& { return cdb().invoices; }, &Invoice::time,
         invoiceTxRow);
  r.api("POST /api/invoices", "pos", handleCreateInvoice, true);
  r.api("POST /api/invoices/{id}/cancel", "pos_cancel", handleCancelInvoice, true);
  r.api("PUT /api/invoices/{id}", "pos", handleUpdateInvoice, true);
  r.api("POST /api/invoices/{id}/delivery", "pos|orders", handleUpdateDelivery, true);
  listTx(r, "orders", "orders|pos", []() -> const IdMap<Order>& { return cdb().orders; }, &Order::time, orderTxRow);
  r.api("POST /api/orders", "orders|pos", handleCreateOrder, true);
  r.api("POST /api/orders/{id}/cancel", "orders", handleCancelOrder, true);
  listTx(r, "returns", "returns|pos|reports", []() -> const IdMap<Return>& { return cdb().returns; }, &Return::time,
         returnTxRow);
  r.api("POST /api/returns", "returns", handleCreateReturn, true);
  listTx(r, "purchases", "purchases", []() -> const IdMap<Purchase>& { return cdb().purchases; }, &Purchase::time,
         purchaseTxRow);
  r.api("POST /api/purchases", "purchases", handleCreatePurchase, true);
  r.api("POST /api/purchases/{id}/cancel", "purchases", handleCancelPurchase, true);
  r.api("GET /api/cash", "cashbook", handleListCash, false);
  r.api("POST /api/cash", "cashbook", handleAddCash, true);
  r.api("POST /api/cash/{id}/cancel", "cashbook", handleCancelCash, true);
  r.api("GET /api/dashboard", "", handleDashboard, false);
  r.api("GET /api/reminders", "", handleReminders, false);
  r.api("GET /api/report/{name}", "reports", handleReport, false);
  r.api("GET /api/endofday", "pos|reports", handleEndOfDay, false);
  r.api("POST /api/backup/now", "settings", handleBackupNow, false);
  r.api("GET /api/backup", "settings", handleDownloadBackup, false);
  r.api("POST /api/restore", "settings", handleRestore, true);
  r.api("GET /api/export/{name}", "", handleExport, false);
  r.api("POST /api/import/{name}", "", handleImport, true);
}

}  // namespace

void registerAll(Router& r) {
  registerRoutes(r);
  remoteAPI(r);
  // Last: the embedded pages answer every path no route above takes.
  r.handle("/", handleStatic, Guard::Open);
}

}  // namespace vorda
