// The POS page: open carts as tabs kept per user in local storage, the
// layout with its keys, cart lines, the customer, the product grid and the
// start-up. Prices and totals are in pos-price.js, payment and checkout in
// pos-pay.js, the customer display's states in pos-display.js, the menu and
// its dialogs in pos-side.js.
'use strict';

const POS = {
  tabs: [],
  cur: 0,
  promos: [],
  cat: '',
  print: true,
  sel: null,
  busy: false,
  showPay: false,
  qrShowing: false,
  vchk: false,
  shift: null,
  shiftSum: null,
  shiftRequired: false,
  lastHandover: 0,
  // The kept carts shown while the server could not be reached at start.
  offline: false,
  keysOn: false,
};

const MODES = [['quick', 'Bán nhanh'], ['normal', 'Bán thường'], ['delivery', 'Bán giao hàng']];

function emptyDelivery() {
  return { partnerId: '', receiver: '', phone: '', address: '', code: '', fee: 0, shipCost: 0 };
}

function newTab(kind = 'invoice') {
  const same = POS.tabs.filter(t => t.kind === kind);
  const mode = storeGet('qmt_pos_mode');
  return {
    id: Math.random().toString(36).slice(2) + Date.now().toString(36),
    kind,
    no: same.reduce((m, t) => Math.max(m, toNum(t.no)), 0) + 1,
    lines: [],
    customer: null,
    pricing: null,
    discount: 0,
    discountPct: 0,
    discountManual: false,
    paid: null,
    method: 'cash',
    split: { cash: 0, bank: 0, card: 0 },
    note: '',
    mode: MODES.some(m => m[0] === mode) ? mode : 'quick',
    delivery: emptyDelivery(),
    pointsUsed: 0,
    orderId: '',
    orderCode: '',
    deposit: 0,
    expectedDate: '',
    dueDate: '',
  };
}

function curTab() {
  return POS.tabs[POS.cur];
}

function tabName(t) {
  return t.repairCode || t.orderCode || (t.kind === 'order' ? 'Đặt hàng ' : 'Hóa đơn ') + t.no;
}

function tabsKey() {
  return 'qmt_pos_tabs_' + (APP.me ? APP.me.id : '');
}

// The tabs as saved: the customer pricing is fetched again on the next start.
function tabsJSON() {
  return JSON.stringify({ tabs: POS.tabs.map(t => Object.assign({}, t, { pricing: null })), cur: POS.cur });
}

// Written at every change, so that a page closed right after a scan keeps
// it; the carts shown from storage while the server is out of reach are
// never written back.
function saveTabs() {
  if (!POS.offline) storeSet(tabsKey(), tabsJSON());
}

// A short mark of the session token (not the token): tells whether the
// user remembered below is the user of this browser's session.
function tokenMark(token) {
  let h = 0x811c9dc5;
  for (let i = 0; i < token.length; i++) h = Math.imul(h ^ token.charCodeAt(i), 0x01000193) >>> 0;
  return h.toString(16);
}

// Who last sold at this browser, with the mark of that session, so that
// the page can show that user's carts before the server answers.
function rememberUser() {
  storeSet('qmt_pos_user', JSON.stringify({ id: APP.me.id, name: APP.me.name, tk: tokenMark(storeGet('qmt_tk') || '') }));
}

function rememberedUser() {
  try {
    const u = JSON.parse(storeGet('qmt_pos_user') || 'null');
    return u && u.id && u.tk === tokenMark(storeGet('qmt_tk') || '') ? u : null;
  } catch (e) {
    return null;
  }
}

// The saved tabs of this user, or none when there are none or they cannot
// be read.
function savedTabs() {
  try {
    const v = JSON.parse(storeGet(tabsKey()) || 'null');
    if (!v || !Array.isArray(v.tabs) || !v.tabs.length) return null;
    const tabs = v.tabs.filter(t => t && typeof t === 'object' && Array.isArray(t.lines));
    if (!tabs.length) return null;
    const cur = Math.min(Math.max(0, Math.floor(toNum(v.cur))), tabs.length - 1);
    return { tabs, cur };
  } catch (e) {
    return null;
  }
}

function ensureTab() {
  if (!POS.tabs.some(t => t.kind === 'invoice')) POS.tabs.push(newTab('invoice'));
  POS.cur = Math.min(Math.max(0, POS.cur), POS.tabs.length - 1);
}

// ------------------------------------------------------------ layout

function layout() {
  const modes = MODES.map(([k, label]) => html`<button type="button" class="btn" data-mode="${k}">${label}</button>`);
  const markup = html`<div class="pos">
    <header class="pos-top"><div class="pos-search">${ic('search')}<input id="posSearch" placeholder="Tìm hàng hóa (F3)" autocomplete="off"></div>
    <div id="posTabs" class="pos-tabs"></div>
    ${can('returns') && html`<button type="button" class="btn" id="posReturn" aria-label="Trả hàng">${ic('undo')}<span class="lbl"> Trả hàng</span></button>`}
    <button type="button" class="btn pos-ic" id="posPrint" aria-label="In hóa đơn">${ic('printer')}</button>
    <button type="button" class="btn pos-ic" id="posMenu" title="Menu" aria-label="Menu">${ic('menu')}</button></header>
    <main class="pos-main"><section class="pos-left"><div id="posLines" class="pos-lines"></div>
    <footer class="pos-foot"><input id="posNote" placeholder="Ghi chú đơn hàng"><div class="pos-modes">${modes}</div></footer></section>
    <aside class="pos-right"><div class="pos-info"><b>${(APP.me || {}).name}</b><span id="posBranch"></span><span id="posClock"></span></div>
    <div id="posCust" class="pos-cust"></div><div id="posPanel" class="pos-panel"></div></aside></main></div>`;
  document.getElementById('pos').innerHTML = markup;

  const search = $('#posSearch');
  const findProducts = productSource();
  // The text the suggestion list on screen was made for.
  let listedFor = null;
  // Registered before the suggestion list: Enter acts on what the box holds
  // now. A scanned code wins over the highlighted suggestion; a list made
  // for an earlier text (a scanner types faster than the list follows) is
  // not picked from; a text that names nothing says so.
  search.addEventListener('keydown', e => {
    if (e.key !== 'Enter') return;
    const text = search.value.trim();
    const hit = findByCode(text);
    if (!hit && search._acOpen && listedFor === text && findProducts(text).length) return;
    e.preventDefault();
    e.stopImmediatePropagation();
    productAc.close();
    if (!text) return;
    const found = hit ? null : findProducts(text)[0];
    if (!hit && !found) {
      search.select();
      return toast('Không tìm thấy hàng hóa: ' + text, 'err');
    }
    search.value = '';
    if (hit) addItem(hit.product, hit.unit, hit.qty, hit.amount);
    else addItem(found);
  });
  const productAc = autocomplete(search, {
    source: text => {
      listedFor = text;
      return findProducts(text);
    },
    render: p => productRender(p),
    onPick: p => {
      search.value = '';
      addItem(p);
    },
    minLen: 1,
    width: 520,
  });

  const ret = $('#posReturn');
  if (ret) ret.onclick = () => returnSearch();
  $('#posPrint').onclick = togglePrint;
  $('#posMenu').onclick = e => {
    e.stopPropagation();
    showMenu($('#posMenu'));
  };
  $('#posNote').addEventListener('input', () => {
    curTab().note = $('#posNote').value;
    saveTabs();
  });
  for (const b of $$('[data-mode]')) b.onclick = () => setMode(b.dataset.mode);
  drawPrintToggle();
  if (!POS.keysOn) {
    POS.keysOn = true;
    document.addEventListener('keydown', onKeys, true);
    // A page closed or put away keeps its carts as they are this moment.
    window.addEventListener('pagehide', saveTabs);
    window.addEventListener('resize', fitDock);
  }
}

const KEYS = {
  F2: () => addTab('invoice'),
  F3: () => {
    const s = $('#posSearch');
    s.focus();
    s.select();
  },
  F4: () => {
    const c = $('#custSearch');
    if (c) c.focus();
  },
  F8: () => {
    const p = $('#payInput');
    if (p) {
      p.focus();
      p.select();
    }
  },
  F9: () => checkout(false),
  F10: togglePrint,
};

function onKeys(e) {
  const f = KEYS[e.key];
  if (!f) return;
  e.preventDefault();
  e.stopPropagation();
  f();
}

function clock() {
  const c = $('#posClock');
  if (c) c.textContent = dt(new Date());
}

function drawPrintToggle() {
  const b = $('#posPrint');
  if (!b) return;
  b.style.opacity = POS.print ? '1' : '0.45';
  b.title = POS.print ? 'Đang bật in hóa đơn (F10)' : 'Đang tắt in hóa đơn (F10)';
}

function togglePrint() {
  POS.print = !POS.print;
  storeSet('qmt_pos_print', POS.print ? '1' : '0');
  drawPrintToggle();
  toast(POS.print ? 'Sẽ in hóa đơn khi thanh toán' : 'Không in hóa đơn');
}

function setMode(mode) {
  const t = curTab();
  const was = t.mode;
  t.mode = mode;
  storeSet('qmt_pos_mode', mode);
  if (mode === 'delivery' && was !== 'delivery') t.paid = 0;
  if (mode !== 'delivery' && was === 'delivery') t.paid = null;
  POS.showPay = false;
  refresh();
}

// ------------------------------------------------------------ tabs

function addTab(kind) {
  POS.tabs.push(newTab(kind));
  POS.cur = POS.tabs.length - 1;
  POS.sel = null;
  POS.showPay = false;
  refresh();
  $('#posSearch').focus();
}

function showTab(i) {
  POS.cur = i;
  POS.sel = null;
  POS.showPay = false;
  refresh();
}

async function closeTab(i) {
  const t = POS.tabs[i];
  const ask = cartHeld(t)
    ? html`<b>${tabName(t)}</b> chưa rõ đã được lưu chưa. Đóng thì không biết được kết quả nữa. Vẫn đóng?`
    : html`Đóng <b>${tabName(t)}</b>? Các hàng đã chọn sẽ bị xóa.`;
  if (t.lines.length && !(await confirmBox(ask, 'Đóng'))) return;
  removeTab(t);
  refresh();
}

function removeTab(t) {
  const i = POS.tabs.indexOf(t);
  if (i < 0) return;
  POS.tabs.splice(i, 1);
  if (i < POS.cur) POS.cur--;
  ensureTab();
  POS.sel = null;
}

function drawTabs() {
  const box = $('#posTabs');
  const items = POS.tabs.map((t, i) => {
    const count = t.lines.length ? ' (' + t.lines.length + ')' : '';
    const icon = t.kind === 'order' ? ic('clock') : '';
    return html`<div class="pos-tab${i === POS.cur && ' on'}" data-i="${i}">${icon}<span>${tabName(t)}${count}</span>
      <button type="button" class="pos-tab-x" data-x="${i}" aria-label="Đóng">×</button></div>`;
  });
  box.innerHTML = html`${items}<button type="button" class="pos-tab-add" title="Thêm hóa đơn (F2)">+</button>`;
  for (const d of $$('.pos-tab', box)) {
    d.onclick = e => {
      if (e.target.closest('.pos-tab-x')) return;
      showTab(Number(d.dataset.i));
    };
  }
  for (const x of $$('.pos-tab-x', box)) x.onclick = () => closeTab(Number(x.dataset.x));
  $('.pos-tab-add', box).onclick = () => addTab('invoice');
}

// ------------------------------------------------------------ lines

function stockOn(p) {
  return toNum(p.onHand);
}

// A line of a serial-tracked product: its quantity is the number of its
// serials, chosen in the serial picker.
function isSerialLine(l) {
  const p = APP.productMap[l.productId];
  return !!(p && p.trackSerial) || (l.serials || []).length > 0;
}

// The serials of the branch's stock chosen for a product, for about qty base
// units; nothing when the picker is closed or fails (the failure is shown).
async function pickSerials(p, qty, selected) {
  try {
    return await serialPicker(p, qty, selected);
  } catch (e) {
    toastErr(e);
    return undefined;
  }
}

// What a cashier who tries to change a held cart is told.
function heldText(t) {
  return t.kind === 'order'
    ? 'Đơn đặt hàng đang chờ kết quả (mất kết nối): không sửa được. Bấm ĐẶT HÀNG lại để biết kết quả; bán hàng khác ở hóa đơn mới (F2).'
    : 'Hóa đơn đang chờ kết quả thanh toán (mất kết nối): không sửa được. Bấm THANH TOÁN lại để biết kết quả; bán hàng khác ở hóa đơn mới (F2).';
}

async function addItem(p, unit, qty, amount) {
  if (!p) return;
  const t = curTab();
  if (cartHeld(t)) return toast(heldText(t), 'err', 6000);
  if (!p.active) return toast('Hàng đã ngừng kinh doanh', 'err');
  const unitName = unit ? unit.name : p.unit || '';
  const rate = unit ? unitRate(unit) : 1;
  const given = qty > 0 ? qty : 0;
  if (!p.trackSerial && !p.weighted) {
    const same = t.lines.find(l => l.productId === p.id && l.unit === unitName && !l.gift && !l.manualPrice);
    if (same) {
      same.qty = round3(same.qty + (given || 1));
      POS.sel = t.lines.indexOf(same);
      refresh();
      return;
    }
  }
  const pr = priceFor(p, unitName, t);
  const line = {
    productId: p.id, code: p.code, name: pName(p), unit: unitName, rate, qty: given || 1,
    price: pr.price, listPrice: pr.list, tag: pr.tag, serials: [], vat: false,
    vatRate: toNum(p.vatRate) || toNum(APP.settings.defaultVAT), note: '', manualPrice: false, gift: false, autoGift: false,
  };
  if (amount > 0 && given > 0) {
    line.price = round0(amount / given);
    line.manualPrice = true;
  }
  if (p.trackSerial) {
    const got = await pickSerials(p, round3(line.qty * rate));
    if (!got || !got.length) return;
    line.serials = got;
    line.qty = round3(got.length / rate);
  }
  t.lines.push(line);
  if (t === curTab()) POS.sel = t.lines.length - 1;
  if (p.type !== 'service' && !APP.settings.allowNegative && stockOn(p) - line.qty * rate < 0) {
    toast(pName(p) + ': tồn kho chỉ còn ' + fmtQ(stockOn(p)), 'err', 4500);
  }
  refresh();
}

// The serial picker again over a line's choice: an empty choice removes the
// line, any other sets its serials and quantity; closing changes nothing.
async function editSerials(tab, l) {
  const p = APP.productMap[l.productId] || { id: l.productId, name: l.name };
  const rate = toNum(l.rate) || 1;
  const got = await pickSerials(p, round3(toNum(l.qty) * rate), l.serials || []);
  if (!got) return;
  const i = tab.lines.indexOf(l);
  if (i < 0) return;
  if (!got.length) {
    tab.lines.splice(i, 1);
    POS.sel = null;
  } else {
    l.serials = got;
    l.qty = round3(got.length / rate);
  }
  refresh();
}

function unitSelect(p, l) {
  const opts = [[p.unit || '', p.unit || '']].concat((p.units || []).map(u => [u.name, u.name]));
  return html`<select data-a="unit">${optionTags(opts, l.unit)}</select>`;
}

function lineRow(l, i, tab) {
  const p = APP.productMap[l.productId];
  const tag = l.tag ? html` <span class="tag ${l.gift ? 'green' : 'orange'}">${l.tag}</span>` : '';
  const gift = l.gift ? html` <span class="tag green">Quà tặng</span>` : '';
  const sub = [];
  if (p && p.type !== 'service' && stockOn(p) < l.qty * l.rate) sub.push(html`<span class="red">Tồn: ${fmtQ(stockOn(p))}</span>`);
  if ((l.serials || []).length) sub.push(html`<a href="#" data-a="serials">S/N: ${l.serials.join(', ')}</a>`);
  sub.push(html`<label class="chk"><input type="checkbox" data-a="vat"${l.vat && html` checked`}${l.gift && html` disabled`}> Xuất HĐ VAT ${l.vatRate}%</label>`);
  const serial = isSerialLine(l);
  const unit = p && !serial ? unitSelect(p, l) : html`<span>${l.unit}</span>`;
  const ro = l.autoGift || serial ? html` readonly` : '';
  const list = l.listPrice !== l.price ? html`<s class="muted sm">${fmt(l.listPrice)}</s>` : '';
  const vat = l.vat ? html`<div class="sm muted">+VAT ${fmt(l.vatAmount)}</div>` : '';
  return html`<div class="pos-line${i === POS.sel && ' sel'}" data-i="${i}">
    <div class="pl-no">${i + 1}</div><button type="button" class="pl-del" data-a="del" title="Xóa">${ic('trash')}</button>
    <div class="pl-code">${l.code}</div>
    <div class="pl-name"><div>${l.name}${tag}${gift}</div><div class="pl-sub sm">${sub}</div>
    <input class="pl-note sm" data-a="note" placeholder="Ghi chú..." value="${l.note}"></div>
    <div class="pl-unit">${unit}</div>
    <div class="pl-qty"><button type="button" class="btn sm" data-a="minus">−</button>
    <input data-a="qty" value="${fmtQ(l.qty)}"${ro}><button type="button" class="btn sm" data-a="plus">+</button></div>
    <div class="pl-price" data-a="price">${list}<div>${fmt(l.price)}</div></div>
    <div class="pl-amt b">${fmt(l.amount)}${vat}</div></div>`;
}

function drawLines(tab) {
  const box = $('#posLines');
  if (!tab.lines.length) {
    const what = tab.kind === 'order' ? 'đơn đặt hàng' : 'hóa đơn';
    box.innerHTML = html`<div class="pos-empty">${ic('cart')}<div>Chưa có hàng hóa trong ${what}</div>
      <div class="muted sm">Nhập tên, mã hoặc quét mã vạch tại ô tìm kiếm (F3)</div></div>`;
    return;
  }
  const held = cartHeld(tab);
  box.innerHTML = html`${held && html`<div class="pos-held" role="status">${heldText(tab)}</div>`}
    <div class="pos-rows"${held && html` inert`}>${tab.lines.map((l, i) => lineRow(l, i, tab))}</div>`;
  for (const row of $$('.pos-line', box)) {
    const i = Number(row.dataset.i);
    const l = tab.lines[i];
    const on = (a, ev, f) => {
      const x = $(`[data-a="${a}"]`, row);
      if (x) x.addEventListener(ev, f);
    };
    on('del', 'click', () => {
      tab.lines.splice(i, 1);
      POS.sel = null;
      refresh();
    });
    const step = d => {
      if (l.autoGift) return;
      if (isSerialLine(l)) return editSerials(tab, l);
      l.qty = round3(l.qty + d);
      if (l.qty <= 0) tab.lines.splice(i, 1);
      refresh();
    };
    on('minus', 'click', () => step(-1));
    on('plus', 'click', () => step(1));
    on('qty', 'change', e => {
      const v = pnum(e.target.value);
      if (v > 0 && !l.autoGift && !isSerialLine(l)) l.qty = round3(v);
      refresh();
    });
    on('qty', 'keydown', e => {
      if (e.key === 'Enter') {
        e.preventDefault();
        e.target.blur();
        $('#posSearch').focus();
      }
    });
    on('unit', 'change', e => {
      const p = APP.productMap[l.productId];
      const u = p && unitOf(p, e.target.value);
      l.unit = e.target.value;
      l.rate = unitRate(u);
      if (!l.gift) {
        l.manualPrice = false;
        repriceLine(l, tab);
      }
      refresh();
    });
    on('vat', 'change', e => {
      l.vat = e.target.checked;
      refresh();
    });
    on('note', 'input', e => {
      l.note = e.target.value;
      saveTabs();
    });
    on('price', 'click', e => pricePop(e.currentTarget, l));
    on('serials', 'click', e => {
      e.preventDefault();
      editSerials(tab, l);
    });
  }
}

// ------------------------------------------------------------ customer

async function setCustomer(c) {
  const t = curTab();
  t.customer = c ? Object.assign({}, c) : null;
  t.pricing = null;
  t.pointsUsed = 0;
  if (c) {
    await loadPricing(t);
    if (t.mode === 'delivery' && !t.delivery.receiver) {
      t.delivery.receiver = c.name || '';
      t.delivery.phone = c.phone || '';
      t.delivery.address = c.address || '';
    }
  }
  for (const l of t.lines) if (!l.manualPrice && !l.gift) repriceLine(l, t);
  if (c && t.pricing && toNum(t.pricing.debtCompany) + toNum(t.pricing.debtCash) > 0) warnOverdue(c);
  refresh();
}

// The customer's debts past their due date among the reminders: how many
// and their sum.
function overdueOf(reminders, customerId) {
  const late = ((reminders || {}).customers || []).filter(x => x.id === customerId && toNum(x.days) > 0);
  return { count: late.length, sum: late.reduce((s, x) => s + toNum(x.remain), 0) };
}

// Warns the cashier of a chosen customer's overdue debts; a failed look-up
// says nothing.
async function warnOverdue(c) {
  try {
    const late = overdueOf(await GET('/api/reminders?customer=' + encodeURIComponent(c.id)), c.id);
    if (late.count) toast(c.name + ' có ' + late.count + ' khoản nợ QUÁ HẠN: ' + fmt(late.sum) + 'đ', 'err', 6000);
  } catch (e) {
    // the warning is a courtesy only
  }
}

async function loadPricing(t) {
  if (!t.customer) return;
  try {
    t.pricing = await GET('/api/pricing?customer=' + encodeURIComponent(t.customer.id));
  } catch (e) {
    t.pricing = null;
  }
}

function custBoxKey(t) {
  return t.id + '|' + (t.customer ? t.customer.id : '') + '|' + (t.pricing ? 1 : 0);
}

function drawCustomer(t) {
  const box = $('#posCust');
  const key = custBoxKey(t);
  if (box.dataset.key === key) return;
  box.dataset.key = key;
  const c = t.customer;
  if (!c) {
    box.innerHTML = html`<div class="flex"><input id="custSearch" class="grow" placeholder="Tìm khách hàng (F4)" autocomplete="off">
      <button type="button" class="btn" id="custAdd" title="Thêm khách hàng">${ic('plus')}</button></div>`;
    const input = $('#custSearch');
    const after = async saved => {
      await customers(true);
      setCustomer(saved);
    };
    autocomplete(input, {
      source: customerSource(),
      render: customerRender,
      onPick: cu => setCustomer(cu),
      addText: 'Thêm khách hàng mới',
      onAdd: typed => customerForm(/^\d+$/.test(typed) ? { phone: typed } : { name: typed }, after),
      minLen: 1,
    });
    $('#custAdd').onclick = () => customerForm({}, after);
    return;
  }
  const pr = t.pricing || {};
  const s = APP.settings || {};
  const debt = toNum(pr.debtCompany) + toNum(pr.debtCash);
  const debtText = debt > 0 ? html`Nợ: <b class="red">${fmt(debt)}</b>${toNum(pr.debtCompany) > 0 ? html` (cty ${fmt(pr.debtCompany)})` : ''}`
    : html`<span class="muted">Không nợ</span>`;
  const info = [html`<span>${debtText}</span>`];
  if (s.pointsEnabled) info.push(html`<span>Điểm: <b>${fmtQ(c.points)}</b></span>`);
  if (c.creditDays) info.push(html`<span>Nợ ${c.creditDays} ngày</span>`);
  if (c.creditLimit) info.push(html`<span>Hạn mức ${fmt(c.creditLimit)}</span>`);
  if (pr.bookName) info.push(html`<span class="tag blue">${pr.bookName}</span>`);
  if (pr.tierName) info.push(html`<span class="tag orange">${pr.tierName}</span>`);
  box.innerHTML = html`<div class="pos-chip">${ic('user')}<b class="grow pos-cname">${c.name}</b><span class="muted">${c.phone}</span>
    ${c.isDealer ? html`<span class="tag blue">Đại lý</span>` : ''}<button type="button" class="pos-chip-x" aria-label="Bỏ chọn">×</button></div>
    <div class="pos-cinfo sm">${info}</div>`;
  $('.pos-chip-x', box).onclick = () => setCustomer(null);
  $('.pos-cname', box).onclick = () => customerPanel(c).catch(toastErr);
}

// ------------------------------------------------------------ product grid

function drawGrid(t, c) {
  const cats = catOptions('Tất cả').map(([id, name]) => html`<button type="button" class="btn sm${POS.cat === id && ' on'}" data-cat="${id}">${name}</button>`);
  const shown = APP.products.filter(p => p.active && (!POS.cat || p.categoryId === POS.cat)).slice(0, 300);
  const cards = shown.map(p => {
    const thumb = p.image ? html`<img src="${p.image}" alt="">` : html`<span>${(p.name || '?').charAt(0).toUpperCase()}</span>`;
    const badge = p.type !== 'service' ? html`<span class="pg-stock">${fmtQ(p.onHand)}</span>` : '';
    return html`<button type="button" class="pg-card" data-id="${p.id}"><div class="pg-img">${thumb}${badge}</div>
      <div class="pg-name">${pName(p)}</div><div class="pg-price b">${fmt(p.price)}</div></button>`;
  });
  const payText = t.kind === 'order' ? 'ĐẶT HÀNG' : 'THANH TOÁN';
  const box = $('#posPanel');
  box.innerHTML = html`<div class="pg-cats">${cats}</div><div class="pg-grid">${cards.length ? cards : html`<div class="muted">Không có hàng hóa</div>`}</div>
    <div class="pg-foot pos-dock"><div class="flex"><span>Khách cần trả <span class="tag">${fmtQ(c.qty)}</span></span><span class="grow"></span>
    <b class="pos-big">${fmt(c.due)}</b></div>${payButton('gridPay', payText + ' (F9)')}</div>`;
  for (const b of $$('[data-cat]', box)) {
    b.onclick = () => {
      POS.cat = b.dataset.cat;
      refresh();
    };
  }
  for (const b of $$('.pg-card', box)) b.onclick = () => addItem(APP.productMap[b.dataset.id]);
  $('#gridPay').onclick = () => {
    if (!t.lines.length) return toast('Chưa có hàng hóa', 'err');
    POS.showPay = true;
    refresh();
  };
}

// ------------------------------------------------------------ redraw

function refresh() {
  ensureTab();
  const t = curTab();
  drawTabs();
  for (const b of $$('[data-mode]')) b.classList.toggle('on', b.dataset.mode === t.mode);
  const note = $('#posNote');
  if (note.value !== t.note) note.value = t.note || '';
  $('#posBranch').textContent = branchName(APP.branch);
  const c = compute(t);
  POS.last = c;
  // A held cart shows what was sent and its pay button, and nothing in it
  // takes a change.
  const held = cartHeld(t);
  $('.pos').classList.toggle('held', held);
  $('#posCust').inert = held;
  $('.pos-foot').inert = held;
  drawLines(t);
  drawCustomer(t);
  if (t.mode === 'normal' && !POS.showPay && !held) drawGrid(t, c);
  else drawPayPanel(t, c);
  saveTabs();
  if (!POS.offline) pushDisplayDeb();
  fitDock();
}

// Where the panel's end is docked at the foot of the screen (phones and
// tablets), the page leaves room for it below the last line.
function fitDock() {
  const dock = $('.pos-dock');
  const docked = dock && getComputedStyle(dock).position === 'fixed';
  const room = docked ? dock.offsetHeight + 'px' : '';
  document.body.style.paddingBottom = room;
  // What the page scrolls to (a focused quantity, a line) stops above it.
  document.documentElement.style.scrollPaddingBottom = room;
}

// ------------------------------------------------------------ start-up

async function applyPageParams() {
  const q = new URLSearchParams(location.search);
  if (q.get('mode') === 'order') {
    POS.tabs.push(newTab('order'));
    POS.cur = POS.tabs.length - 1;
  }
  if (['mode', 'order', 'repair'].some(k => q.has(k))) history.replaceState(null, '', '/pos.html');
  for (const [param, load] of Object.entries(PAGE_LOADERS)) {
    if (!q.get(param)) continue;
    try {
      await load(q.get(param));
    } catch (e) {
      toastErr(e);
    }
  }
}

// The server cannot be reached at start: the carts this browser keeps for
// the user of its session are shown as they were saved, untouched (the bar
// says the page is reconnecting), until the server answers.
function showKeptCarts() {
  const who = rememberedUser();
  if (!who) return;
  APP.me = { id: who.id, name: who.name };
  const saved = savedTabs();
  if (!saved) return;
  POS.offline = true;
  POS.tabs = saved.tabs;
  POS.cur = saved.cur;
  layout();
  refresh();
  $('.pos').inert = true;
}

async function startPOS() {
  watchServer();
  try {
    await loadMeWhenReachable(showKeptCarts);
  } catch (e) {
    toastErr(e);
    return;
  }
  // Kept carts shown while the server was away stay on screen, untouched,
  // until the page is ready again.
  const kept = POS.offline;
  if (!can('pos')) {
    POS.offline = false;
    document.getElementById('pos').innerHTML = html`<div class="pad">Tài khoản không có quyền bán hàng. <a href="/">Về trang quản lý</a></div>`;
    return;
  }
  rememberUser();
  // This browser's own choice (F10), else the shop's setting.
  const printing = storeGet('qmt_pos_print');
  POS.print = printing === null ? !!APP.settings.autoPrint : printing !== '0';
  try {
    await loadProducts();
  } catch (e) {
    toastErr(e);
  }
  try {
    POS.promos = (await GET('/api/promotions')) || [];
  } catch (e) {
    POS.promos = [];
  }
  customers().catch(() => null);
  const saved = savedTabs();
  if (saved) {
    POS.tabs = saved.tabs;
    POS.cur = saved.cur;
  }
  ensureTab();
  if (!kept) layout();
  await refreshShift();
  if (POS.shiftRequired && !POS.shift) shiftOpenDialog();
  for (const t of POS.tabs) await loadPricing(t);
  await applyPageParams();
  POS.offline = false;
  if (kept) layout();
  refresh();
  $('#posSearch').focus();
  clock();
  setInterval(clock, 30000);
  startReminders(true);
}

if (typeof document !== 'undefined') startPOS();
