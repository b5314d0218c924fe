// The product screens: the product list "#/products" with its side boxes,
// the detail tabs, the product form (kinds, units, variants, combo parts,
// opening stock), the picture upload, label printing with its own Code 128
// drawing, and the category list "#/categories".
'use strict';

const TYPE_NAME = {
  normal: 'Hàng hóa',
  combo: 'Combo - đóng gói',
  service: 'Dịch vụ',
  alias: 'Tên bán khác',
};

// The stock filters of the list.
const STOCK_FILTERS = {
  in: p => toNum(p.onHand) > 0,
  out: p => toNum(p.onHand) <= 0 && p.type !== 'service',
  below: p => toNum(p.minStock) > 0 && toNum(p.totalStock) < toNum(p.minStock),
  above: p => toNum(p.maxStock) > 0 && toNum(p.totalStock) > toNum(p.maxStock),
};

// The products the side boxes let through: category, kind, stock and the
// selling status ("on" selling, "off" stopped, anything else all).
function productsShown(list, st) {
  const stock = STOCK_FILTERS[st.stock];
  return list.filter(p => (!st.cat || p.categoryId === st.cat) && (!st.type || (p.type || 'normal') === st.type) &&
    (!stock || stock(p)) && (st.status === 'on' ? p.active : st.status === 'off' ? !p.active : true));
}

// The stock column's total: normal products only (combos, aliases and
// services hold no stock of their own).
function stockSum(rows) {
  return rows.reduce((s, p) => s + ((p.type || 'normal') === 'normal' ? toNum(p.onHand) : 0), 0);
}

function productTags(p) {
  const tags = [];
  const kind = p.type || 'normal';
  if (kind !== 'normal') tags.push(TYPE_NAME[kind] || kind);
  if (p.trackSerial) tags.push('IMEI');
  if (p.trackBatch) tags.push('Lô/HSD');
  if (p.weighted) tags.push('Cân');
  const shown = tags.map(t => html` <span class="tag blue">${t}</span>`);
  if (!p.active) shown.push(html` <span class="tag red">Ngừng KD</span>`);
  return html`${shown}`;
}

// The detail route of a product: moves, batches, serials, stock per branch,
// aliases, and the record as stored.
function productDetailOf(id) {
  return GET('/api/products/' + encodeURIComponent(id) + '/detail');
}

// The product as stored: the list rows carry the computed cost of aliases
// and combos, and a whole-record update must send the stored one back.
async function storedProduct(p) {
  const d = await productDetailOf(p.id);
  if (!d.product) throw new Error('Không tìm thấy hàng hóa');
  return d.product;
}

// The action buttons of a detail panel, [label markup, class, action] each
// (empty entries skipped); a failing action is told in a toast.
function actionBar(box, list) {
  const bar = el('<div class="dactions"></div>');
  for (const [label, cls, f] of list.filter(Boolean)) {
    bar.appendChild(btn(label, cls, async () => {
      try {
        await f();
      } catch (e) {
        toastErr(e);
      }
    }));
  }
  box.appendChild(bar);
}

function productsPage(view) {
  const state = { status: 'on', cat: '', type: '', stock: '', fresh: true };
  let page = null;
  const refresh = keepOpen => {
    state.fresh = true;
    page.reload(keepOpen);
  };
  const kinds = [['', 'Tất cả'], ...Object.entries(TYPE_NAME)];
  const stocks = [['', 'Tất cả'], ['in', 'Còn hàng trong kho'], ['out', 'Hết hàng trong kho'],
    ['below', 'Dưới định mức tồn'], ['above', 'Vượt định mức tồn']];
  const statuses = [['on', 'Đang kinh doanh'], ['off', 'Ngừng kinh doanh'], ['all', 'Tất cả']];
  const tools = can('products') ? [
    btn(html`${ic('plus')} Thêm mới`, 'primary', () => productForm({}, () => refresh())),
    btn(html`${ic('upload')} Import`, '', () => importDialog('products', 'hàng hóa', () => refresh())),
    btn(html`${ic('download')} Xuất Excel`, '', () => download('/api/export/products?format=xlsx')),
  ] : [];
  page = listPage(view, {
    title: 'Hàng hóa',
    state,
    search: 'Theo mã, tên hàng, mã vạch',
    side: (st, reload) => [
      selectBox('Nhóm hàng', catOptions(), st, 'cat', reload),
      radioBox('Loại hàng', kinds, st, 'type', reload),
      radioBox('Tồn kho', stocks, st, 'stock', reload),
      radioBox('Trạng thái', statuses, st, 'status', reload),
    ],
    tools,
    columns: [
      { t: 'Mã hàng', f: p => html`${p.code}` },
      { t: 'Tên hàng', f: p => html`${pName(p)}${productTags(p)}` },
      { t: 'Nhóm hàng', f: p => html`${p.category}` },
      { t: 'Giá bán', num: true, f: p => fmt(p.price) },
      { t: 'Giá vốn', num: true, f: p => fmt(p.cost), hide: !can('products_cost') },
      {
        t: 'Tồn kho',
        num: true,
        f: p => (p.type === 'service' ? '' : html`<span class="${toNum(p.onHand) <= 0 ? 'red' : ''}">${fmtQ(p.onHand)}</span>`),
        sum: rows => fmtQ(stockSum(rows)),
      },
      { t: 'ĐVT', f: p => html`${p.unit}` },
    ],
    load: async st => {
      if (st.fresh) {
        await loadProducts();
        st.fresh = false;
      }
      return productsShown(APP.products, st);
    },
    filter: (p, q) => hasWords(p._s, searchWords(q)),
    detail: (p, box) => productPanel(p, box, refresh),
  });
}

// ------------------------------------------------------------ detail

function productPanel(p, box, refresh) {
  const list = [
    ['Thông tin', c => productInfo(p, c, refresh)],
    ['Thẻ kho', c => stockCardTab(p, c)],
    ['Tồn kho', c => stockTab(p, c)],
  ];
  if (p.trackBatch) list.push(['Lô - HSD', c => batchTab(p, c)]);
  if (p.trackSerial) list.push(['Serial/IMEI', c => serialTab(p, c)]);
  tabs(box, list);
}

function unitLines(p) {
  return html`${(p.units || []).map(u => {
    const price = toNum(u.price) || toNum(p.price) * toNum(u.rate);
    return html`<div>${u.name} = ${fmtQ(u.rate)} ${p.unit} (${fmt(price)}đ${u.barcode ? ', mã ' + u.barcode : ''})</div>`;
  })}`;
}

function comboLines(p) {
  return html`${(p.combo || []).map(c => {
    const part = APP.productMap[c.productId];
    return html`<div>${fmtQ(c.qty)} × ${part ? pName(part) : '?'}</div>`;
  })}`;
}

function productInfo(p, c, refresh) {
  const kind = p.type || 'normal';
  const pairs = [
    ['Mã hàng', html`${p.code}`],
    ['Mã vạch', html`${p.barcode}`],
    ['Loại hàng', html`${TYPE_NAME[kind] || kind}`],
    ['Nhóm hàng', html`${p.category}`],
    ['Thương hiệu', html`${p.brand}`],
    ['Giá bán', fmt(p.price)],
    can('products_cost') && ['Giá vốn', fmt(p.cost)],
    ['Đơn vị tính', html`${p.unit}`],
    ['Tồn kho (CN này)', fmtQ(p.onHand)],
    ['Tồn tất cả CN', fmtQ(p.totalStock)],
    ['Định mức tồn', fmtQ(p.minStock) + ' - ' + fmtQ(p.maxStock)],
    ['VAT', fmtQ(p.vatRate) + '%'],
    ['Bảo hành', fmtQ(p.warrantyMonths) + ' tháng'],
    ['Vị trí', html`${p.location}`],
    kind === 'alias' && ['Hàng gốc', html`${p.baseName}`],
    (p.units || []).length && ['Đơn vị quy đổi', unitLines(p)],
    kind === 'combo' && ['Thành phần', comboLines(p)],
    p.groupCode && ['Nhóm biến thể', html`${p.groupCode}`],
    ['Mô tả', html`${p.description}`],
  ];
  const img = p.image ? html`<img class="pimg" src="${p.image}" alt="">` : '';
  c.innerHTML = html`<div class="pinfo">${img}<div class="grow"><h3>${pName(p)}</h3>${infoGrid(pairs)}</div></div>`;
  const edit = can('products');
  actionBar(c, [
    edit && [html`${ic('edit')} Cập nhật`, 'primary', async () => productForm(await storedProduct(p), () => refresh(true))],
    edit && [html`${ic('doc')} Sao chép`, '', async () => productForm(productCopy(await storedProduct(p)), () => refresh())],
    edit && [html`${ic('tag')} Tạo tên bán khác`, '', () => productForm(aliasOf(p), () => refresh(true))],
    edit && [p.active ? 'Ngừng kinh doanh' : 'Cho phép kinh doanh', '', async () => {
      const stored = await storedProduct(p);
      await PUT('/api/products/' + encodeURIComponent(p.id), Object.assign({}, stored, { active: !stored.active }));
      toast('Đã cập nhật');
      refresh(true);
    }],
    edit && [html`${ic('trash')} Xóa`, 'red', async () => {
      if (!(await confirmBox(html`Xóa hàng <b>${p.name}</b>?`, 'Xóa', 'red'))) return;
      const r = await DEL('/api/products/' + encodeURIComponent(p.id));
      toast(r.msg);
      refresh();
    }],
    [html`${ic('barcode')} In tem mã`, '', () => printLabels([p])],
  ]);
}

// A new product with the fields of p: no identifier, no code and no
// barcode of its own nor of its units, which must stay unique.
function productCopy(p) {
  const copy = Object.assign({}, p, { id: '', code: '', barcode: '' });
  copy.units = (p.units || []).map(u => Object.assign({}, u, { barcode: '' }));
  return copy;
}

// A new alias of p, or of p's base when p is an alias itself.
function aliasOf(p) {
  return {
    type: 'alias',
    baseId: p.type === 'alias' ? p.baseId : p.id,
    price: p.price,
    unit: p.unit,
    categoryId: p.categoryId,
    vatRate: p.vatRate,
  };
}

function smallTable(heads, rows, empty) {
  if (!rows.length) return html`<div class="muted pad">${empty}</div>`;
  return html`<table class="tbl lines"><thead><tr>${heads.map(h => html`<th${h.num ? html` class="num"` : ''}>${h.t || h}</th>`)}</tr></thead>
    <tbody>${rows}</tbody></table>`;
}

async function stockCardTab(p, c) {
  const d = await productDetailOf(p.id);
  const cost = can('products_cost');
  const num = t => ({ t, num: true });
  const heads = ['Chứng từ', 'Thời gian', 'Loại', 'Đối tác', 'Chi nhánh', cost && num('Giá vốn'), num('Số lượng'),
    num('Tồn cuối')].filter(Boolean);
  const rows = (d.moves || []).map(m => {
    const q = toNum(m.qty);
    const qty = q > 0 ? html`<span class="green">+${fmtQ(q)}</span>` : html`<span class="${q < 0 ? 'red' : ''}">${fmtQ(q)}</span>`;
    return html`<tr><td>${m.refCode}</td><td>${dt(m.time)}</td><td>${m.type}</td><td>${m.partner}</td>
      <td>${branchName(m.branchId)}</td>${cost && html`<td class="num">${fmt(m.cost)}</td>`}<td class="num">${qty}</td>
      <td class="num">${fmtQ(m.balance)}</td></tr>`;
  });
  c.innerHTML = smallTable(heads, rows, 'Chưa có giao dịch');
}

async function stockTab(p, c) {
  const d = await productDetailOf(p.id);
  const stock = d.stock || {};
  const rows = Object.keys(stock).map(id => html`<tr><td>${branchName(id) || id}</td><td class="num">${fmtQ(stock[id])}</td></tr>`);
  const parts = [smallTable(['Chi nhánh', { t: 'Tồn kho', num: true }], rows, 'Không có dữ liệu')];
  const aliases = d.aliases || [];
  if (aliases.length) {
    const arows = aliases.map(a => html`<tr><td>${a.code}</td><td>${pName(a)}</td><td class="num">${fmt(a.price)}</td></tr>`);
    parts.push(html`<h4>Các tên bán khác dùng chung tồn kho</h4>${smallTable(['Mã hàng', 'Tên hàng',
      { t: 'Giá bán', num: true }], arows, '')}`);
  }
  c.innerHTML = html`${parts}`;
}

async function batchTab(p, c) {
  const d = await productDetailOf(p.id);
  const rows = (d.batches || []).map(b => html`<tr><td>${b.code}</td><td>${dd(b.expiry)}</td><td>${branchName(b.branchId)}</td>
    <td class="num">${fmtQ(b.qty)}</td></tr>`);
  c.innerHTML = smallTable(['Số lô', 'Hạn sử dụng', 'Chi nhánh', { t: 'Tồn', num: true }], rows, 'Không có dữ liệu');
}

const SERIAL_STATUS = { in: 'Trong kho', sold: 'Đã bán', transfer: 'Đang chuyển' };

async function serialTab(p, c) {
  const d = await productDetailOf(p.id);
  const rows = (d.serials || []).map(s => html`<tr><td><b>${s.serial}</b></td><td>${SERIAL_STATUS[s.status] || 'Đang chuyển'}</td>
    <td>${s.purchaseCode}</td><td>${s.invoiceCode}</td><td>${dd(s.warrantyUntil)}</td></tr>`);
  c.innerHTML = smallTable(['Serial/IMEI', 'Trạng thái', 'Phiếu nhập', 'Hóa đơn', 'Bảo hành đến'], rows, 'Không có dữ liệu');
}

// ------------------------------------------------------------ form

// The variants of an attribute text: one attribute per line ("Màu: Đỏ,
// Xanh", or just "Đỏ, Xanh"), combined in line order with the first line
// varying slowest.
function variants(text) {
  const lines = [];
  for (const raw of asText(text).split('\n')) {
    const line = raw.trim();
    if (!line) continue;
    let name = '';
    let values = line;
    if (line.includes(':')) {
      const parts = line.split(':');
      name = parts[0].trim();
      values = parts[1];
    }
    const vals = values.split(',').map(v => v.trim()).filter(Boolean).map(v => (name ? name + ': ' + v : v));
    if (vals.length) lines.push(vals);
  }
  if (!lines.length) return [];
  let out = [''];
  for (const vals of lines) {
    const next = [];
    for (const head of out) for (const v of vals) next.push(head ? head + ' - ' + v : v);
    out = next;
  }
  return out;
}

function variantPreview(list) {
  if (!list.length) return '';
  return list.length + ' biến thể: ' + list.slice(0, 12).join(' | ') + (list.length > 12 ? '...' : '');
}

// A table of editable rows with an add button; read() gives the rows back.
// cols: [{k, t, type ('money', 'number' or text), w}].
function editRows(box, cols, rows, blank, addText) {
  const cell = (c, v) => {
    if (c.type === 'money') {
      const s = fmt(v);
      return html`<input type="text" class="money" inputmode="numeric" data-f="${c.k}" value="${s === '0' ? '' : s}">`;
    }
    if (c.type === 'number') return html`<input type="number" step="any" data-f="${c.k}" value="${v}">`;
    return html`<input type="text" data-f="${c.k}" value="${v}">`;
  };
  const rowHTML = r => html`<tr>${cols.map(c => html`<td>${cell(c, r[c.k])}</td>`)}<td><button type="button"
    class="btn sm" data-del="1" title="Xóa dòng">${ic('x')}</button></td></tr>`;
  box.innerHTML = html`<table class="tbl lines erows"><thead><tr>${cols.map(c => html`<th>${c.t}</th>`)}<th></th></tr></thead>
    <tbody>${rows.map(rowHTML)}</tbody></table><button type="button" class="btn sm" data-add="1">${ic('plus')} ${addText}</button>`;
  const body = $('tbody', box);
  moneyInputs(box);
  box.addEventListener('click', e => {
    if (e.target.closest('[data-add]')) {
      body.appendChild(el(html`<table><tbody>${rowHTML(blank)}</tbody></table>`).querySelector('tr'));
      moneyInputs(box);
    } else if (e.target.closest('[data-del]')) {
      e.target.closest('tr').remove();
    }
  });
  return {
    read: () => $$('tr', body).map(tr => {
      const out = {};
      for (const c of cols) {
        const v = $(`[data-f="${c.k}"]`, tr).value;
        out[c.k] = c.type === 'money' ? pnum(v) : c.type === 'number' ? toNum(v) : v;
      }
      return out;
    }),
  };
}

// The parts of a combo: picked among normal goods without serials, each
// with its quantity (and its cost for those who see costs).
function comboEditor(box, parts) {
  const showCost = can('products_cost');
  box.innerHTML = html`<div class="frow full"><label>Thêm thành phần</label><div class="fctl"><input type="text"
    class="pf-part" placeholder="Tìm hàng thành phần"></div></div><div class="pf-parts"></div>`;
  const list = $('.pf-parts', box);
  function draw() {
    const rows = parts.map((c, i) => {
      const p = APP.productMap[c.productId] || {};
      return html`<tr><td>${p.code}</td><td>${p.id ? pName(p) : '?'}</td><td><input type="number" step="any" class="pf-q"
        data-i="${i}" value="${c.qty}"></td>${showCost && html`<td class="num pf-cost">${fmt(toNum(p.cost) * toNum(c.qty))}</td>`}
        <td><button type="button" class="btn sm" data-i="${i}" data-del="1">${ic('x')}</button></td></tr>`;
    });
    const heads = html`<th>Mã hàng</th><th>Tên hàng</th><th>Số lượng</th>${showCost && html`<th class="num">Giá vốn</th>`}<th></th>`;
    list.innerHTML = parts.length ? html`<table class="tbl lines"><thead><tr>${heads}</tr></thead><tbody>${rows}</tbody></table>`
      : '<div class="muted pad">Chưa có hàng thành phần</div>';
  }
  list.addEventListener('change', e => {
    const q = e.target.closest('.pf-q');
    if (!q) return;
    const v = Number(q.value);
    parts[Number(q.dataset.i)].qty = q.value.trim() !== '' && Number.isFinite(v) ? v : 1;
    draw();
  });
  list.addEventListener('click', e => {
    const d = e.target.closest('[data-del]');
    if (!d) return;
    parts.splice(Number(d.dataset.i), 1);
    draw();
  });
  const input = $('.pf-part', box);
  autocomplete(input, {
    source: productSource(p => (p.type || 'normal') === 'normal' && !p.trackSerial),
    render: p => productRender(p, showCost),
    onPick: p => {
      parts.push({ productId: p.id, qty: 1 });
      input.value = '';
      draw();
    },
    minLen: 1,
  });
  draw();
}

// The base product of an alias: a search among normal goods.
function aliasEditor(box, rec, nameInput) {
  box.innerHTML = html`<div class="frow full"><label>Hàng gốc *</label><div class="fctl"><input type="text" class="pf-basein"
    placeholder="Tìm hàng gốc"><div class="pf-base muted"></div></div></div>`;
  const shown = $('.pf-base', box);
  const show = () => {
    const b = APP.productMap[rec.baseId];
    shown.textContent = b ? b.code + ' - ' + pName(b) : rec.baseName || '';
  };
  const input = $('.pf-basein', box);
  autocomplete(input, {
    source: productSource(p => (p.type || 'normal') === 'normal'),
    render: p => productRender(p),
    onPick: p => {
      rec.baseId = p.id;
      input.value = '';
      if (!nameInput.value.trim()) nameInput.value = p.name;
      show();
    },
    minLen: 1,
  });
  show();
}

function productForm(p = {}, after) {
  const isNew = !p.id;
  const rec = Object.assign({ type: 'normal', unit: 'Cái', active: true }, p);
  if (isNew && (rec.type || 'normal') === 'normal' && !toNum(rec.vatRate)) rec.vatRate = toNum(APP.settings.defaultVAT);
  const parts = (p.combo || []).map(c => ({ productId: c.productId, qty: c.qty }));
  const fields = [
    { k: 'type', label: 'Loại hàng', type: 'select', options: Object.entries(TYPE_NAME) },
    { k: 'code', label: 'Mã hàng', ph: 'Mã tự động' },
    { k: 'barcode', label: 'Mã vạch' },
    { k: 'name', label: 'Tên hàng *' },
    { k: 'categoryId', label: 'Nhóm hàng', type: 'select', options: () => catOptions('---') },
    { k: 'brand', label: 'Thương hiệu' },
    { k: 'price', label: 'Giá bán', type: 'money' },
    can('products_cost') && { k: 'cost', label: 'Giá vốn', type: 'money' },
    { k: 'unit', label: 'Đơn vị cơ bản' },
    { k: 'vatRate', label: 'Thuế VAT (%)', type: 'number' },
    isNew && { k: 'openStock', label: 'Tồn kho ban đầu', type: 'number', hint: 'Vào chi nhánh ' + branchName(APP.branch) },
    { k: 'minStock', label: 'Tồn tối thiểu', type: 'number' },
    { k: 'maxStock', label: 'Tồn tối đa', type: 'number' },
    { k: 'location', label: 'Vị trí' },
    { k: 'warrantyMonths', label: 'Bảo hành (tháng)', type: 'number' },
    { k: 'image', label: 'Ảnh', ph: 'Link ảnh' },
    { k: 'trackSerial', label: 'Serial/IMEI', type: 'check', text: 'Quản lý theo Serial/IMEI' },
    { k: 'trackBatch', label: 'Lô - HSD', type: 'check', text: 'Quản lý theo lô và hạn sử dụng' },
    { k: 'weighted', label: 'Hàng cân', type: 'check', text: 'Bán theo cân (mã cân điện tử)' },
    { k: 'active', label: 'Kinh doanh', type: 'check', text: 'Đang kinh doanh' },
  ].filter(Boolean);
  const form = buildForm(fields, rec);
  const imageInput = $('[data-k="image"]', form);
  const upload = el(html`<label class="btn sm pf-up">${ic('upload')} Tải ảnh<input type="file" accept="image/*" hidden></label>`);
  imageInput.parentNode.classList.add('flex');
  imageInput.after(upload);
  $('input', upload).onchange = async e => {
    const file = e.target.files[0];
    e.target.value = '';
    if (!file) return;
    try {
      imageInput.value = await uploadImage(file);
      toast('Đã tải ảnh');
    } catch (err) {
      toastErr(err);
    }
  };
  const aliasBox = el('<div class="form one pf-alias"></div>');
  const comboBox = el('<div class="pf-combo"></div>');
  aliasEditor(aliasBox, rec, $('[data-k="name"]', form));
  comboEditor(comboBox, parts);
  const typeSel = $('[data-k="type"]', form);
  const showKind = () => {
    aliasBox.classList.toggle('hide', typeSel.value !== 'alias');
    comboBox.classList.toggle('hide', typeSel.value !== 'combo');
  };
  typeSel.addEventListener('change', showKind);
  showKind();
  const info = el('<div></div>');
  info.append(form, aliasBox, comboBox);

  // Units, quantity prices and attributes.
  const unitsPane = el(html`<div><h4>Đơn vị quy đổi</h4><div class="pf-units"></div><h4>Giá theo số lượng mua</h4>
    <div class="pf-qty"></div><h4>Thuộc tính</h4>${isNew ? html`<textarea class="pf-attrs" rows="4" style="width:100%"
    placeholder="Mỗi dòng một thuộc tính, VD:&#10;Màu: Đỏ, Xanh&#10;Size: S, M"></textarea><div class="pf-prev muted"></div>`
    : html`<input type="text" class="pf-attr" style="width:100%">`}</div>`);
  const units = editRows($('.pf-units', unitsPane), [
    { k: 'name', t: 'Tên đơn vị' }, { k: 'rate', t: 'Quy đổi', type: 'number' }, { k: 'price', t: 'Giá bán', type: 'money' },
    { k: 'barcode', t: 'Mã vạch' }], p.units || [], { name: '', rate: 1, price: 0, barcode: '' }, 'Thêm đơn vị');
  const qtyPrices = editRows($('.pf-qty', unitsPane), [
    { k: 'minQty', t: 'Mua từ (SL)', type: 'number' }, { k: 'price', t: 'Giá (theo đơn vị cơ bản)', type: 'money' }],
  p.qtyPrices || [], { minQty: '', price: 0 }, 'Thêm mức giá');
  const attrs = $(isNew ? '.pf-attrs' : '.pf-attr', unitsPane);
  attrs.value = isNew ? '' : asText(p.attrs);
  if (isNew) {
    const prev = $('.pf-prev', unitsPane);
    attrs.addEventListener('input', () => {
      prev.textContent = variantPreview(variants(attrs.value));
    });
  }
  const descPane = el('<div><textarea class="pf-desc" rows="10" style="width:100%"></textarea></div>');
  $('.pf-desc', descPane).value = asText(p.description);

  const body = el('<div class="pform"></div>');
  const panes = [info, unitsPane, descPane];
  tabs(body, [['Thông tin', c => c.appendChild(panes[0])], ['Đơn vị tính & thuộc tính', c => c.appendChild(panes[1])],
    ['Mô tả', c => c.appendChild(panes[2])]]);

  formDialog({ title: isNew ? 'Thêm hàng hóa' : 'Sửa hàng hóa', body, width: 900 }, async () => {
    const out = Object.assign({}, rec, formData(form, fields));
    for (const k of ['onHand', 'totalStock', 'costValue', 'category', 'baseName', '_s']) delete out[k];
    out.warrantyMonths = Math.trunc(toNum(out.warrantyMonths));
    out.units = units.read().filter(u => u.name.trim());
    out.combo = parts.map(c => ({ productId: c.productId, qty: c.qty }));
    out.qtyPrices = qtyPrices.read().filter(q => q.minQty > 0 && q.price > 0).sort((a, b) => a.minQty - b.minQty);
    out.baseId = out.type === 'alias' ? rec.baseId || '' : '';
    out.description = $('.pf-desc', descPane).value;
    out.openBranch = APP.branch;
    if (isNew) {
      const list = variants(attrs.value);
      if (list.length) out.variants = list.map(v => ({ Attrs: v }));
    } else {
      out.attrs = attrs.value.trim();
    }
    const saved = isNew ? await POST('/api/products', out) : await PUT('/api/products/' + encodeURIComponent(p.id), out);
    toast('Đã lưu hàng hóa');
    if (after) after(saved);
  });
}

// Loads a picture file, or fails when it is not one.
function loadPicture(file) {
  return new Promise((resolve, reject) => {
    const url = URL.createObjectURL(file);
    const img = new Image();
    img.onload = () => {
      URL.revokeObjectURL(url);
      resolve(img);
    };
    img.onerror = () => {
      URL.revokeObjectURL(url);
      reject(new Error('File không phải ảnh'));
    };
    img.src = url;
  });
}

// Scales a picture down to at most 800 pixels on its longer side, on
// white, as a JPEG, and uploads it; gives the picture's address.
async function uploadImage(file) {
  if (!file || !/^image\//.test(file.type || '')) throw new Error('File không phải ảnh');
  const img = await loadPicture(file);
  const scale = Math.min(1, 800 / Math.max(img.naturalWidth, img.naturalHeight));
  const canvas = document.createElement('canvas');
  canvas.width = Math.round(img.naturalWidth * scale);
  canvas.height = Math.round(img.naturalHeight * scale);
  const g = canvas.getContext('2d');
  g.fillStyle = '#fff';
  g.fillRect(0, 0, canvas.width, canvas.height);
  g.drawImage(img, 0, 0, canvas.width, canvas.height);
  const jpeg = await new Promise(resolve => canvas.toBlob(resolve, 'image/jpeg', 0.85));
  const r = (await api('POST', '/api/upload', jpeg, { type: 'image/jpeg' })) || {};
  if (!r.url) throw new Error(r.error || 'Không tải được ảnh lên');
  return r.url;
}

// ------------------------------------------------------------ labels and Code 128

// Bar and space widths of every Code 128 symbol value (0 to 105), and the
// stop (106) with its final bar.
const CODE128 = ('212222 222122 222221 121223 121322 131222 122213 122312 132212 221213 221312 231212 112232 122132 ' +
  '122231 113222 123122 123221 223211 221132 221231 213212 223112 312131 311222 321122 321221 312212 322112 322211 ' +
  '212123 212321 232121 111323 131123 131321 112313 132113 132311 211313 231113 231311 112133 112331 132131 113123 ' +
  '113321 133121 313121 211331 231131 213113 213311 213131 311123 311321 331121 312113 312311 332111 314111 221411 ' +
  '431111 111224 111422 121124 121421 141122 141221 112214 112412 122114 122411 142112 142211 241211 221114 413111 ' +
  '241112 134111 111242 121142 121241 114212 124112 124211 411212 421112 421211 212141 214121 412121 111143 111341 ' +
  '131141 114113 114311 411113 411311 113141 114131 311141 411131 211412 211214 211232 2331112').split(' ');

// The symbol values of a text in code set B: start B, one value per
// character (below the blank as a blank, above "~" as "~"), the check value
// and the stop.
function code128Values(text) {
  const values = [104];
  for (const ch of asText(text)) values.push(Math.min(94, Math.max(0, ch.codePointAt(0) - 32)));
  let sum = 104;
  for (let i = 1; i < values.length; i++) sum += values[i] * i;
  values.push(sum % 103, 106);
  return values;
}

// The bars of a text: [x, width] pairs from x = 10, and the drawing's width
// with a quiet zone of 10 on each side.
function code128Bars(text) {
  const bars = [];
  let x = 10;
  for (const v of code128Values(text)) {
    const widths = CODE128[v];
    for (let i = 0; i < widths.length; i++) {
      const w = Number(widths[i]);
      if (i % 2 === 0) bars.push([x, w]);
      x += w;
    }
  }
  return { bars, width: x + 10 };
}

function code128SVG(text) {
  const { bars, width } = code128Bars(text);
  return html`<svg class="c128" viewBox="0 0 ${width} 40" width="100%" height="32" preserveAspectRatio="none"
    shape-rendering="crispEdges">${bars.map(([x, w]) => html`<rect x="${x}" y="0" width="${w}" height="40" fill="#000"/>`)}</svg>`;
}

const LABEL_SIZES = [['2', '2 tem/hàng (khổ 70mm)'], ['3', '3 tem/hàng (khổ 105mm)'], ['1', '1 tem (khổ 50mm)']];

// The page of labels: per product `copies` labels, `perRow` to a row.
function labelsHTML(list, copies, perRow, withPrice) {
  const n = Math.max(1, Math.trunc(toNum(copies)) || 1);
  const width = 100 / (Number(perRow) || 2);
  const one = p => {
    const code = p.barcode || p.code;
    const price = withPrice ? html`<div style="font-size:12px;font-weight:bold">${fmt(p.price)}đ</div>` : '';
    return html`<div class="lbl" style="flex:0 0 ${width}%;width:${width}%;box-sizing:border-box;text-align:center;
      padding:2mm 1mm;page-break-inside:avoid;break-inside:avoid;font-size:10px"><div style="font-weight:bold;
      white-space:nowrap;overflow:hidden;text-overflow:ellipsis">${pName(p)}</div>${code128SVG(code)}<div>${code}</div>${price}</div>`;
  };
  const labels = [];
  for (const p of list) for (let i = 0; i < n; i++) labels.push(one(p));
  return html`<div style="display:flex;flex-wrap:wrap">${labels}</div>`;
}

function printLabels(list) {
  const fields = [
    { k: 'copies', label: 'Số tem mỗi mã:', type: 'number' },
    { k: 'size', label: 'Khổ:', type: 'select', options: LABEL_SIZES },
    { k: 'price', label: 'In giá', type: 'check', text: 'In giá bán' },
  ];
  const form = buildForm(fields, { copies: 1, size: '2', price: true });
  form.classList.add('one');
  formDialog({ title: 'In tem mã vạch', body: form, width: 480, ok: 'In' }, () => {
    const d = formData(form, fields);
    printHTML(labelsHTML(list, d.copies, d.size, d.price), 'K80');
  });
}

// ------------------------------------------------------------ categories

function categoriesPage(view) {
  simpleCrud(view, {
    title: 'Nhóm hàng',
    url: '/api/categories',
    fields: [{ k: 'name', label: 'Tên nhóm' }],
    columns: [
      { t: 'Tên nhóm', f: r => html`${r.name}` },
      { t: 'Số mặt hàng', num: true, f: r => fmt(APP.products.filter(p => p.categoryId === r.id).length) },
    ],
    after: () => loadMe().then(loadProducts).catch(toastErr),
  });
}

route('/products', productsPage);
route('/categories', categoriesPage);
