// The customer display: the screen turned towards the customer. It polls
// the state the POS of the same user posts (GET /api/display) and draws the
// cart, the payment QR or the thanks; it redraws only when the state
// changed.
'use strict';

const DISPLAY_POLL_MS = 800;

function displayWelcome(shop) {
  return html`<img src="/logo.svg" alt="" class="dp-logo"><div class="dp-hello">Xin chào quý khách</div>
    <div class="dp-shop">${shop}</div>`;
}

function displayRow(label, value) {
  return html`<div class="dp-row"><span>${label}</span><b>${value}</b></div>`;
}

// The transfer QR, or, when its picture cannot be loaded (it comes from an
// outside service, out of reach without internet), the transfer's details
// as text for the customer to type into a banking app.
function displayQR(q, noImage) {
  if (noImage) {
    return html`<div class="dp-hello">Chuyển khoản theo thông tin sau</div>
      <div class="dp-qr-alt">${displayRow('Ngân hàng', q.bank)}${displayRow('Số tài khoản', q.account)}
      ${displayRow('Chủ tài khoản', q.owner)}${displayRow('Số tiền', fmt(q.amount))}${displayRow('Nội dung', q.code)}</div>
      <div class="dp-big">${fmt(q.amount)}</div>`;
  }
  return html`<div class="dp-hello">Quét mã để chuyển khoản</div><img class="dp-qr" src="${q.url}" alt="">
    <div class="dp-big">${fmt(q.amount)}</div><div class="dp-row"><span>${q.bank}</span><b>${q.account}</b></div>
    <div class="dp-row"><span>Nội dung</span><b>${q.code}</b></div>`;
}

// The right pane of a state with lines, a QR or the thanks; the welcome
// otherwise.
function displayPane(st) {
  if (st.qr) return displayQR(st.qr, false);
  if (st.thanks) {
    const change = toNum(st.change) ? displayRow('Tiền thừa', fmt(st.change)) : '';
    return html`<div class="dp-thanks">Cảm ơn quý khách!</div>${displayRow('Tổng tiền', fmt(st.total))}
      ${displayRow('Khách đưa', fmt(st.paid))}${change}`;
  }
  if (!(st.lines || []).length) return displayWelcome(st.shop || '');
  const rows = [displayRow('Tổng tiền hàng', fmt(toNum(st.sub) + toNum(st.vat)))];
  if (toNum(st.discount)) rows.push(displayRow('Giảm giá', '-' + fmt(st.discount)));
  if (toNum(st.deposit)) rows.push(displayRow('Đã cọc', '-' + fmt(st.deposit)));
  rows.push(html`<div class="dp-row"><span>Khách cần trả</span></div>`);
  rows.push(html`<div class="dp-big">${fmt(st.due === undefined ? st.total : st.due)}</div>`);
  return html`${rows}`;
}

function displayItems(lines) {
  return html`${lines.map(l => html`<div class="dp-item"><div><div>${l.name}${l.gift ? ' (quà tặng)' : ''}</div>
    <div class="dp-sub">${fmtQ(l.qty)} ${l.unit} × ${fmt(l.price)}</div></div><div class="dp-amt">${fmt(l.amount)}</div></div>`)}`;
}

// Draws a state: the QR leaves the left pane as it was; the thanks clears it.
function drawDisplay(st) {
  $('#dpShop').textContent = st.shop || '';
  const right = $('#dpRight');
  right.innerHTML = displayPane(st);
  if (st.qr) {
    const img = $('.dp-qr', right);
    // Unless a newer state has been drawn meanwhile.
    onImageFailure(img, () => { if (right.contains(img)) right.innerHTML = displayQR(st.qr, true); });
    return;
  }
  const items = $('#dpItems');
  if (st.thanks) {
    $('#dpCust').textContent = '';
    items.innerHTML = '';
    return;
  }
  // A walk-in customer has no name to show.
  $('#dpCust').textContent = st.customer ? 'Khách hàng: ' + st.customer : '';
  items.innerHTML = displayItems(st.lines || []);
  items.scrollTop = items.scrollHeight;
}

async function pollDisplay(state) {
  try {
    const st = (await GET('/api/display')) || {};
    const text = JSON.stringify(st);
    if (text === state.last) return;
    state.last = text;
    drawDisplay(st);
  } catch (e) {
    // the next poll tries again
  }
}

async function startDisplay() {
  try {
    // A server out of reach is waited for: the display comes up by itself.
    await loadMeWhenReachable();
  } catch (e) {
    return;
  }
  const shop = (APP.settings || {}).shopName || '';
  $('#dpShop').textContent = shop;
  $('#dpRight').innerHTML = displayWelcome(shop);
  document.addEventListener('dblclick', () => {
    const d = document.documentElement;
    if (d.requestFullscreen) d.requestFullscreen().catch(() => null);
  });
  const state = { last: null };
  await pollDisplay(state);
  setInterval(() => pollDisplay(state), DISPLAY_POLL_MS);
}

if (typeof document !== 'undefined') startDisplay();
