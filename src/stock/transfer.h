#pragma once
// Transfers of normal goods between two branches: sending takes them out
// of the sending branch at once (they are then in neither branch, their
// serials travelling); receiving puts them into the receiving branch, and
// cancelling back into the sending one, batches following the goods.
#include "server/generic.h"
#include "server/http.h"
#include "store/db.h"

namespace vorda {

// Checks a transfer as the browser sends it and stores it "sending" with
// its goods taken out; refuses (ApiErr) before changing anything.
Transfer& createTransfer(const Transfer& sent, const User& user);
// Puts a "sending" transfer's goods into the receiving branch, or back into
// the sending one when cancel; refuses (ApiErr) before changing anything,
// also a user who does not work in the branch the goods go to.
void receiveTransfer(Transfer& t, bool cancel, const User& user);

// One row per stored transfer for the generic document list: without a
// branch, so that both branches see it.
TxRow transferTxRow(const Transfer& t);

// POST /api/transfers
Reply handleCreateTransfer(Request& req, Response& res, User& u, Transfer& body);
// POST /api/transfers/{id}/{act}: "cancel" cancels, any other word receives.
Reply handleTransferAction(Request& req, Response& res, User& u);

}  // namespace vorda
