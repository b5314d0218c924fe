// POS prices and totals: the unit price of a cart line, automatic gifts, the
// invoice promotion, and the totals chain with the company and cash parts.
// The server takes the lines' prices as sent and recomputes the money with
// the same rounding, so what the cashier sees here is what the invoice says.
'use strict';

function round0(x) {
  return Math.round(toNum(x));
}

// Typed amounts never go below 0: a negative price, discount or payment
// would only raise a total or be refused by the server.
function nonNeg(x) {
  return Math.max(0, toNum(x));
}

// The product's unit of that name; none for the base unit.
function unitOf(p, unitName) {
  if (!unitName || unitName === p.unit) return null;
  return (p.units || []).find(u => u.name === unitName) || null;
}

function unitRate(u) {
  return u ? toNum(u.rate) || 1 : 1;
}

function basePrice(p, u) {
  if (!u) return toNum(p.price);
  return u.price ? toNum(u.price) : toNum(p.price) * unitRate(u);
}

// Promotions running today for the tab's customer.
function activePromos(tab) {
  const today = ymd(new Date());
  const group = tab && tab.customer ? tab.customer.groupId || '' : '';
  return ((typeof POS !== 'undefined' && POS.promos) || []).filter(pr => {
    if (!pr.active) return false;
    if (pr.from && ymd(pr.from) > today) return false;
    if (pr.to && ymd(pr.to) < today) return false;
    const groups = pr.customerGroupIds || [];
    return !groups.length || (!!group && groups.includes(group));
  });
}

// {list, price, tag} of one unit of the product for the tab's customer;
// qtyBase (base units in the line) lets quantity breaks apply.
function priceFor(p, unitName, tab, qtyBase) {
  const u = unitOf(p, unitName);
  const rate = unitRate(u);
  const list = basePrice(p, u);
  let price = list;
  let tag = '';
  let fromList = true;
  const pr = tab && tab.pricing;
  if (pr) {
    const key = p.id + '|' + (u ? u.name : p.unit);
    const book = pr.book || {};
    if (pr.last && pr.last[key] !== undefined) {
      price = toNum(pr.last[key]);
      tag = 'Giá lần trước';
      fromList = false;
    } else if (book[p.id] !== undefined) {
      price = toNum(book[p.id]) * rate;
      tag = pr.bookName || 'Bảng giá';
      fromList = false;
    } else if (toNum(pr.groupDiscount)) {
      price = round0(list * (1 - pr.groupDiscount / 100));
      tag = 'Nhóm KH -' + pr.groupDiscount + '%';
    } else if (toNum(pr.tierDiscount)) {
      price = round0(list * (1 - pr.tierDiscount / 100));
      tag = 'Hạng ' + (pr.tierName || '') + ' -' + pr.tierDiscount + '%';
    }
  }
  const tiers = p.qtyPrices || [];
  if (fromList && tiers.length && qtyBase !== undefined) {
    let best = null;
    for (const t of tiers) {
      if (t.minQty > 0 && t.minQty <= qtyBase && (!best || t.minQty > best.minQty)) best = t;
    }
    if (best && best.price * rate < price) {
      price = round0(best.price * rate);
      tag = 'Giá sỉ từ ' + fmtQ(best.minQty) + ' ' + (p.unit || '');
    }
  }
  if (!tag) {
    const promo = activePromos(tab).find(x => x.type === 'product' &&
      ((x.productIds || []).includes(p.id) || (!!p.categoryId && (x.categoryIds || []).includes(p.categoryId))));
    if (promo) {
      price = promo.discountPct ? round0(list * (1 - promo.discountPct / 100))
        : Math.max(0, list - toNum(promo.discountAmt) * rate);
      tag = 'KM: ' + promo.name;
    }
  }
  return { list, price, tag };
}

// Re-prices a line from its product (a line whose product is no longer in
// the catalogue keeps its price).
function repriceLine(line, tab, qtyBase) {
  const p = APP.productMap[line.productId];
  if (!p) return;
  const r = priceFor(p, line.unit, tab, qtyBase);
  line.listPrice = r.list;
  line.price = r.price;
  line.tag = r.tag;
}

// Gift lines of the gift promotions that the cart's goods earn.
function giftLines(tab) {
  const out = [];
  for (const pr of activePromos(tab)) {
    if (pr.type !== 'gift' || !pr.buyId || !pr.giftId) continue;
    let q = 0;
    for (const l of tab.lines) if (!l.gift && l.productId === pr.buyId) q += toNum(l.qty) * (toNum(l.rate) || 1);
    // The small allowance keeps 0.3 kg over 0.1 kg steps at 3 despite binary fractions.
    const times = Math.floor(round3(q) / (toNum(pr.buyQty) || 1) + 1e-9);
    const gift = APP.productMap[pr.giftId];
    if (times <= 0 || !gift) continue;
    out.push({
      productId: gift.id, code: gift.code, name: pName(gift), unit: gift.unit || '', rate: 1,
      qty: times * (toNum(pr.giftQty) || 1), price: 0, listPrice: toNum(gift.price), tag: 'Tặng: ' + pr.name,
      serials: [], vat: false, vatRate: toNum(gift.vatRate) || toNum(APP.settings.defaultVAT), note: '',
      manualPrice: false, gift: true, autoGift: true,
    });
  }
  return out;
}

// The invoice promotion that gives the most on sub, or none.
function bestInvoicePromo(tab, sub) {
  let best = null;
  for (const pr of activePromos(tab)) {
    if (pr.type !== 'invoice' || sub < toNum(pr.minTotal)) continue;
    const value = pr.discountPct ? round0(sub * pr.discountPct / 100) : toNum(pr.discountAmt);
    if (!best || value > best.value) best = { value, name: pr.name };
  }
  return best;
}

// The totals of a tab; re-prices tiered lines, regenerates gift lines and
// sets the automatic invoice discount on the way.
function compute(tab) {
  for (const l of tab.lines) {
    const p = APP.productMap[l.productId];
    if (!l.manualPrice && !l.gift && p && (p.qtyPrices || []).length) repriceLine(l, tab, toNum(l.qty) * (toNum(l.rate) || 1));
  }
  tab.lines = tab.lines.filter(l => !l.autoGift).concat(giftLines(tab));

  let sub = 0;
  let vat = 0;
  let comp = 0;
  let cash = 0;
  let qty = 0;
  const tags = [];
  for (const l of tab.lines) {
    l.amount = round0(toNum(l.qty) * toNum(l.price));
    l.vatAmount = l.vat ? round0(l.amount * toNum(l.vatRate) / 100) : 0;
    sub += l.amount;
    vat += l.vatAmount;
    if (l.vat) comp += l.amount + l.vatAmount;
    else cash += l.amount;
    qty += toNum(l.qty);
    if ((l.autoGift || String(l.tag || '').startsWith('KM')) && l.tag && !tags.includes(l.tag)) tags.push(l.tag);
  }
  let promoNote = tags.join('; ');

  if (!tab.discountManual) {
    const best = bestInvoicePromo(tab, sub);
    tab.discount = best ? best.value : 0;
    if (best) promoNote += (promoNote ? '; ' : '') + best.name;
  } else if (tab.discountPct) {
    tab.discount = round0(sub * tab.discountPct / 100);
  }
  const discount = nonNeg(tab.discount);
  const settings = APP.settings || {};
  const pointsValue = round0(toNum(tab.pointsUsed) * toNum(settings.pointValue));
  const fee = tab.mode === 'delivery' && tab.delivery ? nonNeg(tab.delivery.fee) : 0;
  const voucher = tab.voucher ? Math.min(toNum(tab.voucher.value), Math.max(0, sub + vat - discount - pointsValue)) : 0;
  const total = Math.max(0, sub + vat - discount - pointsValue - voucher) + fee;
  const reductions = discount + pointsValue + voucher;
  const gross = comp + cash;
  const companyShare = gross ? round0(reductions * comp / gross) : 0;
  const company = comp - companyShare;
  const cashPart = total - company;
  const due = Math.max(0, total - toNum(tab.deposit));
  let paid;
  if (tab.method === 'split') {
    const s = tab.split || {};
    paid = nonNeg(s.cash) + nonNeg(s.bank) + nonNeg(s.card);
  } else if (tab.paid !== null && tab.paid !== undefined) {
    paid = nonNeg(tab.paid);
  } else {
    paid = tab.mode === 'delivery' ? 0 : due;
  }
  return {
    sub, vat, voucher, total, company, cashPart, pointsValue, fee, due, paid,
    change: Math.max(0, paid - due), debt: Math.max(0, due - paid), promoNote, qty: round3(qty), discount,
  };
}

// The amounts offered as buttons for a cash payment of due.
function quickCash(due) {
  if (!(due > 0)) return [];
  const out = [due];
  for (const step of [10000, 20000, 50000, 100000, 200000, 500000]) {
    const v = Math.ceil(due / step) * step;
    if (out.length < 5 && v > due && !out.includes(v)) out.push(v);
  }
  return out;
}

// ------------------------------------------------------------ editors

// A small pop-up under an element; Escape or a click outside closes it.
function popUnder(anchor, markup) {
  $$('.pos-pop').forEach(x => x._close && x._close());
  const pop = el(html`<div class="pos-pop">${markup}</div>`);
  document.body.appendChild(pop);
  const r = anchor.getBoundingClientRect();
  pop.style.left = Math.max(4, Math.min(window.innerWidth - 290, r.left + window.scrollX)) + 'px';
  pop.style.top = r.bottom + window.scrollY + 4 + 'px';
  const outside = e => {
    if (!pop.contains(e.target)) close();
  };
  const onKey = e => {
    if (e.key === 'Escape') {
      e.preventDefault();
      e.stopImmediatePropagation();
      close();
    }
  };
  function close() {
    document.removeEventListener('mousedown', outside, true);
    document.removeEventListener('keydown', onKey, true);
    pop.remove();
  }
  pop._close = close;
  setTimeout(() => {
    document.addEventListener('mousedown', outside, true);
    document.addEventListener('keydown', onKey, true);
  }, 0);
  moneyInputs(pop);
  return pop;
}

// "Xong" and Enter both finish a pop-up.
function onDone(pop, done) {
  $('[data-a="ok"]', pop).onclick = done;
  pop.addEventListener('keydown', e => {
    if (e.key === 'Enter') {
      e.preventDefault();
      done();
    }
  });
}

// "VNĐ" / "%" switch markup.
function unitSwitch(pct) {
  return html`<span class="pos-sw"><button type="button" data-u="vnd" class="btn sm${!pct && ' on'}">VNĐ</button>
    <button type="button" data-u="pct" class="btn sm${pct && ' on'}">%</button></span>`;
}

// The price of a line set by hand: list price, discount and selling price.
function pricePop(anchor, line) {
  if (!can('pos_price')) return toast('Bạn không có quyền sửa giá', 'err');
  let pct = false;
  const body = html`<div class="frow"><label>Đơn giá</label><input class="money" data-f="list" value="${fmt(line.listPrice)}"></div>
    <div class="frow"><label>Giảm giá ${unitSwitch(false)}</label><input class="money" data-f="disc" value="${fmt(Math.max(0, line.listPrice - line.price))}"></div>
    <div class="frow"><label>Giá bán</label><input class="money" data-f="price" value="${fmt(line.price)}"></div>
    <div class="flex"><button type="button" class="btn sm" data-a="reset">Giá gốc</button><span class="grow"></span>
    <button type="button" class="btn sm primary" data-a="ok">Xong</button></div>`;
  const pop = popUnder(anchor, body);
  const f = k => $(`[data-f="${k}"]`, pop);
  const listOf = () => nonNeg(pnum(f('list').value));
  const discOf = () => nonNeg(pnum(f('disc').value));
  const setPrice = () => {
    const list = listOf();
    const v = pct ? round0(list * (1 - discOf() / 100)) : list - discOf();
    f('price').value = fmt(Math.max(0, v));
  };
  const setDisc = () => {
    const list = listOf();
    const price = nonNeg(pnum(f('price').value));
    f('disc').value = pct ? String(round0((1 - price / (list || 1)) * 100)) : fmt(Math.max(0, list - price));
  };
  f('list').addEventListener('input', setPrice);
  f('disc').addEventListener('input', setPrice);
  f('price').addEventListener('input', setDisc);
  for (const b of $$('[data-u]', pop)) {
    b.onclick = () => {
      const wantPct = b.dataset.u === 'pct';
      if (wantPct === pct) return;
      const list = listOf();
      const d = discOf();
      pct = wantPct;
      f('disc').value = pct ? String(list ? round0(d / list * 100) : 0) : fmt(round0(list * d / 100));
      $$('[data-u]', pop).forEach(x => x.classList.toggle('on', x === b));
    };
  }
  const done = () => {
    line.listPrice = listOf();
    line.price = nonNeg(pnum(f('price').value));
    line.manualPrice = true;
    line.tag = line.listPrice !== line.price ? 'Giảm giá' : '';
    pop._close();
    refresh();
  };
  onDone(pop, done);
  $('[data-a="reset"]', pop).onclick = () => {
    line.manualPrice = false;
    repriceLine(line, curTab());
    pop._close();
    refresh();
  };
  setTimeout(() => f('price').focus(), 10);
}

// The invoice discount set by the cashier, in đồng or as a percentage.
function discountPop(anchor, tab) {
  if (!can('pos_price')) return toast('Bạn không có quyền giảm giá', 'err');
  let pct = !!tab.discountPct;
  const shown = pct ? String(tab.discountPct) : fmt(tab.discount);
  const body = html`<div class="frow"><label>Giảm giá ${unitSwitch(pct)}</label><input class="money" data-f="v" value="${shown}"></div>
    <div class="flex"><button type="button" class="btn sm" data-a="auto">Theo khuyến mại</button><span class="grow"></span>
    <button type="button" class="btn sm primary" data-a="ok">Xong</button></div>`;
  const pop = popUnder(anchor, body);
  const input = $('[data-f="v"]', pop);
  for (const b of $$('[data-u]', pop)) {
    b.onclick = () => {
      pct = b.dataset.u === 'pct';
      $$('[data-u]', pop).forEach(x => x.classList.toggle('on', x === b));
    };
  }
  const done = () => {
    const v = nonNeg(pnum(input.value));
    tab.discountManual = true;
    if (pct) {
      tab.discountPct = Math.min(100, v);
    } else {
      tab.discountPct = 0;
      tab.discount = v;
    }
    pop._close();
    refresh();
  };
  onDone(pop, done);
  $('[data-a="auto"]', pop).onclick = () => {
    tab.discountManual = false;
    tab.discountPct = 0;
    tab.discount = 0;
    pop._close();
    refresh();
  };
  setTimeout(() => input.focus(), 10);
}
