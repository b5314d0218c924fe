// The base settings page "#/settings": a side list of sections drawn into
// one content area (shop data, sales and printing, debts and points, scale
// barcodes, branches, backup and restore, connecting other machines).
// Later scripts append their own sections with settingsSection.
'use strict';

// Sends the whole settings record; the server's copy becomes APP.settings.
// A refusal leaves APP.settings as it was.
async function putSettings(s) {
  APP.settings = (await PUT('/api/settings', s)) || s;
  return APP.settings;
}

// A form section: the fields over data (the settings unless given), its
// extra markup below, and "Lưu", which copies the form over the settings
// (through read when given) and sends the whole record.
function settingsForm(main, title, fields, opt = {}) {
  const form = buildForm(fields, opt.data || APP.settings);
  main.innerHTML = html`<h2>${title}</h2>`;
  main.appendChild(form);
  if (opt.extra) main.appendChild(el(html`<div class="set-extra">${opt.extra}</div>`));
  const save = btn(html`${ic('check')} Lưu`, 'primary', async () => {
    save.disabled = true;
    try {
      const data = formData(form, fields);
      await putSettings(Object.assign({}, APP.settings, opt.read ? opt.read(data) : data));
      toast('Đã lưu thiết lập');
    } catch (e) {
      toastErr(e);
    } finally {
      save.disabled = false;
    }
  });
  main.appendChild(el('<div class="set-save"></div>')).appendChild(save);
  return form;
}

// One entry of the side list; choosing it highlights it alone and draws
// its section into the content area.
function settingsSection(page, key, label, draw) {
  const a = el(html`<a href="#/settings" class="set-i" data-sec="${key}">${label}</a>`);
  a.onclick = e => {
    e.preventDefault();
    openSettingsSection(page, key);
  };
  page.sections[key] = draw;
  $('.set-nav', page.el).appendChild(a);
}

async function openSettingsSection(page, key) {
  for (const a of $$('.set-i', page.el)) a.classList.toggle('on', a.dataset.sec === key);
  const main = $('.set-main', page.el);
  main.innerHTML = '<div class="muted">Đang tải...</div>';
  try {
    await page.sections[key](main);
  } catch (e) {
    main.innerHTML = errLine(e);
  }
}

// The section opened when the page is drawn next (after a branch change
// has redrawn the whole frame).
let _settingsNext = '';

const setCheck = (k, text) => ({ k, label: '', type: 'check', text });

function baseSettingsSections(page) {
  settingsSection(page, 'shop', 'Thông tin cửa hàng', main => settingsForm(main, 'Thông tin cửa hàng', [
    { k: 'shopName', label: 'Tên cửa hàng' },
    { k: 'address', label: 'Địa chỉ' },
    { k: 'phone', label: 'Điện thoại' },
    { k: 'taxCode', label: 'Mã số thuế' },
  ]));
  settingsSection(page, 'sales', 'Bán hàng & in', main => settingsForm(main, 'Bán hàng & in', [
    { k: 'receiptSize', label: 'Khổ giấy in', type: 'select',
      options: [['K80', 'K80 (80mm)'], ['K58', 'K58 (58mm)'], ['A4', 'A4 / A5']] },
    Object.assign(setCheck('autoPrint', 'In hóa đơn ngay khi thanh toán'), {
      hint: 'Áp dụng cho các máy bán hàng chưa tự chọn; mỗi máy bật/tắt riêng bằng nút máy in (F10) ở màn hình bán hàng.',
    }),
    { k: 'receiptFooter', label: 'Lời chào cuối hóa đơn' },
    setCheck('allowNegative', 'Cho phép bán khi hết tồn kho'),
    setCheck('requireShift', 'Bắt buộc mở ca trước khi bán'),
    { k: 'defaultVAT', label: 'VAT mặc định (%)', type: 'number' },
    { type: 'section', label: 'Mã QR chuyển khoản (VietQR) in trên hóa đơn' },
    setCheck('showQR', 'In mã QR thanh toán'),
    { k: 'bankBin', label: 'Mã ngân hàng' },
    { k: 'bankAccount', label: 'Số tài khoản' },
    { k: 'bankOwner', label: 'Chủ tài khoản' },
    { k: 'bankName', label: 'Tên ngân hàng' },
  ]));
  settingsSection(page, 'debt', 'Công nợ & tích điểm', main => settingsForm(main, 'Công nợ & tích điểm', [
    { k: 'defaultCredit', label: 'Số ngày nợ mặc định', type: 'number' },
    { k: 'remindDays', label: 'Nhắc nợ trước hạn (ngày)', type: 'number' },
    setCheck('dealerLastPrice', 'Tự áp giá bán gần nhất cho từng khách / đại lý'),
    { k: 'expiryDays', label: 'Nhắc hàng sắp hết hạn trước (ngày)', type: 'number' },
    { type: 'section', label: 'Tích điểm' },
    setCheck('pointsEnabled', 'Bật tích điểm khách hàng'),
    { k: 'pointEvery', label: 'Mỗi (đồng) = 1 điểm', type: 'money' },
    { k: 'pointValue', label: '1 điểm đổi được (đồng)', type: 'money' },
  ]));
  settingsSection(page, 'scale', 'Cân điện tử', main => settingsForm(main, 'Cân điện tử', [
    { k: 'scalePrefix', label: 'Đầu mã vạch cân', ph: 'VD: 20,21' },
    { k: 'scaleCodeLen', label: 'Số ký tự mã hàng', type: 'number' },
    setCheck('scaleIsPrice', 'Giá tiền (bỏ chọn = trọng lượng gram)'),
  ], {
    extra: html`<p class="muted">Tem cân in mã vạch 13 số: 2 số đầu mã cân, 5 số mã hàng, 5 số trọng lượng (gram) hoặc
      giá tiền, 1 số kiểm tra.</p>`,
  }));
  settingsSection(page, 'branches', 'Chi nhánh', main => {
    simpleCrud(main, {
      title: 'Chi nhánh',
      url: '/api/branches',
      fields: [
        { k: 'name', label: 'Tên chi nhánh' },
        { k: 'address', label: 'Địa chỉ' },
        { k: 'phone', label: 'Điện thoại' },
      ],
      columns: [
        { t: 'Tên chi nhánh', f: r => html`${r.name}` },
        { t: 'Địa chỉ', f: r => html`${r.address}` },
        { t: 'Điện thoại', f: r => html`${r.phone}` },
      ],
      // The branch list feeds the top bar's branch choice: the frame is
      // drawn again with this section open.
      after: async () => {
        try {
          await loadMe();
        } catch (e) {
          toastErr(e);
          return;
        }
        _settingsNext = 'branches';
        shell();
        render();
      },
    });
  });
  settingsSection(page, 'backup', 'Sao lưu & dữ liệu', main => {
    main.innerHTML = html`<h2>Sao lưu & dữ liệu</h2>
      <p>Phần mềm tự sao lưu mỗi ngày vào thư mục data/backups bên cạnh chương trình, giữ 60 bản gần nhất.</p>
      <div class="flex wrap"></div><input type="file" accept=".json,application/json" class="hide">`;
    const row = $('.flex', main);
    const file = $('input[type=file]', main);
    row.appendChild(btn(html`${ic('download')} Tải bản sao lưu`, '', () => download('/api/backup')));
    row.appendChild(btn(html`${ic('upload')} Khôi phục từ file`, 'red', () => file.click()));
    // The Android device that runs the server hands a fresh backup to its
    // share sheet.
    if (IS_ANDROID && APP.isLocal) {
      row.appendChild(btn(html`${ic('upload')} Gửi bản sao lưu (Zalo, Drive...)`, '', async () => {
        try {
          const r = await api('POST', '/api/backup/now', {}, { timeout: NET.fileTimeoutMs });
          const answer = androidDev('share\n' + r.name);
          if (answer.startsWith('err:')) toastErr(answer.slice(4));
        } catch (e) {
          toastErr(e);
        }
      }));
    }
    file.onchange = async () => {
      const f = file.files[0];
      file.value = '';
      if (!f) return;
      const ask = html`Khôi phục dữ liệu từ ${f.name}? Dữ liệu hiện tại sẽ bị thay thế.`;
      if (!(await confirmBox(ask, 'Khôi phục', 'red'))) return;
      try {
        const r = await api('POST', '/api/restore', await f.text(), { type: 'application/json', timeout: NET.fileTimeoutMs });
        toast(r.msg || 'Đã khôi phục');
        setTimeout(() => { location.href = '/login.html'; }, 1500);
      } catch (e) {
        toastErr(e);
      }
    };
  });
  settingsSection(page, 'lan', 'Kết nối máy khác', main => {
    const port = location.port || '80';
    const lines = (APP.ips || []).map(ip => {
      const base = 'http://' + ip + ':' + port;
      return html`<li><b>${base}</b> · <a href="${base + '/pos.html'}" target="_blank" rel="noopener">Màn bán hàng</a></li>`;
    });
    main.innerHTML = html`<h2>Kết nối máy khác</h2>
      <p>Máy tính, điện thoại cùng mạng mở trình duyệt và vào địa chỉ:</p>
      ${lines.length ? html`<ul class="set-ips">${lines}</ul>` : html`<p class="red">Không tìm thấy địa chỉ mạng</p>`}
      <p class="muted">Trên điện thoại: mở địa chỉ trên rồi chọn "Thêm vào màn hình chính" trong menu trình duyệt để
        dùng như một ứng dụng.</p>
      <p class="muted">Phiên bản: ${APP.version}</p>`;
  });
}

function settingsPage(view) {
  view.innerHTML = html`<div class="lp set"><aside class="lp-side"><div class="sbox set-nav"></div></aside>
    <div class="lp-main set-main pad"></div></div>`;
  const page = { el: view, sections: {} };
  baseSettingsSections(page);
  const first = _settingsNext && page.sections[_settingsNext] ? _settingsNext : 'shop';
  _settingsNext = '';
  openSettingsSection(page, first);
  return page;
}

route('/settings', settingsPage);
