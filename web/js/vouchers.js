// The voucher screen "#/vouchers": discount codes one by one or in bulk,
// and the gift cards printed for them.
'use strict';

// What a voucher takes off: 10% (tối đa 50.000), or 20.000đ.
function voucherOff(v) {
  if (v.type !== 'pct') return fmt(v.value) + 'đ';
  return fmtQ(v.value) + '%' + (toNum(v.maxDiscount) > 0 ? ' (tối đa ' + fmt(v.maxDiscount) + ')' : '');
}

// Usable on the day today (YYYY-MM-DD): switched on, not past its last day,
// and unlimited or used fewer times than allowed.
function voucherUsable(v, today) {
  const limit = toNum(v.usageLimit);
  return !!v.active && (!v.to || v.to >= today) && (limit <= 0 || toNum(v.used) < limit);
}

const VOUCHER_FIELDS = [
  { k: 'code', label: 'Mã', ph: 'Để trống tự tạo' },
  { k: 'name', label: 'Tên chương trình' },
  { k: 'type', label: 'Kiểu giảm', type: 'select', options: [['amt', 'Số tiền (đ)'], ['pct', 'Phần trăm (%)']] },
  { k: 'value', label: 'Giá trị giảm', type: 'number' },
  { k: 'maxDiscount', label: 'Giảm tối đa (đ)', type: 'money' },
  { k: 'minTotal', label: 'Đơn hàng từ (đ)', type: 'money' },
  { k: 'from', label: 'Từ ngày', type: 'date' },
  { k: 'to', label: 'Đến ngày', type: 'date' },
  { k: 'usageLimit', label: 'Số lượt dùng', type: 'number', ph: '0 = không giới hạn' },
  { k: 'active', label: 'Kích hoạt', type: 'check', text: 'Đang kích hoạt' },
  { k: 'note', label: 'Ghi chú', type: 'textarea', full: true },
];

// The form's values with the counts as whole numbers.
function voucherData(form, fields) {
  const d = formData(form, fields);
  for (const k of ['usageLimit', 'count']) if (k in d) d[k] = Math.trunc(toNum(d[k]));
  return d;
}

function voucherForm(v, after) {
  const form = buildForm(VOUCHER_FIELDS, v);
  formDialog({ title: v.id ? 'Sửa mã giảm giá' : 'Tạo mã giảm giá', body: form, width: 760 }, async () => {
    const data = Object.assign({}, v, voucherData(form, VOUCHER_FIELDS));
    if (v.id) await PUT('/api/vouchers/' + encodeURIComponent(v.id), data);
    else await POST('/api/vouchers', data);
    toast('Đã lưu');
    if (after) after();
  });
}

function bulkVoucherForm(page) {
  const fields = [
    { k: 'count', label: 'Số lượng mã', type: 'number' },
    { k: 'prefix', label: 'Tiền tố' },
    ...VOUCHER_FIELDS.filter(f => f.k !== 'code' && f.k !== 'active'),
  ];
  const form = buildForm(fields, { count: 20, type: 'amt', usageLimit: 1 });
  formDialog({ title: 'Tạo mã hàng loạt (mỗi mã dùng 1 lần)', body: form, width: 760, ok: 'Tạo' }, async () => {
    const r = await POST('/api/vouchers/bulk', voucherData(form, fields));
    const codes = r.codes || [];
    toast('Đã tạo ' + codes.length + ' mã');
    // The question waits for the list the cards are printed from.
    (async () => {
      await page.reload();
      if (!(await confirmBox('Đã tạo ' + codes.length + ' mã. In phiếu quà tặng?', 'In'))) return;
      printVouchers(page.rows.filter(v => codes.includes(v.code)));
    })();
  });
}

// One gift card: the shop, the campaign, the reduction, the code as a
// barcode and as text, the minimum order and the last day.
function voucherCardHTML(v) {
  const off = v.type === 'pct' ? fmtQ(v.value) + '%' : fmt(v.value) + 'đ';
  const terms = (toNum(v.minTotal) > 0 ? 'Đơn từ ' + fmt(v.minTotal) + 'đ. ' : '') + (v.to ? 'HSD: ' + dd(v.to) : '');
  return html`<div class="vc-card" style="width:48%;margin:1%;box-sizing:border-box;border:2px dashed #333;
    border-radius:10px;padding:10px;text-align:center;break-inside:avoid;page-break-inside:avoid">
    <div class="b">${(APP.settings || {}).shopName}</div><div>${v.name || 'Phiếu giảm giá'}</div>
    <div style="font-size:28px;font-weight:bold;margin:6px 0">GIẢM ${off}</div>${code128SVG(v.code)}
    <div style="font-family:monospace;font-size:16px">${v.code}</div><div class="sm">${terms}</div></div>`;
}

function printVouchers(list) {
  printHTML(html`<div style="display:flex;flex-wrap:wrap">${list.map(voucherCardHTML)}</div>`, 'A4');
}

function vouchersPage(view) {
  let page = null;
  const refresh = () => page.reload();
  page = listPage(view, {
    title: 'Mã giảm giá',
    search: 'Theo mã, tên chương trình',
    tools: [
      btn(html`${ic('plus')} Tạo mã`, 'primary', () => voucherForm({ type: 'amt', active: true, usageLimit: 0 }, refresh)),
      btn(html`${ic('list')} Tạo hàng loạt`, '', () => bulkVoucherForm(page)),
    ],
    columns: [
      { t: 'Mã', f: v => html`<code>${v.code}</code>` },
      { t: 'Tên chương trình', f: v => html`${v.name}` },
      { t: 'Giảm', f: v => html`${voucherOff(v)}` },
      { t: 'Đơn từ', num: true, f: v => html`${fmt(v.minTotal)}` },
      { t: 'Hiệu lực', f: v => html`${v.from ? dd(v.from) : '...'} - ${v.to ? dd(v.to) : '...'}` },
      { t: 'Đã dùng', num: true, f: v => html`${fmtQ(v.used)}${toNum(v.usageLimit) > 0 ? '/' + fmtQ(v.usageLimit) : ''}` },
      { t: 'Trạng thái', f: v => (voucherUsable(v, ymd()) ? html`<span class="tag green">Dùng được</span>`
        : html`<span class="tag gray">Hết hiệu lực</span>`) },
    ],
    filter: (v, q) => norm(asText(v.code) + ' ' + asText(v.name)).includes(q),
    load: async () => ((await GET('/api/vouchers')) || []).sort((a, b) => asText(a.code).localeCompare(asText(b.code), 'vi')),
    detail: (v, box) => {
      box.innerHTML = v.note ? html`<div class="muted">${v.note}</div>` : '';
      actionBar(box, [
        [html`${ic('edit')} Sửa`, 'primary', () => voucherForm(v, refresh)],
        [html`${ic('trash')} Xóa`, 'red', async () => {
          if (!(await confirmBox(html`Xóa mã ${v.code}?`, 'Xóa', 'red'))) return;
          await DEL('/api/vouchers/' + encodeURIComponent(v.id));
          toast('Đã xóa');
          refresh();
        }],
      ]);
    },
  });
}

route('/vouchers', vouchersPage);
