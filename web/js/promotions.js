// The promotion screen "#/promotions": the list with each promotion's text
// and state, and the promotion form, which names products by their codes.
'use strict';

const TN = {
  invoice: 'Giảm giá hóa đơn',
  product: 'Giảm giá hàng hóa',
  gift: 'Mua hàng tặng hàng',
};

// The first loaded product whose code is the text, ignoring case.
function productByCode(text) {
  const c = asText(text).trim().toLowerCase();
  if (!c) return null;
  return APP.products.find(p => asText(p.code).toLowerCase() === c) || null;
}

// What a promotion gives, in one line.
function promoText(p) {
  const prod = id => APP.productMap[id];
  const off = (unit) => (toNum(p.discountPct) ? fmtQ(p.discountPct) + '%' : fmt(p.discountAmt) + unit);
  let text;
  if (p.type === 'invoice') {
    text = 'Hóa đơn từ ' + fmt(p.minTotal) + 'đ giảm ' + off('đ');
  } else if (p.type === 'product') {
    const codes = (p.productIds || []).map(id => (prod(id) || {}).code).filter(Boolean).join(', ');
    const cat = APP.categories[(p.categoryIds || [])[0]];
    text = 'Giảm ' + off('đ/sp') + ' cho ' + codes + (cat ? ' nhóm ' + cat.name : '');
  } else if (p.type === 'gift') {
    text = 'Mua ' + fmtQ(toNum(p.buyQty) || 1) + ' ' + asText((prod(p.buyId) || {}).name) + ' tặng ' +
      fmtQ(toNum(p.giftQty) || 1) + ' ' + asText((prod(p.giftId) || {}).name);
  } else {
    text = '';
  }
  const group = APP.customerGroups[(p.customerGroupIds || [])[0]];
  return group ? text + ' (nhóm ' + group.name + ')' : text;
}

// Running: switched on and not past its last day.
function promoRunning(p) {
  return !!p.active && (!p.to || p.to >= ymd());
}

async function promotionsPage(view) {
  if (!APP.products.length) await loadProducts();
  let page = null;
  const refresh = () => page.reload();
  page = listPage(view, {
    title: 'Khuyến mại',
    search: 'Theo mã, tên chương trình',
    tools: [btn(html`${ic('plus')} Khuyến mại`, 'primary', () => promoForm({}, refresh))],
    columns: [
      { t: 'Mã', f: p => html`${p.code}` },
      { t: 'Tên chương trình', f: p => html`${p.name}` },
      { t: 'Loại', f: p => html`${TN[p.type] || p.type}` },
      { t: 'Thời gian', f: p => html`${dd(p.from)} - ${p.to ? dd(p.to) : '...'}` },
      { t: 'Nội dung', f: p => html`${promoText(p)}` },
      { t: 'Trạng thái', f: p => (promoRunning(p) ? html`<span class="tag green">Đang áp dụng</span>`
        : html`<span class="tag gray">Ngừng</span>`) },
    ],
    load: async () => (await GET('/api/promotions')) || [],
    filter: (p, q) => norm(asText(p.code) + ' ' + asText(p.name)).includes(q),
    detail: (p, box) => {
      box.innerHTML = html`<div>${promoText(p)}</div>${p.note ? html`<div class="muted">${p.note}</div>` : ''}`;
      actionBar(box, [
        [html`${ic('edit')} Cập nhật`, 'primary', () => promoForm(p, refresh)],
        [html`${ic('trash')} Xóa`, 'red', async () => {
          if (!(await confirmBox('Xóa chương trình?', 'Xóa', 'red'))) return;
          await DEL('/api/promotions/' + encodeURIComponent(p.id));
          toast('Đã xóa');
          refresh();
        }],
      ]);
    },
  });
}

// The stored promotion from what the form shows: codes become product
// identifiers (codes that match no product are dropped), the category and
// the customer group lists of one or none.
function promoFromForm(p, d) {
  const out = Object.assign({}, p, d);
  for (const k of ['codes', 'categoryId', 'groupId', 'buyCode', 'giftCode']) delete out[k];
  out.productIds = asText(d.codes).split(',').map(productByCode).filter(Boolean).map(x => x.id);
  out.categoryIds = d.categoryId ? [d.categoryId] : [];
  out.customerGroupIds = d.groupId ? [d.groupId] : [];
  out.buyId = (productByCode(d.buyCode) || {}).id || '';
  out.giftId = (productByCode(d.giftCode) || {}).id || '';
  if (out.type === 'gift' && (!out.buyId || !out.giftId)) throw new Error('Nhập mã hàng mua và mã hàng tặng');
  return out;
}

function promoForm(p, after) {
  const isNew = !p.id;
  const rec = isNew ? { active: true, type: 'invoice', from: ymd() } : p;
  const code = id => (APP.productMap[id] || {}).code || '';
  const shown = Object.assign({}, rec, {
    codes: (rec.productIds || []).map(code).filter(Boolean).join(', '),
    categoryId: (rec.categoryIds || [])[0] || '',
    groupId: (rec.customerGroupIds || [])[0] || '',
    buyCode: code(rec.buyId),
    giftCode: code(rec.giftId),
  });
  const groups = [['', 'Tất cả khách'], ...Object.values(APP.customerGroups).map(g => [g.id, g.name])];
  const fields = [
    { k: 'name', label: 'Tên chương trình' },
    { k: 'type', label: 'Loại', type: 'select', options: Object.entries(TN) },
    { k: 'active', label: 'Kích hoạt', type: 'check', text: 'Đang kích hoạt' },
    { k: 'from', label: 'Từ ngày', type: 'date' },
    { k: 'to', label: 'Đến ngày', type: 'date' },
    { type: 'section', label: 'Điều kiện & ưu đãi' },
    { k: 'minTotal', label: 'Tổng tiền hàng từ', type: 'money' },
    { k: 'discountPct', label: 'Giảm (%)', type: 'number' },
    { k: 'discountAmt', label: 'Hoặc giảm (đ)', type: 'money' },
    { k: 'codes', label: 'Áp dụng mã hàng', ph: 'VD: SP001, SP002 (bỏ trống = theo nhóm)' },
    { k: 'categoryId', label: 'Hoặc nhóm hàng', type: 'select', options: () => catOptions('---') },
    { k: 'buyCode', label: 'Mua mã hàng' },
    { k: 'buyQty', label: 'Số lượng mua', type: 'number' },
    { k: 'giftCode', label: 'Tặng mã hàng' },
    { k: 'giftQty', label: 'Số lượng tặng', type: 'number' },
    { k: 'groupId', label: 'Chỉ nhóm khách', type: 'select', options: groups },
    { k: 'note', label: 'Ghi chú', type: 'textarea', full: true },
  ];
  const form = buildForm(fields, shown);
  formDialog({ title: isNew ? 'Thêm khuyến mại' : 'Sửa khuyến mại', body: form, width: 820 }, async () => {
    const data = promoFromForm(rec, formData(form, fields));
    if (rec.id) await PUT('/api/promotions/' + encodeURIComponent(rec.id), data);
    else await POST('/api/promotions', data);
    toast('Đã lưu');
    if (after) after();
  });
}

route('/promotions', promotionsPage);
