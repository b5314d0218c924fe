// The sales dialogs shared by the POS and the back office: choosing serial
// numbers, returning goods against an invoice, the reminders of debts and
// stock, collecting a customer's debt and sending a debt reminder.
// Plain script loaded after common.js.
'use strict';

// What the customer still owes on an invoice: both money parts.
function remainOf(iv) {
  return toNum(iv.remainCompany) + toNum(iv.remainCash);
}

// ------------------------------------------------------------ serials

// Resolves to the chosen serial numbers, or to nothing when closed without
// "Xong". pool: the candidates (texts or serial records) instead of the
// branch's serials of that status.
async function serialPicker(product, qty, selected = [], status = 'in', pool) {
  let list = pool;
  if (!list) {
    const q = new URLSearchParams({ product: product.id, status, branch: APP.branch });
    list = (await GET('/api/serials?' + q)) || [];
  }
  const cands = list.map(s => (typeof s === 'string' ? { serial: s } : s));
  // The earlier choice first, then in the order ticked.
  const chosen = [...selected];
  let resolveWith;
  const body = el(html`<div>
    <input type="text" class="sp-q" placeholder="Quét hoặc gõ Serial/IMEI rồi Enter" style="width:100%">
    <div class="sp-n muted" style="margin:8px 0"></div>
    <div class="sp-list" style="max-height:360px;overflow:auto"></div></div>`);
  const input = $('.sp-q', body);
  const listEl = $('.sp-list', body);
  const counter = () => {
    $('.sp-n', body).textContent = 'Đã chọn ' + chosen.length + (qty ? '/' + fmtQ(qty) : '');
  };
  const draw = () => {
    const key = norm(input.value.trim());
    const shown = cands.filter(c => !key || norm(c.serial).includes(key));
    if (!cands.length) {
      listEl.innerHTML = html`<div class="muted">Không còn Serial/IMEI nào${status === 'in' &&
        ' trong kho chi nhánh này'}</div>`;
    } else {
      listEl.innerHTML = html`${shown.map(c => html`<label class="chk" style="display:block;padding:4px 0">
        <input type="checkbox" data-s="${c.serial}"${chosen.includes(c.serial) && html` checked`}>
        <b>${c.serial}</b> <span class="muted">${c.purchaseCode || c.invoiceCode || ''}</span></label>`)}`;
    }
    counter();
  };
  const tick = (serial, on) => {
    const at = chosen.indexOf(serial);
    if (on && at < 0) chosen.push(serial);
    if (!on && at >= 0) chosen.splice(at, 1);
  };
  listEl.addEventListener('change', e => {
    if (e.target.dataset.s === undefined) return;
    tick(e.target.dataset.s, e.target.checked);
    counter();
  });
  input.addEventListener('input', draw);
  input.addEventListener('keydown', e => {
    if (e.key !== 'Enter') return;
    e.preventDefault();
    const text = input.value.trim();
    if (!text) return;
    const found = cands.find(c => c.serial.toLowerCase() === text.toLowerCase());
    if (!found) return toast('Không tìm thấy ' + text, 'err', 4500);
    tick(found.serial, true);
    input.value = '';
    draw();
  });
  draw();
  return new Promise(resolve => {
    modal({
      title: html`Chọn Serial/IMEI - ${product.name}`,
      body,
      width: 520,
      buttons: [
        { text: 'Bỏ qua' },
        { text: 'Xong', cls: 'primary', onClick: () => { resolveWith = [...chosen]; } },
      ],
      onClose: () => resolve(resolveWith),
    });
  });
}

// ------------------------------------------------------------ customer returns

// The price each line returns at: what the customer actually paid for it,
// the invoice discount and points spread over the goods with their VAT.
function returnPrices(inv) {
  const lines = inv.lines || [];
  const gross = lines.reduce((s, l) => s + toNum(l.amount) + toNum(l.vatAmount), 0);
  const ratio = gross ? (gross - toNum(inv.discount) - toNum(inv.pointsValue)) / gross : 1;
  return lines.map(l => {
    const vatEach = l.vatAmount && l.qty ? toNum(l.vatAmount) / toNum(l.qty) : 0;
    return Math.round((toNum(l.price) + vatEach) * ratio);
  });
}

async function returnDialog(invoice, after) {
  const inv = await GET('/api/invoices/' + encodeURIComponent(invoice.id));
  if (inv.status !== 'done') return toastErr('Hóa đơn đã hủy');
  const lines = inv.lines || [];
  const prices = returnPrices(inv);
  const rows = lines.map((l, idx) => ({
    l, idx, max: Math.max(0, toNum(l.qty) - toNum(l.returned)), qty: 0, price: prices[idx], serials: [],
    bySerial: (l.serials || []).length > 0,
  }));
  const remain = remainOf(inv);
  const head = html`Hóa đơn ${inv.code} - ${dt(inv.time)} - Khách: ${inv.customerName || 'Khách lẻ'}${remain > 0 &&
    html` - Còn nợ <b>${fmt(remain)}</b> (tiền trả hàng sẽ trừ vào nợ trước)`}`;
  const lineRows = rows.map(r => {
    const serialPick = r.bySerial &&
      html`<div><a href="#" class="rt-ser" data-i="${r.idx}">Chọn Serial trả</a> <span class="rt-sl muted"></span></div>`;
    return html`<tr data-i="${r.idx}"><td>${r.l.name}${serialPick}</td>
      <td class="num" data-l="Đã mua / còn trả">${fmtQ(r.l.qty)} / ${fmtQ(r.max)}</td>
      <td data-l="SL trả"><input type="number" class="rt-q" min="0" step="any" value="0"${
        (r.max <= 0 || r.bySerial) && html` disabled`}></td>
      <td data-l="Giá trả"><input type="text" class="money rt-p" inputmode="numeric" value="${fmt(r.price)}"></td>
      <td class="num rt-a" data-l="Thành tiền">0</td></tr>`;
  });
  const body = el(html`<div>
    <div style="margin-bottom:10px">${head}</div>
    <table class="tbl lines rt-tbl"><thead><tr><th>Hàng hóa</th><th class="num">Đã mua / còn trả</th><th>SL trả</th>
      <th>Giá trả</th><th class="num">Thành tiền</th></tr></thead><tbody>${lineRows}</tbody></table>
    <div class="form" style="margin-top:12px">
      <div class="frow"><label>Phí trả hàng</label><div class="fctl">
        <input type="text" class="money rt-fee" inputmode="numeric" value=""></div></div>
      <div class="frow"><label>Cần trả khách:</label><div class="fctl"><b class="rt-total">0</b></div></div>
      <div class="frow"><label>Hoàn tiền</label><div class="fctl"><select class="rt-m">
        <option value="cash">Tiền mặt</option><option value="bank">Chuyển khoản</option></select></div></div>
      <div class="frow full"><label>Ghi chú</label><div class="fctl">
        <input type="text" class="rt-note" placeholder="Ghi chú trả hàng"></div></div>
    </div></div>`);
  moneyInputs(body);
  const total = () => {
    let sum = 0;
    for (const r of rows) {
      const amount = Math.round(r.qty * r.price);
      sum += amount;
      $(`tr[data-i="${r.idx}"] .rt-a`, body).textContent = fmt(amount);
    }
    $('.rt-total', body).textContent = fmt(Math.max(0, sum - pnum($('.rt-fee', body).value)));
  };
  for (const r of rows) {
    const tr = $(`tr[data-i="${r.idx}"]`, body);
    const q = $('.rt-q', tr);
    q.addEventListener('input', () => {
      const v = Number(q.value);
      r.qty = Number.isFinite(v) ? Math.min(Math.max(v, 0), r.max) : 0;
      if (q.value !== '' && r.qty !== v) q.value = r.qty;
      total();
    });
    $('.rt-p', tr).addEventListener('input', e => {
      r.price = pnum(e.target.value);
      total();
    });
    const pick = $('.rt-ser', tr);
    if (pick) {
      pick.onclick = async e => {
        e.preventDefault();
        const rate = toNum(r.l.rate) || 1;
        const got = await serialPicker({ id: r.l.productId, name: r.l.name }, r.max * rate, r.serials, 'sold',
          r.l.serials);
        if (!got) return;
        r.serials = got.slice(0, Math.floor(r.max * rate + 1e-9));
        r.qty = r.serials.length / rate;
        q.value = r.qty;
        $('.rt-sl', tr).textContent = r.serials.join(', ');
        total();
      };
    }
  }
  $('.rt-fee', body).addEventListener('input', total);
  // A press whose reply never came is sent again under the same key.
  const sent = { attempt: '' };
  modal({
    title: html`Trả hàng / ${inv.code}`,
    body,
    width: 900,
    buttons: [
      { text: 'Bỏ qua' },
      {
        text: 'Trả hàng',
        cls: 'primary',
        onClick: async () => {
          const picked = rows.filter(r => r.qty > 0).map(r => ({
            idx: r.idx, productId: r.l.productId, qty: r.qty, price: r.price, serials: r.serials,
          }));
          if (!picked.length) throw new Error('Chưa nhập số lượng trả');
          const ret = await postAttempt('/api/returns', {
            branchId: inv.branchId,
            invoiceId: inv.id,
            lines: picked,
            fee: pnum($('.rt-fee', body).value),
            refundBank: $('.rt-m', body).value === 'bank',
            note: $('.rt-note', body).value.trim(),
          }, sent);
          let msg = 'Đã tạo phiếu trả ' + ret.code + '. ';
          if (ret.debtReduced > 0) msg += 'Trừ nợ ' + fmt(ret.debtReduced) + '. ';
          if (ret.refund > 0) msg += 'Trả khách ' + fmt(ret.refund);
          toast(msg.trim(), 'ok', 5000);
          if (after) after(ret);
        },
      },
    ],
  });
}

// ------------------------------------------------------------ reminders

// The state of a debt by its days past due.
function dueTag(days) {
  if (days > 0) return html`<span class="tag red">Quá hạn ${days} ngày</span>`;
  if (days === 0) return html`<span class="tag orange">Đến hạn hôm nay</span>`;
  return html`<span class="tag orange">Còn ${-days} ngày</span>`;
}

function remindTable(heads, rows) {
  return html`<table class="tbl lines"><thead><tr>${heads.map(h => html`<th>${h}</th>`)}</tr></thead>
    <tbody>${rows}</tbody></table>`;
}

function debtRows(list, customers) {
  const links = customers && can('customers');
  return list.map(x => html`<tr${x.days > 0 && html` class="red"`}>
    <td><b>${x.partner}</b><div class="muted">${x.phone}</div></td>
    <td>${x.code}<div class="muted">${dd(x.date)}</div></td>
    <td>${dd(x.due)}</td><td>${dueTag(x.days)}</td>
    ${customers && html`<td class="num">${fmt(x.company)}</td><td class="num">${fmt(x.cash)}</td>`}
    <td class="num"><b>${fmt(x.remain)}</b></td>
    ${links && html`<td><a href="#" data-pay="${x.id}">Thu nợ</a> · <a href="#" data-msg="${x.id}">Nhắn</a></td>`}
  </tr>`);
}

async function showReminders(force) {
  const r = (await GET('/api/reminders')) || {};
  const cust = r.customers || [];
  const sup = r.suppliers || [];
  const exp = r.expiring || [];
  const low = r.lowStock || [];
  if (!cust.length && !sup.length && !exp.length && !low.length) {
    if (force) toast('Không có khoản nợ hay hàng hóa nào cần nhắc');
    return;
  }
  const sum = list => list.reduce((s, x) => s + toNum(x.remain), 0);
  const parts = [];
  if (cust.length) {
    const heads = ['Khách hàng', 'Chứng từ', 'Hạn trả', 'Tình trạng', 'Khoản công ty', 'Khoản tiền mặt', 'Còn nợ'];
    if (can('customers')) heads.push('');
    parts.push(html`<h3 class="red">Khách hàng quá hạn / sắp đến hạn trong ${r.remindDays} ngày (${cust.length
    } khoản - ${fmt(sum(cust))}đ)</h3>${remindTable(heads, debtRows(cust, true))}`);
  }
  if (sup.length) {
    parts.push(html`<h3 class="orange">Nợ phải trả nhà cung cấp đến hạn (${fmt(sum(sup))}đ)</h3>${remindTable(
      ['Nhà cung cấp', 'Chứng từ', 'Hạn trả', 'Tình trạng', 'Còn nợ'], debtRows(sup, false))}`);
  }
  if (exp.length) {
    const rows = exp.map(x => html`<tr${x.days < 0 && html` class="red"`}><td>${x.code} - ${x.product}</td>
      <td>${x.batch}</td><td>${dd(x.expiry)} ${x.days < 0 ? html`<span class="tag red">Đã hết hạn</span>`
      : html`<span class="tag orange">còn ${x.days} ngày</span>`}</td>
      <td class="num">${fmtQ(x.qty)}</td><td>${x.branch}</td></tr>`);
    parts.push(html`<h3>Hàng sắp hết hạn sử dụng</h3>${remindTable(
      ['Hàng hóa', 'Lô', 'Hạn sử dụng', 'Tồn', 'Chi nhánh'], rows)}`);
  }
  if (low.length) {
    const rows = low.map(x => html`<tr><td>${x.code} - ${x.name}</td><td class="num red">${fmtQ(x.stock)}</td>
      <td class="num">${fmtQ(x.min)}</td></tr>`);
    parts.push(html`<h3>Hàng dưới định mức tồn</h3>${remindTable(['Hàng hóa', 'Tồn', 'Tối thiểu'], rows)}`);
  }
  const d = modal({ title: 'Nhắc công nợ & hàng hóa', body: html`${parts}`, width: 980 });
  const customerById = async id => {
    const c = (await customers(true)).find(x => x.id === id);
    if (!c) throw new Error('Không tìm thấy khách hàng');
    return c;
  };
  d.body.addEventListener('click', async e => {
    const a = e.target.closest('a[data-pay], a[data-msg]');
    if (!a) return;
    e.preventDefault();
    try {
      if (a.dataset.pay !== undefined) {
        d.close();
        payDebtDialog(await customerById(a.dataset.pay), () => showReminders(true).catch(toastErr));
      } else {
        await sendDebtMessage(await customerById(a.dataset.msg));
      }
    } catch (err) {
      toastErr(err);
    }
  });
}

// Whether a page that starts now shows the reminders by itself: once after
// each login, else once per browser session. loginCounts: the login's turn
// also counts as the session's (the POS page), so that a later start in the
// same session stays quiet.
function remindersDue(loginCounts) {
  if (storeGet('qmt_remind', true)) {
    storeDel('qmt_remind', true);
    if (loginCounts) storeSet('qmt_reminded', '1', true);
    return true;
  }
  if (storeGet('qmt_reminded', true)) return false;
  storeSet('qmt_reminded', '1', true);
  return true;
}

// The reminders at a page's start: silent when there is nothing to remind
// or the list cannot be had.
function startReminders(loginCounts) {
  if (remindersDue(loginCounts)) showReminders(false).catch(() => null);
}

// ------------------------------------------------------------ debt payment

function payDebtDialog(customer, after) {
  const debtOf = part => toNum(part === 'company' ? customer.debtCompany : part === 'cash' ? customer.debtCash
    : customer.debt);
  const fields = [
    { k: 'part', label: 'Thu cho khoản', type: 'select', options: [['auto', 'Tự động (khoản cũ nhất trước)'],
      ['company', 'Khoản công ty'], ['cash', 'Khoản tiền mặt']] },
    { k: 'method', label: 'Hình thức', type: 'select', options: [['cash', 'Tiền mặt'], ['bank', 'Chuyển khoản']] },
    { k: 'amount', label: 'Số tiền thu', type: 'money' },
    { k: 'time', label: 'Ngày thu', type: 'date' },
    { k: 'note', label: 'Ghi chú' },
  ];
  const form = buildForm(fields, { part: 'auto', method: 'cash', amount: debtOf('auto'), time: ymd() });
  const body = el(html`<div>
    <div style="margin-bottom:8px"><b>${customer.name}</b> <span class="muted">${customer.phone}</span></div>
    <table class="tbl lines" style="margin-bottom:12px"><thead><tr><th>Khoản</th><th class="num">Đang nợ</th></tr></thead>
      <tbody><tr><td>Khoản công ty (có HĐ VAT - thu vào tài khoản công ty)</td>
        <td class="num">${fmt(customer.debtCompany)}</td></tr>
      <tr><td>Khoản tiền mặt</td><td class="num">${fmt(customer.debtCash)}</td></tr>
      <tr><td><b>Tổng nợ</b></td><td class="num red"><b>${fmt(customer.debt)}</b></td></tr></tbody></table></div>`);
  body.appendChild(form);
  $('[data-k="part"]', form).addEventListener('change', e => {
    $('[data-k="amount"]', form).value = fmt(debtOf(e.target.value));
  });
  // A press whose reply never came is sent again under the same key.
  const sent = { attempt: '' };
  modal({
    title: 'Thu nợ khách hàng',
    body,
    width: 560,
    buttons: [
      { text: 'Bỏ qua' },
      {
        text: 'Tạo phiếu thu',
        cls: 'primary',
        onClick: async () => {
          const v = formData(form, fields);
          const entry = await postAttempt('/api/customers/' + encodeURIComponent(customer.id) + '/pay', {
            amount: v.amount, part: v.part, method: v.method, note: v.note, time: v.time, branchId: APP.branch,
          }, sent);
          toast('Đã tạo phiếu thu ' + entry.code);
          _custCache = null;
          if (after) after(entry);
        },
      },
    ],
  });
}

// ------------------------------------------------------------ debt messages

// The text of a debt reminder; items: {code, remain, due}.
function debtMessage(customer, items) {
  const st = APP.settings || {};
  const total = items.reduce((s, i) => s + toNum(i.remain), 0);
  const detail = items.map(i => i.code + ' ' + fmt(i.remain) + 'đ' + (i.due ? ' hạn ' + dd(i.due) : '')).join('; ');
  const dues = items.map(i => i.due).filter(Boolean).sort();
  const values = {
    '{ten}': customer.name || '',
    '{cuahang}': st.shopName || '',
    '{tongno}': fmt(total),
    '{chitiet}': detail,
    '{han}': dues.length ? dd(dues[0]) : 'sớm nhất có thể',
    '{sdt}': st.phone || '',
  };
  let text = st.debtMsg || 'Chào {ten}, quý khách còn nợ {tongno}đ.';
  for (const [key, value] of Object.entries(values)) text = text.split(key).join(value);
  return text;
}

// What the customer owes, item by item: the reminder rows, else every open
// invoice and the opening debt.
async function debtItems(customer) {
  const r = (await GET('/api/reminders')) || {};
  const items = (r.customers || []).filter(x => x.id === customer.id)
    .map(x => ({ code: x.code, remain: x.remain, due: x.due }));
  if (items.length) return items;
  const detail = (await GET('/api/customers/' + encodeURIComponent(customer.id) + '/detail')) || {};
  const c = detail.customer || customer;
  if (toNum(c.openingRemain) > 0) items.push({ code: 'Nợ đầu kỳ', remain: c.openingRemain, due: c.openingDue });
  for (const inv of detail.invoices || []) {
    const remain = remainOf(inv);
    if (inv.status === 'done' && remain > 0) items.push({ code: inv.code, remain, due: inv.dueDate });
  }
  return items;
}

// The "SMS" and "Zalo" buttons of a message dialog; both keep it open. text()
// gives the message as it stands; Zalo copies it first, for pasting into the
// chat, and says so with zaloToast.
function messageButtons(phone, text, zaloToast) {
  const digits = asText(phone).replace(/\D/g, '');
  const needPhone = () => {
    if (!digits) throw new Error('Khách chưa có số điện thoại');
  };
  return [
    {
      text: 'SMS',
      onClick: () => {
        needPhone();
        location.href = 'sms:' + digits + '?body=' + encodeURIComponent(text());
        return false;
      },
    },
    {
      text: 'Zalo',
      cls: 'primary',
      onClick: async () => {
        needPhone();
        await copyText(text());
        window.open('https://zalo.me/' + digits, '_blank');
        toast(zaloToast);
        return false;
      },
    },
  ];
}

async function sendDebtMessage(customer) {
  const items = await debtItems(customer);
  if (!items.length) return toast('Khách không còn nợ');
  const digits = asText(customer.phone).replace(/\D/g, '');
  const body = el(html`<div><textarea class="dm-text" rows="6" style="width:100%"></textarea>
    <div class="muted" style="margin-top:6px">Sửa nội dung nếu cần, rồi Sao chép để dán vào tin nhắn, hoặc bấm SMS
      hay Zalo để mở ứng dụng gửi.</div></div>`);
  const area = $('.dm-text', body);
  area.value = debtMessage(customer, items);
  modal({
    title: html`Nhắc nợ ${customer.name}${digits && html` - ${digits}`}`,
    body,
    width: 560,
    buttons: [
      { text: 'Đóng' },
      {
        text: 'Sao chép',
        onClick: async () => {
          await copyText(area.value);
          toast('Đã sao chép');
          return false;
        },
      },
      ...messageButtons(customer.phone, () => area.value, 'Đã chép nội dung, dán vào Zalo để gửi'),
    ],
  });
}
