/*
 * Builds the table that ties each method and path to a handler, a guard and the rights a user
 * needs, and hands it to the router. Fixed entries go in first through an initializer list; the
 * shop's follow one by one, where crud and listTx append the routes of a whole record type by
 * themselves. The guard set here is used again before a body is read: admission in the pipeline
 * finds the route for a request's head and refuses it or sets its body limit from that guard.
 * Nothing is served or started while the table is built; the handlers and the start function are
 * only stored.
 */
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
#include "server/door.h"
#include "server/generic.h"
#include "server/pages.h"
#include "server/session.h"
#include "setup/routes.h"
#include "stock/lists.h"
#include "stock/stocktake.h"
#include "stock/transfer.h"
#include "store/access.h"
#include "store/costs.h"

namespace vorda {

// The helper chosen for a row decides more than who may call it. In server mode admitHead gives
// open, login, web-key and webhook routes a body of at most 1 MiB (1 << 20 bytes), while a user
// route needs a valid session first and then gets its limit from bodyLimit. Some paths are also
// matched by their text in the pipeline's cross-site check, so renaming one here means changing it
// there too.
Routes routeTable(std::function<void()> startExtras) {
  // A braced list copies its elements into the vector, so each handler stored here must be
  // copyable; a lambda that captured a move-only object would not do.
  Routes r = {
      // Anyone: what this machine is, images, and (last, below) the
      // embedded pages.
      openRoute("GET /api/whoami", handleWhoami),
      openRoute("GET /img/{name}", handleImage),
      // Login and logout take the lock themselves, after the login lock.
      loginRoute("POST /api/login", handleLogin),
      loginRoute("POST /api/logout", handleLogout),
      // The machine itself only, without the lock: setup.
      localRoute("GET /api/setup/info", handleSetupInfo),
      localRoute("GET /api/setup/discover", handleDiscover),
      localRoute("GET /api/setup/check", handleCheckServer),
      localRoute("POST /api/setup/choose",
                 [startExtras = std::move(startExtras)](Request& req, Response& res) {
                   // This startExtras is the lambda's own member. The function's parameter was
                   // moved into it, so code further down in routeTable must not use the parameter
                   // again.
                   chooseMode(startExtras, req, res);
                 }),
      // The bank's notifications, with the webhook key.
      webhookRoute("POST /api/bank/webhook", handleBankWebhook, true),
      // The web shop, with the shop's web-site key.
      webKeyPreflight("OPTIONS /api/public/"),
      webKeyRoute("GET /api/public/products", handlePublicProducts, false),
      webKeyRoute("GET /api/public/categories", handlePublicCategories, false),
      webKeyRoute("POST /api/public/orders", handleCreatePublicOrder, true),
      webKeyRoute("GET /api/public/orders/{code}", handlePublicOrderStatus, false),
      // Remote access: a settings user; changes only on the server machine.
      userRoute("GET /api/remote/config", "settings", handleGetRemoteConfig, false, kRemoteDenied),
      userRoute("PUT /api/remote/config", "settings", handleSaveRemoteConfig, true, kRemoteDenied),
      userRoute("GET /api/remote/status", "settings", handleRemoteStatus, false, kRemoteDenied),
      userRoute("POST /api/remote/restart", "settings", handleRestartTunnel, false, kRemoteDenied),
      // The chain app: the summary, and the paired phones with their
      // revocation.
      userRoute("GET /api/chain/summary", "reports", handleChainSummary, false),
      userRoute("GET /api/remote/pairs", "settings", handlePairKeys, false),
      userRoute("POST /api/remote/pairs", "settings", handleRevokePairKey, true),
  };

  // The shop: accounts and settings, master data, sales, purchases, stock,
  // cash, reports and exchange.
  r.push_back(userRoute("GET /api/me", "", handleMe, false));
  // An empty right string names no right, so the row asks for a session and nothing more; a
  // narrower rule would have to be in the handler. The last argument tells whether the handler
  // changes the store, which is true here although users change only their own account.
  r.push_back(userRoute("PUT /api/me/password", "", handleChangePassword, true));
  r.push_back(userRoute("PUT /api/settings", "settings", handleSaveSettings, true));
  // The accessor spells out its reference return type because a lambda without one would return
  // the map by value and copy it. It is a function rather than a reference taken now, so cdb() is
  // not called while the table is being built.
  crud<Branch>(r, {"branches", "settings", []() -> const IdMap<Branch>& { return cdb().branches; }, prepBranch, canDeleteBranch});
  crud<Category>(r, {"categories", "products", []() -> const IdMap<Category>& { return cdb().categories; }, prepCategory, canDeleteCategory});
  // The empty braces stand where branches and categories pass a function that can object to a
  // deletion; this type supplies none.
  crud<CustomerGroup>(r, {"customer-groups", "customers", []() -> const IdMap<CustomerGroup>& { return cdb().customerGroups; }, prepCustomerGroup, {}});
  crud<DeliveryPartner>(r, {"delivery-partners", "settings|pos", []() -> const IdMap<DeliveryPartner>& { return cdb().deliveryPartners; }, prepDeliveryPartner, {}});
  crud<PriceBook>(r, {"price-books", "products", []() -> const IdMap<PriceBook>& { return cdb().priceBooks; }, prepPriceBook, {}});
  crud<Promotion>(r, {"promotions", "promotions", []() -> const IdMap<Promotion>& { return cdb().promotions; }, prepPromotion, {}});
  // Customers and suppliers, with their phones, addresses and debts, are
  // read with the rights of their lists.
  crud<Customer>(r, {"customers", "customers|pos", []() -> const IdMap<Customer>& { return cdb().customers; }, prepCustomer, canDeleteCustomer}, std::string(kReadCustomers));
  crud<Supplier>(r, {"suppliers", "suppliers|purchases", []() -> const IdMap<Supplier>& { return cdb().suppliers; }, prepSupplier, canDeleteSupplier}, std::string(kReadSuppliers));
  // Uses the same constant as the crud rows for customers, so both ways of listing them stay under
  // one right. The detail route below spells its rights out and does not follow a change to that
  // constant.
  r.push_back(userRoute("GET /api/customers-list", std::string(kReadCustomers), handleCustomerList, false));
  r.push_back(userRoute("GET /api/suppliers-list", std::string(kReadSuppliers), handleSupplierList, false));
  r.push_back(userRoute("GET /api/customers/{id}/detail", "customers|pos", handleCustomerDetail, false));
  // Rights separated by a bar are alternatives. A user with only "pos" can therefore open a
  // customer's detail but not record a payment, which takes "customers" or "cashbook".
  r.push_back(userRoute("POST /api/customers/{id}/pay", "customers|cashbook", handlePayCustomer, true));
  r.push_back(userRoute("GET /api/suppliers/{id}/detail", "suppliers|purchases", handleSupplierDetail, false));
  r.push_back(userRoute("POST /api/suppliers/{id}/pay", "suppliers|cashbook", handlePaySupplier, true));
  r.push_back(userRoute("GET /api/users", "users", handleListUsers, false));
  r.push_back(userRoute("POST /api/users", "users", handleSaveUser, true));
  r.push_back(userRoute("DELETE /api/users/{id}", "users", handleDeleteUser, true));
  // Reading products, serials and batches names no right, while each change to a product needs
  // "products".
  r.push_back(userRoute("GET /api/products", "", handleListProducts, false));
  r.push_back(userRoute("GET /api/products/{id}/detail", "", handleProductDetail, false));
  r.push_back(userRoute("POST /api/products", "products", handleCreateProduct, true));
  r.push_back(userRoute("PUT /api/products/{id}", "products", handleUpdateProduct, true));
  r.push_back(userRoute("DELETE /api/products/{id}", "products", handleDeleteProduct, true));
  r.push_back(userRoute("POST /api/products/prices", "products", handleProductPrices, true));
  r.push_back(userRoute("GET /api/pricing", "pos|orders", handlePricing, false));
  r.push_back(userRoute("GET /api/serials", "", handleListSerials, false));
  r.push_back(userRoute("GET /api/batches", "", handleListBatches, false));
  listTx(r, "invoices", std::string(kReadInvoices), []() -> const IdMap<Invoice>& { return cdb().invoices; }, &Invoice::time,
         invoiceTxRow, seenBy<Invoice>);
  r.push_back(userRoute("POST /api/invoices", "pos", handleCreateInvoice, true));
  // Cancelling has a right of its own: a user with only "pos" can create and update invoices but
  // is refused here.
  r.push_back(userRoute("POST /api/invoices/{id}/cancel", "pos_cancel", handleCancelInvoice, true));
  r.push_back(userRoute("PUT /api/invoices/{id}", "pos", handleUpdateInvoice, true));
  r.push_back(userRoute("POST /api/invoices/{id}/delivery", "pos|orders", handleUpdateDelivery, true));
  // Orders pass no seenBy function, unlike invoices, returns and purchases; repairs and purchase
  // orders leave it out as well.
  listTx(r, "orders", "orders|pos", []() -> const IdMap<Order>& { return cdb().orders; }, &Order::time, orderTxRow);
  r.push_back(userRoute("POST /api/orders", "orders|pos", handleCreateOrder, true));
  // Narrower than creating one: "pos" alone is enough to place an order but not to cancel it.
  r.push_back(userRoute("POST /api/orders/{id}/cancel", "orders", handleCancelOrder, true));
  listTx(r, "returns", std::string(kReadReturns), []() -> const IdMap<Return>& { return cdb().returns; }, &Return::time,
         returnTxRow, seenBy<Return>);
  r.push_back(userRoute("POST /api/returns", "returns", handleCreateReturn, true));
  listTx(r, "purchases", std::string(kReadPurchases), []() -> const IdMap<Purchase>& { return cdb().purchases; }, &Purchase::time,
         purchaseTxRow, seenBy<Purchase>);
  r.push_back(userRoute("POST /api/purchases", "purchases", handleCreatePurchase, true));
  r.push_back(userRoute("POST /api/purchases/{id}/cancel", "purchases", handleCancelPurchase, true));
  // The read right is written out here, whereas purchases take theirs from kReadPurchases, so
  // widening that constant does not open this list.
  listTx(r, "preturns", "purchases", []() -> const IdMap<PReturn>& { return cdb().pReturns; }, &PReturn::time,
         pReturnTxRow, seenBy<PReturn>);
  r.push_back(userRoute("POST /api/preturns", "purchases", handleCreatePReturn, true));
  listTx(r, "transfers", "stock", []() -> const IdMap<Transfer>& { return cdb().transfers; }, &Transfer::time,
         transferTxRow, seenBy<Transfer>);
  r.push_back(userRoute("POST /api/transfers", "stock", handleCreateTransfer, true));
  // One row serves whatever stands in {act}, all under the same right, so telling the actions
  // apart and dealing with an unknown one is left to the handler.
  r.push_back(userRoute("POST /api/transfers/{id}/{act}", "stock", handleTransferAction, true));
  listTx(r, "stocktakes", "stock", []() -> const IdMap<StockTake>& { return cdb().stockTakes; }, &StockTake::time,
         stockTakeTxRow, seenBy<StockTake>);
  r.push_back(userRoute("POST /api/stocktakes", "stock", handleSaveStockTake, true));
  r.push_back(userRoute("POST /api/stocktakes/{id}/cancel", "stock", handleCancelStockTake, true));
  // Cash has a list handler of its own instead of going through listTx, so a change made in listTx
  // does not reach this list.
  r.push_back(userRoute("GET /api/cash", "cashbook", handleListCash, false));
  r.push_back(userRoute("POST /api/cash", "cashbook", handleAddCash, true));
  r.push_back(userRoute("POST /api/cash/{id}/cancel", "cashbook", handleCancelCash, true));
  r.push_back(userRoute("GET /api/dashboard", "", handleDashboard, false));
  r.push_back(userRoute("GET /api/reminders", "", handleReminders, false));
  r.push_back(userRoute("GET /api/report/{name}", "reports", handleReport, false));
  // Open to "pos" as well, so someone at the till can see the end of the day without the "reports"
  // right that the named reports above require.
  r.push_back(userRoute("GET /api/endofday", "pos|reports", handleEndOfDay, false));
  // A backup encodes the store through its kept encoding, brought up to
  // date first.
  r.push_back(exclusiveRoute(userRoute("POST /api/backup/now", "settings", handleBackupNow, false)));
  r.push_back(exclusiveRoute(userRoute("GET /api/backup", "settings", handleDownloadBackup, false)));
  // The one route whose body may be larger than the others'. That holds on the LAN only:
  // remoteAdmission cuts the limit down to kMaxBody for requests through the tunnel.
  r.push_back(userRoute("POST /api/restore", "settings", handleRestore, true));
  r.push_back(userRoute("GET /api/export/{name}", "", handleExport, false));
  // The pipeline recognises the "/api/import/" prefix and lets its files through without a JSON
  // content type. Under another prefix, a CSV sent as text/csv would be answered with 415 before
  // reaching the handler.
  r.push_back(userRoute("POST /api/import/{name}", "", handleImport, true));
  // Shifts, vouchers, QR payments, display, printing, audit, repairs,
  // purchase orders, uploads.
  r.push_back(userRoute("GET /api/shift/current", "pos", handleCurrentShift, false));
  r.push_back(userRoute("POST /api/shift/open", "pos", handleOpenShift, true));
  r.push_back(userRoute("POST /api/shift/close", "pos", handleCloseShift, true));
  // Listing refreshes the stored summaries of open shifts.
  r.push_back(exclusiveRoute(userRoute("GET /api/shifts", "pos|reports", handleListShifts, false)));
  // Voucher codes are worth money (some are held for one customer): only
  // the voucher screen lists them; the till checks one code at a time.
  crud<Voucher>(r, {"vouchers", "promotions", []() -> const IdMap<Voucher>& { return cdb().vouchers; }, prepVoucher, {}}, "promotions");
  r.push_back(userRoute("POST /api/vouchers/bulk", "promotions", handleBulkVouchers, true));
  r.push_back(userRoute("GET /api/vouchers/check", "pos", handleCheckVoucher, false));
  r.push_back(userRoute("POST /api/qr", "pos", handleCreateQR, true));
  r.push_back(userRoute("GET /api/qr/{code}", "pos", handleGetQR, false));
  r.push_back(userRoute("POST /api/qr/{code}/confirm", "pos", handleConfirmQR, true));
  // Needs "cashbook", so a user with only "pos" can create and confirm a QR payment but cannot
  // list the bank's transactions.
  r.push_back(userRoute("GET /api/bank/txs", "cashbook", handleListBankTxs, false));
  // A POST marked as not changing the store: the flag follows what the handler does, not the
  // method. The cross-site check goes by method, so it still applies to this route.
  r.push_back(userRoute("POST /api/display", "pos", handleSetDisplay, false));
  r.push_back(userRoute("GET /api/display", "", handleGetDisplay, false));
  // Printing for the screens that print (the till, the document lists, the
  // printer settings); the drawer needs more (print/print.h). It changes the
  // store when it opens the drawer, which the audit log records.
  r.push_back(userRoute("POST /api/print", "pos|orders|reports|customers|settings", handlePrint, true));
  r.push_back(userRoute("GET /api/printers", "settings", handleListPrinters, false));
  r.push_back(userRoute("GET /api/audit", "users|settings", handleListAudit, false));
  // Repairs have their time in receivedAt, so that member is passed where the other lists pass
  // time.
  listTx(r, "repairs", "pos|products", []() -> const IdMap<Repair>& { return cdb().repairs; }, &Repair::receivedAt,
         repairTxRow);
  r.push_back(userRoute("POST /api/repairs", "pos|products", handleSaveRepair, true));
  r.push_back(userRoute("POST /api/repairs/{id}/note", "pos|products", handleRepairNote, true));
  r.push_back(userRoute("POST /api/repair-service", "pos|products", handleRepairService, true));
  r.push_back(userRoute("GET /api/warranty", "", handleWarranty, false));
  listTx(r, "porders", "purchases", []() -> const IdMap<POrder>& { return cdb().pOrders; }, &POrder::time,
         pOrderTxRow);
  r.push_back(userRoute("POST /api/porders", "purchases", handleSavePOrder, true));
  r.push_back(userRoute("POST /api/porders/{id}/cancel", "purchases", handleCancelPOrder, true));
  r.push_back(userRoute("GET /api/reorder", "purchases", handleReorderSuggest, false));
  // The exact path "/api/upload" is named in the pipeline as one that takes pictures as they are;
  // a renamed route would have its image bodies refused as not JSON.
  r.push_back(userRoute("POST /api/upload", "products", handleUpload, false));
  r.push_back(userRoute("POST /api/xlsx", "", handleExportTable, false));
  // Takes the same rights as updating an invoice's delivery, so whoever can do the one can do the
  // other.
  r.push_back(userRoute("POST /api/invoices/{id}/ghtk", "pos|orders", handleSendGHTK, true));

  // Last: the embedded pages answer every path no route above takes.
  r.push_back(openRoute("/", handleStatic));
  return r;
}

// Passes startServerExtras without calling it. When it does run it uses the router and chain that
// lanChain stored, so lanChain must have been called by then; its once_flag makes later calls do
// nothing.
void registerAll(Router& r) { addRoutes(r, routeTable(startServerExtras)); }

}  // namespace vorda
