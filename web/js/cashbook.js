// The back-office cash book: receipts and payments of a period with the
// fund's opening and closing balance, the manual entry form, the printed
// slip and the cancellation of manual entries.
'use strict';

// Suggested categories of manual entries (any text is accepted); the first
// of each list is the default.
const CASH_CATS = {
  thu: ['Thu khác', 'Thu nợ khách hàng', 'Tiền đặt cọc', 'Góp vốn', 'Thanh lý tài sản'],
  chi: ['Chi phí khác', 'Tiền thuê mặt bằng', 'Lương nhân viên', 'Điện, nước, internet', 'Vận chuyển', 'Marketing',
    'Chi trả nợ NCC', 'Rút vốn'],
};

// What the payments of a debt allocation paid: code (part): amount; …
function allocText(allocs) {
  return (allocs || []).map(a => a.refCode + (a.part ? ' (' + partName(a.part) + ')' : '') + ': ' + fmt(a.amount))
    .join('; ');
}

function cashAmount(r) {
  return r.kind === 'thu' ? html`<span class="green">${fmt(r.amount)}</span>`
    : html`<span class="red">-${fmt(r.amount)}</span>`;
}

// The A4 slip of an entry.
function cashSlipHTML(r) {
  const thu = r.kind === 'thu';
  const reason = [r.category, r.refCode, r.note].filter(Boolean).join(' - ');
  return html`${shopHead(thu ? 'PHIẾU THU' : 'PHIẾU CHI', 'A4')}
    <p class="c">Số: ${r.code} - ${dt(r.time)}</p>
    <p>${thu ? 'Người nộp' : 'Người nhận'}: <b>${r.partnerName}</b></p>
    <p>Lý do: ${reason}</p>
    <p>Số tiền: <b>${fmt(r.amount)} đồng</b> (${methodName(r.method)})</p>
    <table style="margin-top:30px"><tr><td class="c b">Người lập phiếu</td>
      <td class="c b">${thu ? 'Người nộp tiền' : 'Người nhận tiền'}</td></tr></table>`;
}

function cashDetail(r, box, reload) {
  const grid = infoGrid([
    ['Mã phiếu', html`<b>${r.code}</b>`],
    ['Thời gian', html`${dt(r.time)}`],
    ['Loại thu chi', html`${r.category}`],
    ['Người nộp/nhận', html`${r.partnerName}`],
    ['Quỹ', html`${methodName(r.method)}`],
    ['Giá trị', cashAmount(r)],
    ['Người tạo', html`${r.userName}`],
    ['Hạch toán KQKD', r.business ? 'Có' : 'Không'],
    ['Chứng từ gốc', html`${r.refCode}`],
    ['Ghi chú', html`${r.note}`],
  ]);
  const allocs = (r.allocs || []).length ? html`<p>Phân bổ thanh toán: ${allocText(r.allocs)}</p>` : '';
  box.innerHTML = html`${grid}${allocs}<div class="dactions"></div>`;
  const actions = $('.dactions', box);
  actions.appendChild(btn(html`${ic('printer')} In phiếu`, '', () => printHTML(cashSlipHTML(r), 'A4')));
  if (r.status === 'done' && !r.auto) {
    actions.appendChild(btn(html`${ic('x')} Hủy phiếu`, 'red', async () => {
      const restore = (r.allocs || []).length ? ' Công nợ đã thanh toán sẽ được khôi phục.' : '';
      if (!(await confirmBox(html`Hủy phiếu ${r.code}?${restore}`, 'Hủy phiếu', 'red'))) return;
      try {
        await POST('/api/cash/' + encodeURIComponent(r.id) + '/cancel');
        toast('Đã hủy');
        reload();
      } catch (e) {
        toastErr(e);
      }
    }));
  }
}

// A search over the customers or the suppliers: norm of name, phone and
// code, the first 20.
function cashPartnerSource(type) {
  return async text => {
    const list = type === 'customer' ? await customers() : (await GET('/api/suppliers-list')) || [];
    const q = norm(text);
    return list.filter(p => norm([p.name, p.phone, p.code].join(' ')).includes(q)).slice(0, 20);
  };
}

// The users as [id, name] choices, by name.
function cashStaffOptions() {
  return APP.users.map(u => [u.id, u.name]).sort((a, b) => String(a[1]).localeCompare(String(b[1]), 'vi'));
}

// The form of a manual receipt ("thu") or payment ("chi").
function cashForm(kind, after) {
  const thu = kind === 'thu';
  const now = new Date();
  const fields = [
    { k: 'category', label: thu ? 'Loại thu' : 'Loại chi', attrs: 'list="cashCats"' },
    { k: 'method', label: 'Quỹ', type: 'select', options: [['cash', 'Tiền mặt'], ['bank', 'Ngân hàng']] },
    { k: 'partnerType', label: 'Đối tượng', type: 'select',
      options: [['other', 'Khác'], ['customer', 'Khách hàng'], ['supplier', 'Nhà cung cấp'], ['staff', 'Nhân viên']] },
    { type: 'html', html: html`<div class="frow"><label>Tên người ${thu ? 'nộp' : 'nhận'}</label><div class="fctl">
      <input type="text" class="cf-name"><input type="text" class="cf-find hide" placeholder="Tìm theo tên, điện thoại, mã">
      <select class="cf-staff hide">${optionTags(cashStaffOptions(), '')}</select></div></div>` },
    { k: 'amount', label: 'Giá trị', type: 'money' },
    { type: 'html', html: html`<div class="frow"><label>Thời gian</label><div class="fctl">
      <input type="datetime-local" class="cf-time" value="${ymd(now)}T${pad(now.getHours())}:${pad(now.getMinutes())}">
      </div></div>` },
    { k: 'business', label: '', type: 'check', text: 'Hạch toán vào kết quả hoạt động kinh doanh (tính vào lãi lỗ)' },
    { k: 'note', label: 'Ghi chú', type: 'textarea', full: true },
    { type: 'html', full: true, html: html`<div class="muted sm">Thu nợ khách hàng hoặc trả nợ nhà cung cấp: dùng nút
      "Thu nợ" ở màn hình khách hàng và "Trả nợ" ở màn hình nhà cung cấp để công nợ được trừ đúng hóa đơn.</div>` },
  ];
  const form = buildForm(fields, { category: CASH_CATS[kind][0], method: 'cash', partnerType: 'other', business: true });
  form.appendChild(el(html`<datalist id="cashCats">${CASH_CATS[kind].map(c => html`<option value="${c}">`)}</datalist>`));
  const type = $('[data-k=partnerType]', form);
  const name = $('.cf-name', form);
  const find = $('.cf-find', form);
  const staff = $('.cf-staff', form);
  // The customer or supplier picked from the search, while its name is in
  // the input unchanged.
  let picked = null;
  const showName = () => {
    const t = type.value;
    name.classList.toggle('hide', t !== 'other');
    find.classList.toggle('hide', t !== 'customer' && t !== 'supplier');
    staff.classList.toggle('hide', t !== 'staff');
  };
  type.onchange = () => {
    picked = null;
    find.value = '';
    showName();
  };
  find.addEventListener('input', () => { picked = null; });
  autocomplete(find, {
    minLen: 1,
    source: text => cashPartnerSource(type.value)(text),
    render: p => html`<div><b>${p.name}</b> <span class="muted sm">${p.code}${p.phone ? ' · ' + p.phone : ''}</span></div>`,
    onPick: p => {
      picked = p;
      find.value = p.name;
    },
  });
  showName();
  modal({
    title: thu ? 'Lập phiếu thu' : 'Lập phiếu chi',
    body: form,
    width: 760,
    buttons: [
      { text: 'Bỏ qua' },
      {
        text: 'Lưu',
        cls: 'primary',
        onClick: async () => {
          const d = formData(form, fields);
          const t = d.partnerType;
          const partnerId = t === 'staff' ? staff.value : t !== 'other' && picked ? picked.id : '';
          const typed = t === 'staff' ? '' : (t === 'other' ? name : find).value.trim();
          const body = {
            kind, category: d.category, method: d.method, partnerType: t, partnerId, partnerName: typed,
            amount: d.amount, business: d.business, note: d.note, branchId: APP.branch,
          };
          const r = await POST('/api/cash?time=' + encodeURIComponent($('.cf-time', form).value), body);
          toast('Đã tạo ' + r.code);
          if (after) after();
        },
      },
    ],
  });
}

route('/cashbook', view => {
  const sums = el('<div class="sumbar"></div>');
  const drawSums = r => {
    const item = (label, value, cls) => html`<div><div class="muted">${label}</div><b class="${cls}">${value}</b></div>`;
    sums.innerHTML = html`${item('Quỹ đầu kỳ', fmt(r.open), '')}${item('Tổng thu', fmt(r.thu), 'green')}
      ${item('Tổng chi', fmt(-toNum(r.chi)), 'red')}${item('Tồn quỹ', fmt(r.close), '')}`;
  };
  const page = listPage(view, {
    title: 'Sổ quỹ',
    state: { method: 'all', kind: '' },
    serverSearch: true,
    search: 'Theo mã phiếu, người nộp/nhận, nội dung',
    side: (st, reload) => [
      timeBox(st, reload),
      radioBox('Quỹ tiền', [['all', 'Tổng quỹ'], ['cash', 'Tiền mặt'], ['bank', 'Ngân hàng / Thẻ']], st, 'method', reload),
      radioBox('Loại chứng từ', [['', 'Tất cả'], ['thu', 'Phiếu thu'], ['chi', 'Phiếu chi']], st, 'kind', reload),
    ],
    tools: [
      btn(html`${ic('plus')} Lập phiếu thu`, 'green', () => cashForm('thu', () => page.reload())),
      btn(html`${ic('plus')} Lập phiếu chi`, 'red', () => cashForm('chi', () => page.reload())),
    ],
    columns: [
      { t: 'Mã phiếu', f: r => html`<b>${r.code}</b>` },
      { t: 'Thời gian', f: r => html`${dt(r.time)}` },
      { t: 'Loại thu chi', f: r => html`${r.category}` },
      { t: 'Người nộp/nhận', f: r => html`${r.partnerName}` },
      { t: 'Quỹ', f: r => html`${methodName(r.method)}` },
      { t: 'Khoản', f: r => html`${partName(r.part)}` },
      { t: 'Chứng từ', f: r => html`${r.refCode}` },
      { t: 'Giá trị', num: true, f: cashAmount },
      { t: 'Trạng thái', f: r => stTag(r.status) },
    ],
    rowCls: r => (r.status === 'cancelled' ? 'muted' : ''),
    load: async st => {
      const q = '&method=' + encodeURIComponent(st.method) + '&kind=' + encodeURIComponent(st.kind) + '&q=' +
        encodeURIComponent(st.q || '') + '&all=1';
      const r = await GET('/api/cash?' + qs(st) + q);
      drawSums(r);
      return r.rows || [];
    },
    detail: cashDetail,
  });
  $('.lp-body', view).before(sums);
});
