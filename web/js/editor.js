// The document editor of the back office: a product search with barcode
// scanning, the lines, and a right panel that each document fills with its
// own totals and save button. Purchases, purchase returns, transfers and
// stock takes are written here; purchase orders use the same editor.
'use strict';

// ------------------------------------------------------------ lines

// A new editor line of product p in unit (null: the base unit).
function editorLine(p, unit, qty) {
  return {
    productId: p.id,
    code: p.code,
    name: pName(p),
    unit: unit ? unit.name : p.unit,
    rate: unit ? toNum(unit.rate) || 1 : 1,
    qty: qty !== undefined && qty !== null ? qty : p.trackSerial ? 0 : 1,
    serials: [],
    batchCode: '',
    expiry: '',
    product: p,
  };
}

// An editor line from a stored document's line; its product when loaded.
function editorLineOf(l) {
  return {
    productId: l.productId,
    code: l.code,
    name: l.name,
    unit: l.unit,
    rate: toNum(l.rate) || 1,
    qty: toNum(l.qty),
    price: toNum(l.price),
    serials: [...(l.serials || [])],
    batchCode: l.batchCode || '',
    expiry: l.expiry || '',
    actual: toNum(l.actual),
    system: toNum(l.system),
    product: APP.productMap[l.productId],
  };
}

// The line that adding product p in unit merges into: same product, same
// unit name (a line without unit is in the base unit); never for goods with
// serial numbers, whose every unit is told apart.
function mergeTarget(lines, p, unit) {
  if (p.trackSerial) return null;
  const name = unit ? unit.name : p.unit;
  return lines.find(l => l.productId === p.id && (l.unit || p.unit) === name) || null;
}

// Adds product p: the quantity (else 1) onto the line it merges into, or a
// new line on top. Gives the line and whether it was merged.
function addLine(lines, p, unit, qty, merge = true) {
  const same = merge ? mergeTarget(lines, p, unit) : null;
  if (same) {
    same.qty = round3(toNum(same.qty) + (qty !== undefined && qty !== null ? toNum(qty) : 1));
    return { line: same, merged: true };
  }
  const line = editorLine(p, unit, qty);
  lines.unshift(line);
  return { line, merged: false };
}

// The serial numbers of a typed or scanned text: one per line, or separated
// by commas or semicolons; trimmed, empty ones and repeats dropped.
function parseSerials(text) {
  const out = [];
  for (const s of asText(text).split(/[\n\r,;]+/)) {
    const t = s.trim();
    if (t && !out.includes(t)) out.push(t);
  }
  return out;
}

// The quantity of a line in its unit that count serial numbers make.
function serialQty(count, rate) {
  return round3(count / (toNum(rate) || 1));
}

// The line's product: the loaded record, else what the line carries.
function lineProduct(l) {
  return l.product || APP.productMap[l.productId] || null;
}

// The price of a line at the product's cost for its unit.
function priceAtCost(line, p) {
  line.price = Math.round(toNum(p && p.cost) * (toNum(line.rate) || 1));
}

// The lines as a request sends them: only the given keys.
function linesOut(lines, keys) {
  return lines.map(l => Object.fromEntries(keys.map(k => [k, k === 'serials' ? [...(l.serials || [])] : l[k]])));
}

// ------------------------------------------------------------ cells

// An input of a line field in an editor column. kind "money" is read with
// pnum, "date" and "text" as typed, anything else as a number.
function edInput(i, key, value, kind = 'number') {
  const attrs = html`data-i="${i}" data-f="${key}" data-t="${kind}"`;
  if (kind === 'money') {
    const shown = fmt(value);
    return html`<input type="text" class="money de-in" inputmode="numeric" ${attrs} value="${shown === '0' ? '' : shown}">`;
  }
  if (kind === 'date') return html`<input type="date" class="de-in" ${attrs} value="${value}">`;
  if (kind === 'text') return html`<input type="text" class="de-in" ${attrs} value="${value}">`;
  return html`<input type="number" step="any" min="0" class="de-in de-q" ${attrs} value="${value}">`;
}

// The current stock of a line's product in the current branch.
function stockCell(l) {
  const p = lineProduct(l);
  return p ? fmtQ(p.onHand) : '';
}

// A signed quantity: "+" before a positive one.
function signedQty(n) {
  return (n > 0 ? '+' : '') + fmtQ(n);
}

function readInput(inp) {
  const kind = inp.dataset.t;
  if (kind === 'money') return pnum(inp.value);
  if (kind === 'date' || kind === 'text') return inp.value.trim();
  const v = Number(inp.value);
  return Number.isFinite(v) ? v : 0;
}

// Runs a save button's action: disabled meanwhile, a failure told in a toast.
async function edSubmit(button, f) {
  if (button.disabled) return;
  button.disabled = true;
  try {
    await f();
  } catch (e) {
    toastErr(e);
  } finally {
    button.disabled = false;
  }
}

// Reloads the products after a document moved stock; a failure is told and
// the page goes on.
async function reloadProducts() {
  try {
    await loadProducts();
  } catch (e) {
    toastErr(e);
  }
}

// ------------------------------------------------------------ supplier picker

function supplierRender(s) {
  const sub = html`<div class="muted sm">${s.code}${s.phone ? ' · ' + s.phone : ''}</div>`;
  const debt = toNum(s.debt) > 0 && html`<div>Nợ: <b class="red">${fmt(s.debt)}</b></div>`;
  return html`<div class="acp"><div class="thumb">${ic('users')}</div><div class="grow"><div>${s.name}</div>${sub}</div>${debt}</div>`;
}

function supplierText(s) {
  return s ? s.name + (s.phone ? ' - ' + s.phone : '') : '';
}

// The suppliers whose code, name or phone contain the query; the first 30.
function supplierMatches(list, text) {
  const q = norm(asText(text).trim());
  return list.filter(s => norm([s.code, s.name, s.phone].join(' ')).includes(q)).slice(0, 30);
}

// A supplier search in box; onPick(supplier, or null once the field is
// cleared). The list is fetched once per picker.
function supplierPicker(box, selected, onPick) {
  let list = null;
  let chosen = selected || null;
  box.innerHTML = html`<input type="text" class="sup-q" placeholder="Tìm nhà cung cấp" autocomplete="off">`;
  const input = $('input', box);
  input.value = supplierText(chosen);
  const pick = s => {
    chosen = s || null;
    input.value = supplierText(chosen);
    if (onPick) onPick(chosen);
  };
  autocomplete(input, {
    source: async text => {
      if (!list) list = (await GET('/api/suppliers-list')) || [];
      // The chosen supplier's own text lists them all.
      return supplierMatches(list, chosen && text === supplierText(chosen) ? '' : text);
    },
    render: supplierRender,
    onPick: pick,
    addText: 'Thêm nhà cung cấp mới',
    onAdd: name => supplierForm({ name }, saved => {
      list = null;
      pick(saved);
    }),
  });
  input.addEventListener('focus', () => input.select());
  input.addEventListener('blur', () => setTimeout(() => {
    if (document.activeElement === input) return;
    if (!input.value.trim()) {
      if (chosen) pick(null);
    } else {
      input.value = supplierText(chosen);
    }
  }, 200));
  return { get: () => chosen, set: pick };
}

// ------------------------------------------------------------ the editor

// cfg: title, back (hash of the list), serial ("in" receives numbers, "out"
// chooses stocked ones), batch, showCost, lines, productFilter,
// initLine(line, product, unit), onUnit(line, product, unit), columns
// [{t, num, f(line, index)}], right(ctl) (fills ctl.box, sets ctl.recalc),
// leftTools(ctl), merge (default true), units (default true).
// ctl: {lines, box, recalc, redraw, add(product, unit, qty), view}.
function docEditor(view, cfg) {
  const lines = cfg.lines || [];
  const units = cfg.units !== false;
  const merge = cfg.merge !== false;
  const filter = cfg.productFilter;
  const cols = cfg.columns || [];
  const back = html`<a class="de-back" href="${cfg.back}">${ic('undo')} Quay lại</a>`;
  const search = html`<label class="lp-search de-search">${ic('search')}<input type="text" autocomplete="off"
    placeholder="Tìm hàng hóa theo mã, tên, mã vạch (F3)"></label>`;
  view.innerHTML = html`<div class="de"><div class="de-head">${back}<h2>${cfg.title}</h2></div>
    <div class="de-cols"><section class="de-main"><div class="de-tools">${search}</div><div class="de-lines"></div></section>
    <aside class="de-right"></aside></div></div>`;
  const table = $('.de-lines', view);
  const input = $('.de-search input', view);
  const ctl = { lines, box: $('.de-right', view), recalc: () => {}, redraw: draw, add, view };

  function nameCell(l, i, p) {
    const parts = [html`<div>${l.name}</div>`];
    if (cfg.serial && p && p.trackSerial) {
      const n = (l.serials || []).length;
      const link = n ? html`${n} Serial/IMEI` : 'Nhập Serial/IMEI';
      const few = l.serials.slice(0, 8).join(', ') + (n > 8 ? '...' : '');
      parts.push(html`<div class="sm"><a href="#" data-ser="${i}">${link}</a> <span class="muted">${few}</span></div>`);
    }
    if (cfg.batch && p && p.trackBatch) {
      parts.push(html`<div class="de-batch flex sm">Số lô ${edInput(i, 'batchCode', l.batchCode, 'text')}
        HSD ${edInput(i, 'expiry', l.expiry, 'date')}</div>`);
    }
    return html`${parts}`;
  }

  function unitCell(l, i, p) {
    const list = p ? p.units || [] : [];
    if (!units || !list.length) return html`${l.unit}`;
    const options = [[p.unit, p.unit], ...list.map(u => [u.name, u.name])];
    return html`<select data-unit="${i}">${optionTags(options, l.unit || p.unit)}</select>`;
  }

  function draw() {
    if (!lines.length) {
      table.innerHTML = html`<div class="pad muted de-empty">Thêm hàng hóa bằng ô tìm kiếm hoặc quét mã vạch</div>`;
    } else {
      const num = c => (c.num ? html` class="num"` : '');
      const heads = html`<th></th><th>STT</th><th>Mã hàng</th><th>Tên hàng</th><th>ĐVT</th>${cols.map(c =>
        html`<th${num(c)}>${c.t}</th>`)}`;
      const rows = lines.map((l, i) => {
        const p = lineProduct(l);
        const cells = cols.map(c => html`<td${num(c)}>${raw(c.f(l, i))}</td>`);
        return html`<tr data-i="${i}"><td><a href="#" class="red" data-del="${i}" title="Xóa">${ic('x')}</a></td>
          <td>${lines.length - i}</td><td>${l.code}</td><td>${nameCell(l, i, p)}</td><td>${unitCell(l, i, p)}</td>${cells}</tr>`;
      });
      table.innerHTML = html`<table class="tbl lines de-tbl"><thead><tr>${heads}</tr></thead><tbody>${rows}</tbody></table>`;
      moneyInputs(table);
    }
    ctl.recalc();
  }

  // Redraws after the change of an input, with the focus where it went.
  function redrawKeepingFocus() {
    setTimeout(() => {
      const a = document.activeElement;
      const at = a && a.dataset && a.dataset.f ? [a.dataset.i, a.dataset.f] : null;
      draw();
      if (at) {
        const again = $(`[data-i="${at[0]}"][data-f="${at[1]}"]`, table);
        if (again) again.focus();
      }
    }, 0);
  }

  async function editSerials(l) {
    const p = lineProduct(l) || { id: l.productId, name: l.name };
    if (cfg.serial === 'out') {
      const got = await serialPicker({ id: l.productId, name: l.name }, toNum(l.qty) * (toNum(l.rate) || 1) || undefined,
        l.serials, 'in');
      if (!got) return;
      l.serials = got;
      l.qty = serialQty(got.length, l.rate);
      draw();
      return;
    }
    const area = el('<textarea rows="10" style="width:100%"></textarea>');
    area.value = (l.serials || []).join('\n');
    const body = el(html`<div><div class="muted" style="margin-bottom:6px">Mỗi dòng 1 Serial/IMEI (có thể quét liên tục)</div></div>`);
    body.appendChild(area);
    modal({
      title: html`Nhập Serial/IMEI - ${p.name || l.name}`,
      body,
      width: 520,
      buttons: [
        { text: 'Bỏ qua' },
        {
          text: 'Xong',
          cls: 'primary',
          onClick: () => {
            l.serials = parseSerials(area.value);
            l.qty = serialQty(l.serials.length, l.rate);
            draw();
          },
        },
      ],
    });
  }

  function add(p, unit, qty) {
    if (!units && unit) {
      // Base units only: a scanned larger unit counts in base units.
      qty = toNum(qty === undefined || qty === null ? 1 : qty) * (toNum(unit.rate) || 1);
      unit = null;
    }
    const { line, merged } = addLine(lines, p, unit || null, qty, merge);
    if (!merged && cfg.initLine) cfg.initLine(line, p, unit || null);
    draw();
    if (!merged && cfg.serial && p.trackSerial) editSerials(line).catch(toastErr);
    return line;
  }

  table.addEventListener('click', e => {
    const del = e.target.closest('a[data-del]');
    if (del) {
      e.preventDefault();
      lines.splice(Number(del.dataset.del), 1);
      draw();
      return;
    }
    const ser = e.target.closest('a[data-ser]');
    if (ser) {
      e.preventDefault();
      editSerials(lines[Number(ser.dataset.ser)]).catch(toastErr);
    }
  });
  table.addEventListener('change', e => {
    const t = e.target;
    if (t.dataset.unit !== undefined) {
      const l = lines[Number(t.dataset.unit)];
      const p = lineProduct(l);
      const u = (p.units || []).find(x => x.name === t.value && t.value !== p.unit) || null;
      l.unit = u ? u.name : p.unit;
      l.rate = u ? toNum(u.rate) || 1 : 1;
      if (cfg.onUnit) cfg.onUnit(l, p, u);
      draw();
      return;
    }
    if (!t.dataset.f) return;
    const l = lines[Number(t.dataset.i)];
    if (!l) return;
    l[t.dataset.f] = readInput(t);
    if (t.dataset.f === 'batchCode' || t.dataset.f === 'expiry') ctl.recalc();
    else redrawKeepingFocus();
  });

  input.addEventListener('keydown', e => {
    if (e.key !== 'Enter') return;
    const hit = findByCode(input.value);
    if (!hit || (filter && !filter(hit.product))) return;
    e.preventDefault();
    e.stopImmediatePropagation();
    input.value = '';
    ac.close();
    add(hit.product, hit.unit, hit.qty);
  });
  const ac = autocomplete(input, {
    source: productSource(filter),
    render: p => productRender(p, cfg.showCost),
    onPick: p => {
      input.value = '';
      add(p);
    },
    minLen: 1,
    width: 520,
  });

  // F3 finds the search while the editor is open.
  const onKey = e => {
    if (e.key !== 'F3') return;
    e.preventDefault();
    input.focus();
    input.select();
  };
  document.addEventListener('keydown', onKey);
  window.addEventListener('hashchange', () => document.removeEventListener('keydown', onKey), { once: true });
  // The search takes the focus unless a field of the editor has it already.
  setTimeout(() => {
    if (!view.contains(document.activeElement)) input.focus();
  }, 50);

  if (cfg.leftTools) for (const n of asNodes(cfg.leftTools(ctl))) $('.de-tools', view).appendChild(n);
  if (cfg.right) cfg.right(ctl);
  draw();
  return ctl;
}

// A labelled row of a right panel; control is markup.
function edRow(label, control, cls) {
  return html`<div class="de-row${cls ? ' ' + cls : ''}"><div class="de-l">${label}</div><div>${raw(control)}</div></div>`;
}

// The user and the time at the top of a right panel.
function edWho() {
  const me = APP.me || {};
  return html`<div class="de-who"><b>${me.name || me.username}</b><span class="muted">${dt(new Date())}</span></div>`;
}

const normalGoods = p => (p.type || 'normal') === 'normal';

// ------------------------------------------------------------ purchases

// The money of a purchase: goods (each line rounded by itself), what is due
// to the supplier and what goes to the debt.
function purchaseTotals(lines, discount, paid) {
  const sum = lines.reduce((s, l) => s + Math.round(toNum(l.qty) * toNum(l.price)), 0);
  const due = sum - toNum(discount);
  return { count: lines.length, sum, due, debt: Math.max(0, due - toNum(paid)) };
}

// The open lines of a purchase order: what is still to be received.
function orderOpenLines(po) {
  return (po.lines || []).filter(l => toNum(l.qty) - toNum(l.returned) > 0).map(l =>
    Object.assign(editorLineOf(l), { qty: round3(toNum(l.qty) - toNum(l.returned)), serials: [] }));
}

async function purchaseEditor(view) {
  const poId = hashParam('po');
  let po = null;
  let supplier = null;
  if (poId) {
    po = await GET('/api/porders/' + encodeURIComponent(poId));
    if (po.supplierId) {
      const all = (await GET('/api/suppliers-list')) || [];
      supplier = all.find(s => s.id === po.supplierId) || { id: po.supplierId, name: po.supplierName };
    }
  }
  docEditor(view, {
    title: po ? 'Nhập hàng theo đơn ' + po.code : 'Nhập hàng',
    back: '#/purchases',
    serial: 'in',
    batch: true,
    showCost: true,
    lines: po ? orderOpenLines(po) : [],
    productFilter: normalGoods,
    initLine: priceAtCost,
    onUnit: priceAtCost,
    columns: [
      { t: 'Số lượng', num: true, f: (l, i) => (lineProduct(l) || {}).trackSerial ? fmtQ(l.qty) : edInput(i, 'qty', l.qty) },
      { t: 'Đơn giá', num: true, f: (l, i) => edInput(i, 'price', l.price, 'money') },
      { t: 'Thành tiền', num: true, f: l => fmt(toNum(l.qty) * toNum(l.price)) },
    ],
    right: ctl => purchaseRight(ctl, po, supplier),
  });
}

function purchaseRight(ctl, po, supplier) {
  const box = ctl.box;
  box.innerHTML = html`${edWho()}<div class="de-sup"></div>
    ${edRow('Mã phiếu nhập', html`<input type="text" disabled placeholder="Mã tự động">`)}
    ${edRow(html`Tổng tiền hàng <span class="tag" data-v="count"></span>`, html`<b data-v="sum"></b>`)}
    ${edRow('Giảm giá', html`<input type="text" class="money" inputmode="numeric" data-k="discount">`)}
    ${edRow('Cần trả nhà cung cấp', html`<b class="blue big" data-v="due"></b>`)}
    ${edRow('Tiền trả nhà cung cấp', html`<div class="flex de-paid"><input type="text" class="money grow" inputmode="numeric" data-k="paid">
      <select data-k="paidBank" title="Tiền mặt hoặc chuyển khoản"><option value="">TM</option><option value="1">CK</option></select></div>`)}
    ${edRow('Tính vào công nợ', html`<b class="red" data-v="debt"></b>`)}
    ${edRow(html`<label class="chk"><input type="checkbox" data-k="vatInvoice"> Có hóa đơn VAT</label>`,
    html`<input type="text" data-k="vatInvoiceNo" placeholder="Số HĐ VAT">`)}
    ${edRow('Hạn thanh toán', html`<input type="date" data-k="dueDate">`)}
    <textarea data-k="note" rows="2" placeholder="Ghi chú"></textarea>
    <button type="button" class="btn green lg de-done">Hoàn thành</button>`;
  moneyInputs(box);
  const k = key => $(`[data-k="${key}"]`, box);
  const v = key => $(`[data-v="${key}"]`, box);
  let sup = supplier || null;
  supplierPicker($('.de-sup', box), sup, s => {
    sup = s;
    if (s) k('dueDate').value = addD(Math.trunc(toNum(s.creditDays)));
  });
  ctl.recalc = () => {
    const t = purchaseTotals(ctl.lines, pnum(k('discount').value), pnum(k('paid').value));
    v('count').textContent = t.count;
    v('sum').textContent = fmt(t.sum);
    v('due').textContent = fmt(t.due);
    v('debt').textContent = fmt(t.debt);
  };
  for (const key of ['discount', 'paid']) k(key).addEventListener('input', () => ctl.recalc());
  const done = $('.de-done', box);
  done.onclick = () => edSubmit(done, async () => {
    if (!ctl.lines.length) throw new Error('Chưa có hàng hóa');
    const saved = await POST('/api/purchases', {
      branchId: APP.branch,
      supplierId: sup ? sup.id : '',
      pOrderId: po ? po.id : '',
      discount: pnum(k('discount').value),
      paid: pnum(k('paid').value),
      paidBank: k('paidBank').value === '1',
      vatInvoice: k('vatInvoice').checked,
      vatInvoiceNo: k('vatInvoiceNo').value.trim(),
      dueDate: k('dueDate').value,
      note: k('note').value.trim(),
      lines: linesOut(ctl.lines, ['productId', 'qty', 'rate', 'unit', 'price', 'serials', 'batchCode', 'expiry']),
    });
    toast('Đã nhập hàng ' + saved.code);
    await reloadProducts();
    location.hash = '#/purchases?q=' + encodeURIComponent(saved.code);
  });
}

// ------------------------------------------------------------ purchase returns

function returnValue(lines) {
  return lines.reduce((s, l) => s + toNum(l.qty) * toNum(l.price), 0);
}

async function pReturnEditor(view) {
  const id = hashParam('purchase');
  const pu = id ? await GET('/api/purchases/' + encodeURIComponent(id)) : null;
  docEditor(view, {
    title: 'Trả hàng nhập' + (pu ? ' theo phiếu ' + pu.code : ''),
    back: '#/preturns',
    serial: 'out',
    showCost: true,
    lines: pu ? (pu.lines || []).map(l => Object.assign(editorLineOf(l), { qty: 0, serials: [], batchCode: '', expiry: '' })) : [],
    productFilter: normalGoods,
    initLine: priceAtCost,
    columns: [
      { t: 'Tồn kho', num: true, f: stockCell },
      { t: 'SL trả', num: true, f: (l, i) => (lineProduct(l) || {}).trackSerial ? fmtQ(l.qty) : edInput(i, 'qty', l.qty) },
      { t: 'Giá trả', num: true, f: (l, i) => edInput(i, 'price', l.price, 'money') },
      { t: 'Thành tiền', num: true, f: l => fmt(toNum(l.qty) * toNum(l.price)) },
    ],
    right: ctl => pReturnRight(ctl, pu),
  });
}

function pReturnRight(ctl, pu) {
  const box = ctl.box;
  const fixed = pu && edRow('Nhà cung cấp', html`<b>${pu.supplierName || 'Không có NCC'}</b>`);
  box.innerHTML = html`${edWho()}${fixed || html`<div class="de-sup"></div>`}
    ${edRow('Tổng giá trị trả', html`<b class="blue big" data-v="sum"></b>`)}
    <div class="muted sm">Giá trị trả hàng sẽ trừ vào công nợ phải trả NCC trước, phần dư NCC hoàn tiền.</div>
    ${edRow('NCC hoàn tiền bằng', html`<select data-k="bank"><option value="">Tiền mặt</option><option value="1">CK</option></select>`)}
    <textarea data-k="note" rows="2" placeholder="Ghi chú"></textarea>
    <button type="button" class="btn green lg de-done">Hoàn thành</button>`;
  const k = key => $(`[data-k="${key}"]`, box);
  let sup = null;
  if (!pu) supplierPicker($('.de-sup', box), null, s => { sup = s; });
  ctl.recalc = () => {
    $('[data-v="sum"]', box).textContent = fmt(returnValue(ctl.lines));
  };
  const done = $('.de-done', box);
  done.onclick = () => edSubmit(done, async () => {
    const lines = ctl.lines.filter(l => toNum(l.qty) > 0);
    if (!lines.length) throw new Error('Chưa nhập số lượng trả');
    const saved = await POST('/api/preturns', {
      branchId: APP.branch,
      purchaseId: pu ? pu.id : '',
      supplierId: pu ? pu.supplierId || '' : sup ? sup.id : '',
      receivedBank: k('bank').value === '1',
      note: k('note').value.trim(),
      lines: linesOut(lines, ['productId', 'qty', 'rate', 'unit', 'price', 'serials']),
    });
    toast('Đã tạo phiếu ' + saved.code);
    await reloadProducts();
    location.hash = '#/preturns';
  });
}

// ------------------------------------------------------------ transfers

function transferEditor(view) {
  docEditor(view, {
    title: 'Chuyển hàng từ ' + branchName(APP.branch),
    back: '#/transfers',
    serial: 'out',
    units: false,
    productFilter: normalGoods,
    columns: [
      { t: 'Tồn kho', num: true, f: stockCell },
      { t: 'SL chuyển', num: true, f: (l, i) => (lineProduct(l) || {}).trackSerial ? fmtQ(l.qty) : edInput(i, 'qty', l.qty) },
    ],
    right: transferRight,
  });
}

function transferRight(ctl) {
  const box = ctl.box;
  const others = Object.values(APP.branches).filter(b => b.id !== APP.branch).map(b => [b.id, b.name]);
  box.innerHTML = html`${edWho()}
    ${edRow('Tới chi nhánh', html`<select data-k="to">${optionTags(others, '')}</select>`)}
    ${edRow('Tổng số lượng', html`<b class="big" data-v="qty"></b>`)}
    <textarea data-k="note" rows="2" placeholder="Ghi chú"></textarea>
    <button type="button" class="btn green lg de-done">Chuyển hàng</button>`;
  const k = key => $(`[data-k="${key}"]`, box);
  ctl.recalc = () => {
    $('[data-v="qty"]', box).textContent = fmtQ(ctl.lines.reduce((s, l) => s + toNum(l.qty), 0));
  };
  const done = $('.de-done', box);
  done.onclick = () => edSubmit(done, async () => {
    const saved = await POST('/api/transfers', {
      fromBranch: APP.branch,
      toBranch: k('to').value,
      note: k('note').value.trim(),
      lines: linesOut(ctl.lines, ['productId', 'qty', 'serials']),
    });
    toast('Đã tạo phiếu chuyển ' + saved.code + '. Chi nhánh nhận cần bấm "Nhận hàng".', 'ok', 5000);
    await reloadProducts();
    location.hash = '#/transfers';
  });
}

// ------------------------------------------------------------ stock takes

// The stock a stock-take line is counted against: the product's current
// stock, else the figure saved on the sheet.
function takeStock(l) {
  const p = lineProduct(l);
  return p ? toNum(p.onHand) : toNum(l.system);
}

// The sheet's totals: the counted quantities and the differences against
// the current stock (nothing for a product that is not loaded).
function stockTakeSums(lines) {
  let actual = 0;
  let up = 0;
  let down = 0;
  for (const l of lines) {
    actual += toNum(l.actual);
    const p = lineProduct(l);
    const d = p ? round3(toNum(l.actual) - toNum(p.onHand)) : 0;
    if (d > 0) up += d;
    else down -= d;
  }
  return { actual: round3(actual), up: round3(up), down: round3(down) };
}

// A new counted line starts at the stock on hand.
function countAtStock(line, p) {
  line.actual = Math.max(0, toNum(p.onHand));
  line.qty = 0;
}

async function stockTakeEditor(view) {
  const id = hashParam('id');
  const take = id ? await GET('/api/stocktakes/' + encodeURIComponent(id)) : null;
  const diffCell = l => {
    const d = round3(toNum(l.actual) - takeStock(l));
    return html`<span class="${d > 0 ? 'green' : d < 0 ? 'red' : ''}">${signedQty(d)}</span>`;
  };
  docEditor(view, {
    title: take ? 'Kiểm kho ' + take.code : 'Kiểm kho',
    back: '#/stocktakes',
    units: false,
    lines: take ? (take.lines || []).map(l => Object.assign(editorLineOf(l), { qty: 0 })) : [],
    productFilter: normalGoods,
    initLine: countAtStock,
    columns: [
      { t: 'Tồn kho', num: true, f: l => fmtQ(takeStock(l)) },
      { t: 'Thực tế', num: true, f: (l, i) => edInput(i, 'actual', l.actual) },
      { t: 'SL lệch', num: true, f: diffCell },
      can('products_cost') && { t: 'Giá trị lệch', num: true, f: l => {
        const p = lineProduct(l);
        return p ? fmt((toNum(l.actual) - toNum(p.onHand)) * toNum(p.cost)) : '';
      } },
    ].filter(Boolean),
    leftTools: ctl => {
      const sel = el(html`<select class="de-cat">${optionTags(catOptions('-- Thêm cả nhóm hàng --'), '')}</select>`);
      sel.onchange = () => {
        const cat = sel.value;
        sel.value = '';
        if (!cat) return;
        const on = new Set(ctl.lines.map(l => l.productId));
        for (const p of APP.products) {
          if (p.categoryId !== cat || !p.active || !normalGoods(p) || on.has(p.id)) continue;
          const line = editorLine(p, null, 0);
          countAtStock(line, p);
          ctl.lines.unshift(line);
        }
        ctl.redraw();
      };
      return sel;
    },
    right: ctl => stockTakeRight(ctl, take),
  });
}

function stockTakeRight(ctl, take) {
  const box = ctl.box;
  const branch = take ? take.branchId : APP.branch;
  box.innerHTML = html`${edWho()}
    ${edRow('Mã kiểm kho', take ? html`<b>${take.code}</b>` : html`<input type="text" disabled placeholder="Mã tự động">`)}
    ${edRow('Chi nhánh', html`${branchName(branch)}`)}
    ${edRow('Tổng SL thực tế', html`<b class="big" data-v="actual"></b>`)}
    ${edRow('Lệch tăng', html`<b class="green" data-v="up"></b>`)}
    ${edRow('Lệch giảm', html`<b class="red" data-v="down"></b>`)}
    <textarea data-k="note" rows="2" placeholder="Ghi chú"></textarea>
    <div class="flex"><button type="button" class="btn lg grow de-draft">Lưu tạm</button>
    <button type="button" class="btn green lg grow de-done">Hoàn thành</button></div>`;
  const note = $('[data-k="note"]', box);
  note.value = take ? asText(take.note) : '';
  ctl.recalc = () => {
    const s = stockTakeSums(ctl.lines);
    $('[data-v="actual"]', box).textContent = fmtQ(s.actual);
    $('[data-v="up"]', box).textContent = fmtQ(s.up);
    $('[data-v="down"]', box).textContent = fmtQ(s.down);
  };
  const save = balance => async () => {
    if (!ctl.lines.length) throw new Error('Chưa có hàng hóa');
    if (balance && !(await confirmBox('Hoàn thành phiếu kiểm kho? Tồn kho sẽ được cập nhật theo số thực tế.', 'Cân bằng kho'))) return;
    const saved = await POST('/api/stocktakes', {
      id: take ? take.id : '',
      branchId: branch,
      note: note.value.trim(),
      balance,
      lines: linesOut(ctl.lines, ['productId', 'actual']),
    });
    toast((balance ? 'Đã cân bằng kho ' : 'Đã lưu tạm ') + saved.code);
    await reloadProducts();
    location.hash = '#/stocktakes';
  };
  for (const [cls, balance] of [['.de-draft', false], ['.de-done', true]]) {
    const b = $(cls, box);
    b.onclick = () => edSubmit(b, save(balance));
  }
}

route('/purchase-new', purchaseEditor);
route('/preturn-new', pReturnEditor);
route('/transfer-new', transferEditor);
route('/stocktake-new', stockTakeEditor);
