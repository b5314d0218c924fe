#include "app/routes.h"

#include "app/pipeline.h"
#include "catalog/images.h"
#include "catalog/masterdata.h"
#include "catalog/partners.h"
#include "catalog/pricing.h"
#include "catalog/productlist.h"
#include "catalog/products.h"
#include "exchange/backup.h"
#include "exchange/export.h"
#include "exchange/import.h"
#include "integrations/chain.h"
#include "integrations/ghtk.h"
#include "integrations/public.h"
#include "print/print.h"
#include "purchase/debt.h"
#include "purchase/porder.h"
#include "purchase/preturn.h"
#include "purchase/purchase.h"
#include "remote/routes.h"
#include "reports/report.h"
#include "sales/cancel.h"
#include "sales/cash.h"
#include "sales/debt.h"
#include "sales/delivery.h"
#include "sales/display.h"
#include "sales/invoice.h"
#include "sales/order.h"
#include "sales/qr.h"
#include "sales/repair.h"
#include "sales/returns.h"
#include "sales/shift.h"
#include "sales/voucher.h"
#include "server/accounts.h"
#include "server/generic.h"
#include "server/pages.h"
#include "server/session.h"
#include "setup/routes.h"
#include "stock/lists.h"
#include "stock/stocktake.h"
#include "stock/transfer.h"
#include "store/costs.h"

namespace vorda {

namespace {

// Feature routes.
void registerRoutes2(Router& r) {
  r.handle("POST /api/bank/webhook", handleBankWebhook, Guard::WebhookKey);
  r.handle("GET /img/{name}", handleImage, Guard::Open);
  r.api("GET /api/shift/current", "pos", handleCurrentShift, false);
  r.api("POST /api/shift/open", "pos", handleOpenShift, true);
  r.api("POST /api/shift/close", "pos", handleCloseShift, true);
  r.api("GET /api/shifts", "pos|reports", handleListShifts, false);
  crud<Voucher>(r, {"vouchers", "promotions", voucherMap, prepVoucher, {}});
  r.api("POST /api/vouchers/bulk", "promotions", handleBulkVouchers, true);
  r.api("GET /api/vouchers/check", "pos", handleCheckVoucher, false);
  r.api("POST /api/qr", "pos", handleCreateQR, true);
  r.api("GET /api/qr/{code}", "pos", handleGetQR, false);
  r.api("POST /api/qr/{code}/confirm", "pos", handleConfirmQR, true);
  r.api("GET /api/bank/txs", "cashbook", handleListBankTxs, false);
  r.api("POST /api/display", "pos", handleSetDisplay, false);
  r.api("GET /api/display", "", handleGetDisplay, false);
  r.api("POST /api/print", "", handlePrint, false);
  r.api("GET /api/printers", "settings", handleListPrinters, false);
  r.api("GET /api/audit", "users|settings", handleListAudit, false);
  listTx(r, "repairs", "pos|products", []() -> const IdMap<Repair>& { return cdb().repairs; }, &Repair::receivedAt,
         repairTxRow);
  r.api("POST /api/repairs", "pos|products", handleSaveRepair, true);
  r.api("POST /api/repairs/{id}/note", "pos|products", handleRepairNote, true);
  r.api("POST /api/repair-service", "pos|products", handleRepairService, true);
  r.api("GET /api/warranty", "", handleWarranty, false);
  listTx(r, "porders", "purchases", []() -> const IdMap<POrder>& { return cdb().pOrders; }, &POrder::time,
         pOrderTxRow);
  r.api("POST /api/porders", "purchases", handleSavePOrder, true);
  r.api("POST /api/porders/{id}/cancel", "purchases", handleCancelPOrder, true);
  r.api("GET /api/reorder", "purchases", handleReorderSuggest, false);
  r.api("POST /api/upload", "products", handleUpload, false);
  r.api("POST /api/xlsx", "", handleExportTable, false);
}

// The web-shop routes, each through the web-shop wrapper, and the GHTK
// shipment order.
void registerPublicRoutes(Router& r) {
  auto pub = [&r](const std::string& pattern, PublicFn h, bool dirty) {
    r.add(RouteInfo{pattern, Guard::PublicKey, "", dirty}, publicAPI(std::move(h), dirty));
  };
  // Pre-flights of every path below it; the wrapper answers them itself.
  pub("OPTIONS /api/public/", nullptr, false);
  pub("GET /api/public/products", handlePublicProducts, false);
  pub("GET /api/public/categories", handlePublicCategories, false);
  pub("POST /api/public/orders", handleCreatePublicOrder, true);
  pub("GET /api/public/orders/{code}", handlePublicOrderStatus, false);
  r.api("POST /api/invoices/{id}/ghtk", "pos|orders", handleSendGHTK, true);
}

// Main routes: the feature routes and the web-shop routes first, then the
// shop's own.
void registerRoutes(Router& r) {
  registerRoutes2(r);
  registerPublicRoutes(r);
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
  r.api("POST /api/suppliers/{id}/pay", "suppliers|cashbook", handlePaySupplier, true);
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
  r.api("GET /api/serials", "", handleListSerials, false);
  r.api("GET /api/batches", "", handleListBatches, false);
  listTx(r, "invoices", "pos|reports|customers", []() -> const IdMap<Invoice>& { return cdb().invoices; }, &Invoice::time,
         invoiceTxRow, seenBy<Invoice>);
  r.api("POST /api/invoices", "pos", handleCreateInvoice, true);
  r.api("POST /api/invoices/{id}/cancel", "pos_cancel", handleCancelInvoice, true);
  r.api("PUT /api/invoices/{id}", "pos", handleUpdateInvoice, true);
  r.api("POST /api/invoices/{id}/delivery", "pos|orders", handleUpdateDelivery, true);
  listTx(r, "orders", "orders|pos", []() -> const IdMap<Order>& { return cdb().orders; }, &Order::time, orderTxRow);
  r.api("POST /api/orders", "orders|pos", handleCreateOrder, true);
  r.api("POST /api/orders/{id}/cancel", "orders", handleCancelOrder, true);
  listTx(r, "returns", "returns|pos|reports", []() -> const IdMap<Return>& { return cdb().returns; }, &Return::time,
         returnTxRow, seenBy<Return>);
  r.api("POST /api/returns", "returns", handleCreateReturn, true);
  listTx(r, "purchases", "purchases", []() -> const IdMap<Purchase>& { return cdb().purchases; }, &Purchase::time,
         purchaseTxRow, seenBy<Purchase>);
  r.api("POST /api/purchases", "purchases", handleCreatePurchase, true);
  r.api("POST /api/purchases/{id}/cancel", "purchases", handleCancelPurchase, true);
  listTx(r, "preturns", "purchases", []() -> const IdMap<PReturn>& { return cdb().pReturns; }, &PReturn::time,
         pReturnTxRow, seenBy<PReturn>);
  r.api("POST /api/preturns", "purchases", handleCreatePReturn, true);
  listTx(r, "transfers", "stock", []() -> const IdMap<Transfer>& { return cdb().transfers; }, &Transfer::time,
         transferTxRow, seenBy<Transfer>);
  r.api("POST /api/transfers", "stock", handleCreateTransfer, true);
  r.api("POST /api/transfers/{id}/{act}", "stock", handleTransferAction, true);
  listTx(r, "stocktakes", "stock", []() -> const IdMap<StockTake>& { return cdb().stockTakes; }, &StockTake::time,
         stockTakeTxRow, seenBy<StockTake>);
  r.api("POST /api/stocktakes", "stock", handleSaveStockTake, true);
  r.api("POST /api/stocktakes/{id}/cancel", "stock", handleCancelStockTake, true);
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

// The chain app's routes. A revocation through the pair-key route signals
// the saver itself; the list is read by every method.
void chainHandlers(Router& r) {
  r.api("GET /api/chain/summary", "reports", handleChainSummary, false);
  r.api("/api/remote/pairs", "settings", handlePairKeys, false);
}

}  // namespace

void registerAll(Router& r) {
  registerSetupRoutes(r, startServerExtras);
  registerRoutes(r);
  remoteAPI(r);
  chainHandlers(r);
  // Last: the embedded pages answer every path no route above takes.
  r.handle("/", handleStatic, Guard::Open);
}

}  // namespace vorda
