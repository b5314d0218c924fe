// What the POS shows the customer: the display state of the shown tab (its
// cart), of the transfer QR and of the thanks after a sale, posted to the
// relay that the customer display (display.html) polls.
'use strict';

// How long the thanks stays up before the next cart replaces it: long
// enough for a display that polls to show it for a few seconds.
const DISPLAY_THANKS_MS = 5000;

// sending: a push is on its way; next: the newest state waiting behind it.
const DISPLAY_STATE = { thanksUntil: 0, timer: null, sending: false, next: null };

// The cart state of a tab with its totals c.
function cartDisplayState(tab, c) {
  return {
    customer: tab.customer ? tab.customer.name || '' : '',
    lines: tab.lines.map(l => ({
      name: l.name, qty: toNum(l.qty), unit: l.unit || '', price: toNum(l.price),
      amount: toNum(l.amount) + toNum(l.vatAmount), gift: !!l.gift,
    })),
    sub: c.sub,
    vat: c.vat,
    discount: c.discount + c.pointsValue + c.voucher,
    total: c.total,
    deposit: toNum(tab.deposit),
    due: c.due,
  };
}

// Posts a state with the shop's name and the time, which makes every push
// a new text; failures are ignored. One push is on its way at a time: two
// requests in flight may reach the relay in either order, and a cart posted
// just before the QR must never land after it. States pushed meanwhile are
// replaced by the newest, which follows once the one on its way is done.
function pushDisplay(state) {
  DISPLAY_STATE.next = Object.assign({}, state, { shop: (APP.settings || {}).shopName || '', ts: Date.now() });
  if (!DISPLAY_STATE.sending) sendDisplay();
}

function sendDisplay() {
  const body = DISPLAY_STATE.next;
  DISPLAY_STATE.next = null;
  DISPLAY_STATE.sending = !!body;
  if (body) POST('/api/display', body).catch(() => null).then(sendDisplay);
}

// The cart state of the shown tab, unless the QR is on the display or the
// thanks is still up (then it follows once the thanks has been seen).
function pushCart() {
  clearTimeout(DISPLAY_STATE.timer);
  if (POS.qrShowing) return;
  const wait = DISPLAY_STATE.thanksUntil - Date.now();
  if (wait > 0) {
    DISPLAY_STATE.timer = setTimeout(pushCart, wait);
    return;
  }
  const t = curTab();
  if (t) pushDisplay(cartDisplayState(t, compute(t)));
}

// After every redraw of the POS, 400 ms after the last.
const pushDisplayDeb = debounce(pushCart, 400);

function pushThanks(iv) {
  DISPLAY_STATE.thanksUntil = Date.now() + DISPLAY_THANKS_MS;
  pushDisplay({ thanks: true, total: iv.total, paid: toNum(iv.paid) + toNum(iv.change), change: iv.change, code: iv.code });
}

function pushQR(qr) {
  pushDisplay({ qr: { url: qr.url, amount: qr.amount, code: qr.code, bank: qr.bank, account: qr.account, owner: qr.owner } });
}

// Opens the customer display in its own window.
function openDisplay() {
  window.open('/display.html', 'qmt_display', 'width=1024,height=700');
}
