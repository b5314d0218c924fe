// The back-office frame: hash router, navigation menu, top bar and user
// menu, the list-page kit, the generic catalogue screen, file download and
// spreadsheet import, and the page's start-up. Screens register their pages
// with route().
'use strict';

// ------------------------------------------------------------ router

// A failure's message in red, where a page or a part of it would have been.
function errLine(e) {
  return html`<div class="pad red">${errMsg(e)}</div>`;
}

const ROUTES = {};

// Registers a page; a later registration of the same path replaces it.
function route(path, fn) {
  ROUTES[path] = fn;
}

// A parameter of the query part of the address hash ("#/invoices?q=HD1").
function hashParam(name) {
  const q = (location.hash || '').split('?')[1];
  return q ? new URLSearchParams(q).get(name) : null;
}

async function render() {
  const hash = location.hash || '#/';
  const bare = hash.split('?')[0];
  let path = bare.slice(1) || '/';
  let arg;
  if (path.startsWith('/report/')) {
    arg = path.slice('/report/'.length);
    path = '/report';
  }
  for (const g of $$('#nav .grp')) {
    const own = g.dataset.hash;
    const holds = $$('.dd a', g).some(a => a.getAttribute('href') === bare);
    g.classList.toggle('active', own === hash || holds);
  }
  const shown = $('#view');
  if (!shown) return;
  // Each screen draws into an element of its own: a screen left before its
  // data came (the dashboard still loading when another entry is picked)
  // then draws where nobody sees it, not over the screen now shown.
  const view = shown.cloneNode(false);
  shown.replaceWith(view);
  const fn = ROUTES[path] || ROUTES['/'];
  if (!fn) {
    view.innerHTML = '';
    return;
  }
  view.innerHTML = '<div class="pad muted">Đang tải...</div>';
  try {
    await fn(view, arg);
  } catch (e) {
    view.innerHTML = errLine(e);
  }
}

// ------------------------------------------------------------ menu and frame

// A group: label, icon and either its own hash or entries [label, hash,
// permissions] ("a|b": any of them; empty: everyone).
const MENU = [
  { t: 'Tổng quan', i: 'home', h: '#/' },
  { t: 'Hàng hóa', i: 'box', items: [
    ['Danh sách hàng hóa', '#/products', 'products|pos'],
    ['Thiết lập giá', '#/pricebooks', 'products'],
    ['Kiểm kho', '#/stocktakes', 'stock'],
    ['Serial / Bảo hành', '#/serials', 'products|pos'],
    ['Lô - Hạn sử dụng', '#/batches', 'products|pos'],
    ['Nhóm hàng', '#/categories', 'products'],
  ] },
  { t: 'Giao dịch', i: 'swap', items: [
    ['Đặt hàng', '#/orders', 'orders|pos'],
    ['Hóa đơn', '#/invoices', 'pos|reports'],
    ['Vận đơn - Giao hàng', '#/deliveries', 'pos|orders'],
    ['Trả hàng', '#/returns', 'returns|pos'],
    ['Nhập hàng', '#/purchases', 'purchases'],
    ['Trả hàng nhập', '#/preturns', 'purchases'],
    ['Chuyển hàng', '#/transfers', 'stock'],
    ['Đặt hàng nhập (NCC)', '#/porders', 'purchases'],
    ['Sửa chữa - Bảo hành', '#/repairs', 'pos|products'],
    ['Ca bán hàng', '#/shifts', 'pos|reports'],
  ] },
  { t: 'Đối tác', i: 'users', items: [
    ['Khách hàng', '#/customers', 'customers'],
    ['Nhóm khách hàng', '#/customer-groups', 'customers'],
    ['Nhà cung cấp', '#/suppliers', 'suppliers'],
    ['Đối tác giao hàng', '#/delivery-partners', 'settings'],
  ] },
  { t: 'Nhân viên', i: 'user', items: [
    ['Danh sách nhân viên', '#/users', 'users'],
    ['Nhật ký thao tác', '#/audit', 'users|settings'],
  ] },
  { t: 'Khuyến mại', i: 'gift', items: [
    ['Chương trình khuyến mại', '#/promotions', 'promotions'],
    ['Mã giảm giá (voucher)', '#/vouchers', 'promotions'],
  ] },
  { t: 'Sổ quỹ', i: 'wallet', items: [
    ['Sổ quỹ', '#/cashbook', 'cashbook'],
    ['Giao dịch ngân hàng (QR)', '#/banktx', 'cashbook'],
  ] },
  { t: 'Báo cáo', i: 'chart', items: [
    ['Cuối ngày', '#/report/endofday', 'reports'],
    ['Bán hàng', '#/report/sales', 'reports'],
    ['Hàng hóa', '#/report/products', 'reports'],
    ['Khách hàng', '#/report/customers', 'reports'],
    ['Nhà cung cấp', '#/report/suppliers', 'reports'],
    ['Nhân viên', '#/report/staff', 'reports'],
    ['Công nợ', '#/report/debts', 'reports'],
    ['Tồn kho', '#/report/stock', 'reports'],
    ['Tài chính (Lãi lỗ)', '#/report/pnl', 'reports'],
    ['Sổ sách thuế hộ kinh doanh', '#/report/hkd', 'reports'],
  ] },
];

function menuHTML() {
  return html`${MENU.map(g => {
    if (g.h) return html`<div class="grp" data-hash="${g.h}"><a class="gl" href="${g.h}">${ic(g.i)} ${g.t}</a></div>`;
    const items = g.items.filter(it => canAny(it[2]));
    if (!items.length) return '';
    const links = items.map(it => html`<a href="${it[1]}">${it[0]}</a>`);
    return html`<div class="grp"><span class="gl">${ic(g.i)} ${g.t}</span><div class="dd">${links}</div></div>`;
  })}`;
}

function shell() {
  const me = APP.me || {};
  const app = $('#app');
  // The reminder dialog comes with the shared sales dialogs.
  const reminders = typeof showReminders === 'function';
  const branches = optionTags(APP.allowedBranches.map(id => [id, branchName(id) || id]), APP.branch);
  // On a phone the words give way to the icons (each keeps its name for
  // touch and screen readers), so that the bar stays one line.
  const who = me.name || me.username;
  const top = [
    html`<a class="brand" href="#/"><img src="/logo.svg" alt="Vorda Bán Lẻ"><span class="lbl">Vorda Bán Lẻ</span></a><div class="grow"></div>`,
    reminders && html`<button type="button" class="tb" id="remindBtn" aria-label="Nhắc nợ">${ic('bell')}<span class="lbl"> Nhắc nợ</span></button>`,
    html`<select id="branchSel" class="tb" aria-label="Chi nhánh">${branches}</select>`,
    can('settings') && html`<a class="tb" href="#/settings" aria-label="Thiết lập">${ic('gear')}<span class="lbl"> Thiết lập</span></a>`,
    html`<button type="button" class="tb" id="meBtn" aria-label="${who}" title="${who}">${ic('user')}<span class="lbl"> ${who}</span></button>`,
  ];
  const sale = can('pos') && html`<a class="btn green possale" href="/pos.html">${ic('cart')} Bán hàng</a>`;
  const nav = html`<nav class="nav noprint" id="nav">${menuHTML()}${sale}</nav>`;
  app.innerHTML = html`<div class="top noprint">${top}</div>${nav}<div id="view"></div>`;
  if (reminders) $('#remindBtn').onclick = () => showReminders(true);
  $('#branchSel').onchange = async e => {
    await switchBranch(e.target.value);
    render();
  };
  $('#meBtn').onclick = userMenu;
  // Touch screens have no hover: a tap on a group opens its entries.
  for (const g of $$('#nav .grp')) {
    const label = $('span.gl', g);
    if (label) label.onclick = () => g.classList.toggle('open');
  }
  $('#nav').addEventListener('click', e => {
    if (e.target.closest('.dd a')) $$('#nav .grp.open').forEach(g => g.classList.remove('open'));
  });
  passwordWarning();
}

// While the administrator still logs in with the password the installation
// ships, a warning above every screen leads to the password change; it goes
// once the password is changed.
function passwordWarning() {
  const shown = $('#pwWarn');
  if (shown) shown.remove();
  if (!APP.defaultPassword) return;
  const bar = el(html`<div class="pw-warn noprint" id="pwWarn" role="alert">${ic('shield')}
    <span>Tài khoản quản trị đang dùng mật khẩu mặc định của bản cài đặt: ai biết mật khẩu này đều vào được
      máy chủ. Hãy đổi mật khẩu ngay.</span>
    <button type="button" class="btn sm red">Đổi mật khẩu</button></div>`);
  $('button', bar).onclick = passwordDialog;
  $('#view').before(bar);
}

function passwordDialog() {
  const fields = [
    { k: 'old', label: 'Mật khẩu cũ', type: 'password' },
    { k: 'new', label: 'Mật khẩu mới', type: 'password' },
  ];
  const form = buildForm(fields);
  form.classList.add('one');
  modal({
    title: 'Đổi mật khẩu',
    body: form,
    width: 420,
    buttons: [
      { text: 'Bỏ qua' },
      {
        text: 'Lưu',
        cls: 'primary',
        onClick: async () => {
          const d = formData(form, fields);
          await PUT('/api/me/password', { Old: d.old, New: d.new });
          toast('Đã đổi mật khẩu');
          APP.defaultPassword = false;
          passwordWarning();
        },
      },
    ],
  });
}

function userMenu() {
  const me = APP.me || {};
  const actions = [
    html`<button type="button" class="btn" data-a="pw">${ic('shield')} Đổi mật khẩu</button>`,
    IS_ANDROID && html`<button type="button" class="btn" data-a="printer">${ic('printer')} Máy in của máy này</button>`,
    mayconPort() && html`<button type="button" class="btn" data-a="server">${ic('swap')} Đổi máy chủ</button>`,
    html`<button type="button" class="btn red" data-a="logout">${ic('logout')} Đăng xuất</button>`,
  ];
  const role = me.role === 'admin' ? 'Quản trị' : 'Nhân viên';
  const version = html`<div class="muted">v${APP.version}</div>`;
  const about = html`<div>Tài khoản: <b>${me.username}</b></div><div class="muted">${role}</div>${version}`;
  const body = el(html`<div class="umenu">${about}<div class="col">${actions}</div></div>`);
  const m = modal({ title: html`${me.name || me.username}`, body, width: 380, buttons: null });
  body.onclick = async e => {
    const b = e.target.closest('button[data-a]');
    if (!b) return;
    if (b.dataset.a === 'pw') {
      m.close();
      passwordDialog();
    } else if (b.dataset.a === 'printer') {
      m.close();
      devPrinterDialog();
    } else if (b.dataset.a === 'server') {
      changeServer();
    } else if (b.dataset.a === 'logout') {
      try {
        await POST('/api/logout');
      } catch (err) {
        // the token is dropped below in any case
      }
      storeDel('qmt_tk');
      location.href = '/login.html';
    }
  };
}

// ------------------------------------------------------------ list-page kit

// label is markup (an icon and a text).
function btn(label, cls, onClick) {
  const b = el(html`<button type="button" class="btn${cls ? ' ' + cls : ''}">${raw(label)}</button>`);
  if (onClick) b.onclick = onClick;
  return b;
}

// Label/value grid of detail panels; values are HTML.
function infoGrid(pairs) {
  return html`<div class="igrid">${pairs.filter(p => p && p.length).map(([label, value]) =>
    html`<div class="ig-l">${label}</div><div class="ig-v">${raw(value)}</div>`)}</div>`;
}

function tabs(box, list) {
  const heads = list.map(([label], i) => html`<button type="button" class="tab" data-i="${i}">${label}</button>`);
  box.innerHTML = html`<div class="tabs">${heads}</div><div class="tab-c"></div>`;
  const content = $('.tab-c', box);
  let current = -1;
  async function open(i) {
    current = i;
    $$('.tab', box).forEach(t => t.classList.toggle('active', Number(t.dataset.i) === i));
    content.innerHTML = '<div class="pad muted">Đang tải...</div>';
    const inner = document.createElement('div');
    try {
      await list[i][1](inner);
      if (current === i) content.replaceChildren(inner);
    } catch (e) {
      if (current === i) content.innerHTML = errLine(e);
    }
  }
  $('.tabs', box).onclick = e => {
    const t = e.target.closest('.tab');
    if (t) open(Number(t.dataset.i));
  };
  if (list.length) open(0);
}

// The compact table of document lines.
function lineTable(lines, opts = {}) {
  const priceKey = opts.priceKey || 'price';
  const amountKey = opts.amountKey || 'amount';
  const th = text => html`<th class="num">${text}</th>`;
  const td = value => html`<td class="num">${value}</td>`;
  const head = [html`<th>Mã hàng</th><th>Tên hàng</th>`, th('SL')];
  if (!opts.noPrice) {
    head.push(th(opts.priceLabel || 'Đơn giá'));
    if (opts.disc) head.push(th('Giảm giá'));
    if (opts.vat) head.push(th('VAT'));
    head.push(th('Thành tiền'));
  }
  if (opts.returned) head.push(th('Đã trả'));
  const body = (lines || []).map(l => {
    const name = [l.name];
    if (l.unit) name.push(html` <span class="muted">(${l.unit})</span>`);
    if (l.gift) name.push(html` <span class="tag orange">KM</span>`);
    if (l.serials && l.serials.length) name.push(html`<div class="muted sm">S/N: ${l.serials.join(', ')}</div>`);
    if (l.batchCode) {
      name.push(html`<div class="muted sm">Lô ${l.batchCode}${l.expiry ? ' HSD ' + dd(l.expiry) : ''}</div>`);
    }
    const cells = [html`<td>${l.code}</td><td>${name}</td>`, td(fmtQ(l.qty))];
    if (!opts.noPrice) {
      cells.push(td(fmt(l[priceKey])));
      if (opts.disc) cells.push(td(fmt(l.discount)));
      if (opts.vat) {
        cells.push(td(l.vat ? html`${fmt(l.vatAmount)} <span class="muted">(${fmtQ(l.vatRate)}%)</span>` : ''));
      }
      cells.push(td(fmt(l[amountKey])));
    }
    if (opts.returned) cells.push(td(fmtQ(l.returned)));
    return html`<tr>${cells}</tr>`;
  });
  return html`<table class="tbl lines"><thead><tr>${head}</tr></thead><tbody>${body}</tbody></table>`;
}

// The formatted sum of a column (a key or a function of the row).
function sumOf(rows, key) {
  return fmt(rows.reduce((s, r) => s + toNum(typeof key === 'function' ? key(r) : r[key]), 0));
}

// The query of list and report calls.
function qs(state) {
  return 'from=' + encodeURIComponent(state.from || '') + '&to=' + encodeURIComponent(state.to || '') + '&branch=' +
    encodeURIComponent(state.allBranch ? '' : APP.branch);
}

let _boxSeq = 0;

// inner is the box's markup.
function sideBox(title, inner) {
  return el(html`<div class="sbox"><div class="sbox-t">${title}</div>${raw(inner)}</div>`);
}

// One radio button or check box of a side box, with its label.
function optLabel(type, name, value, checked, label) {
  const attrs = html`${name ? html` name="${name}"` : ''} value="${value}"${checked && html` checked`}`;
  return html`<label class="opt"><input type="${type}"${attrs}> ${label}</label>`;
}

function timeBox(state, onChange, title = 'Thời gian') {
  if (!state.preset) state.preset = 'month';
  [state.from, state.to] = timeRange(state.preset, state.from, state.to);
  const name = 'tb' + ++_boxSeq;
  const presets = TIME_PRESETS.map(([k, label]) => optLabel('radio', name, k, k === state.preset, label));
  const day = (cls, value) => html`<input type="date" class="${cls}" value="${value}">`;
  const hide = state.preset === 'custom' ? '' : ' hide';
  const range = html`<div class="tb-dates${hide}">${day('tb-from', state.from)}${day('tb-to', state.to)}</div>`;
  const box = sideBox(title, html`${presets}${range}`);
  const dates = $('.tb-dates', box);
  const from = $('.tb-from', box);
  const to = $('.tb-to', box);
  box.addEventListener('change', e => {
    if (e.target.type === 'radio') {
      state.preset = e.target.value;
      dates.classList.toggle('hide', state.preset !== 'custom');
    }
    [state.from, state.to] = timeRange(state.preset, from.value, to.value);
    if (state.preset === 'custom') {
      from.value = state.from;
      to.value = state.to;
    }
    if (onChange) onChange();
  });
  return box;
}

function checkBox(title, options, state, key, onChange) {
  if (!Array.isArray(state[key])) state[key] = [];
  const on = state[key].map(String);
  const opts = options.map(([v, label]) => optLabel('checkbox', '', v, on.includes(String(v)), label));
  const box = sideBox(title, html`${opts}`);
  box.addEventListener('change', () => {
    const ticked = new Set($$('input:checked', box).map(i => i.value));
    state[key] = options.map(o => o[0]).filter(v => ticked.has(String(v)));
    if (onChange) onChange();
  });
  return box;
}

function radioBox(title, options, state, key, onChange) {
  const name = 'rb' + ++_boxSeq;
  const box = sideBox(title, html`${options.map(([v, label]) =>
    optLabel('radio', name, v, asText(state[key]) === asText(v), label))}`);
  box.addEventListener('change', e => {
    const o = options.find(x => String(x[0]) === e.target.value);
    state[key] = o ? o[0] : e.target.value;
    if (onChange) onChange();
  });
  return box;
}

function selectBox(title, options, state, key, onChange) {
  const box = sideBox(title, html`<select>${optionTags(options, state[key])}</select>`);
  $('select', box).onchange = e => {
    const o = options.find(x => String(x[0]) === e.target.value);
    state[key] = o ? o[0] : e.target.value;
    if (onChange) onChange();
  };
  return box;
}

function asNodes(x) {
  if (!x) return [];
  return (Array.isArray(x) ? x : [x]).filter(Boolean).map(n => (isMarkup(n) ? el(n) : n));
}

// A list fetched once and kept for a screen's filters until dropped; a
// fetch begun before a drop never becomes the kept list.
function keptList(fetch) {
  let list = null;
  let drops = 0;
  return {
    drop() {
      list = null;
      drops++;
    },
    async get() {
      if (list) return list;
      const mine = drops;
      const got = await fetch();
      if (mine === drops) list = got;
      return got;
    },
  };
}

// On a narrow screen the side boxes of a list (its filters) fold away
// behind one button of its head, so that the first rows show on the first
// screen; a wide screen shows them beside the list as ever.
function foldSide(lp) {
  lp.classList.add('lp-fold');
  const toggle = btn(html`${ic('list')} Bộ lọc`, 'lp-filter-t', () => lp.classList.toggle('filters-open'));
  $('.lp-head', lp).insertBefore(toggle, $('.lp-tools', lp));
}

function listPage(view, cfg) {
  const state = cfg.state || {};
  if (state.q === undefined || state.q === null) state.q = hashParam('q') || '';
  if (!state.page) state.page = 1;
  const size = cfg.pageSize || 30;
  // On a phone the amounts follow the first column, the main ones (key)
  // first, so that they are on the screen without scrolling the table
  // sideways; the other columns follow.
  const cols = () => {
    const shown = cfg.columns.filter(c => !c.hide);
    if (!window.matchMedia || !matchMedia('(max-width: 600px)').matches) return shown;
    const rest = shown.slice(1);
    return [...shown.slice(0, 1), ...rest.filter(c => c.num && c.key), ...rest.filter(c => c.num && !c.key),
      ...rest.filter(c => !c.num)];
  };
  let rows = [];
  let openId = null;

  const searchBox = html`<label class="lp-search">${ic('search')}<input type="text"></label>`;
  const head = html`<div class="lp-head"><h2></h2>${searchBox}<div class="lp-tools"></div></div>`;
  const main = html`<div class="lp-main">${head}<div class="lp-body"></div></div>`;
  view.innerHTML = html`<div class="lp"><aside class="lp-side"></aside>${main}</div>`;
  $('h2', view).textContent = cfg.title || '';
  const body = $('.lp-body', view);
  const search = $('.lp-search input', view);
  search.placeholder = cfg.search || 'Tìm kiếm';
  search.value = state.q;

  function shown() {
    const q = norm(state.q || '').trim();
    return q && cfg.filter ? rows.filter(r => cfg.filter(r, q)) : rows;
  }

  function draw() {
    const list = shown();
    const cs = cols();
    const pages = Math.max(1, Math.ceil(list.length / size));
    if (state.page > pages) state.page = pages;
    const start = (state.page - 1) * size;
    const page = list.slice(start, start + size);
    // Headings are text; cells and sums are the columns' markup.
    const num = c => (c.num ? html` class="num"` : '');
    const heads = cs.map(c => html`<th${num(c)}>${c.t}</th>`);
    const rowsHtml = [];
    if (cs.some(c => c.sum)) {
      const sums = cs.map(c => html`<td${num(c)}>${raw(c.sum ? c.sum(list) : '')}</td>`);
      rowsHtml.push(html`<tr class="sumrow">${sums}</tr>`);
    }
    for (const r of page) {
      const open = openId !== null && String(r.id) === openId;
      const cls = [cfg.rowCls ? cfg.rowCls(r) : '', open ? 'sel' : ''].filter(Boolean).join(' ');
      const cells = cs.map(c => html`<td${num(c)}>${raw(c.f(r))}</td>`);
      rowsHtml.push(html`<tr data-id="${r.id}"${cls ? html` class="${cls}"` : ''}>${cells}</tr>`);
      if (open) rowsHtml.push(html`<tr class="detail"><td colspan="${cs.length}"><div class="dbox"></div></td></tr>`);
    }
    if (!list.length) {
      rowsHtml.push(html`<tr class="empty"><td colspan="${cs.length}">Không có dữ liệu</td></tr>`);
    }
    let pager = '';
    if (pages > 1) {
      const arrow = (step, text) => html`<button type="button" class="btn sm" data-p="${step}">${text}</button>`;
      const arrows = html`${arrow(-1, '‹')}${arrow(1, '›')}`;
      const at = html`Trang ${state.page}/${pages}`;
      pager = html`<div class="pager">${start + 1} - ${start + page.length} / ${list.length} ${arrows} ${at}</div>`;
    } else if (list.length) {
      pager = html`<div class="pager">${list.length} dòng</div>`;
    }
    const table = html`<table class="tbl"><thead><tr>${heads}</tr></thead><tbody>${rowsHtml}</tbody></table>`;
    body.innerHTML = html`${table}${pager}`;
    const box = $('.dbox', body);
    // The detail stays within the part of a wide table that is on the
    // screen, so that its buttons are never cut off at the edge.
    if (box) box.style.maxWidth = Math.max(0, body.clientWidth - 28) + 'px';
    if (box && cfg.detail) {
      const r = page.find(x => String(x.id) === openId);
      if (r) cfg.detail(r, box, reload);
    }
    if (cfg.after) cfg.after($('table', body), page);
  }

  body.addEventListener('click', e => {
    const p = e.target.closest('button[data-p]');
    if (p) {
      state.page += Number(p.dataset.p);
      if (state.page < 1) state.page = 1;
      draw();
      return;
    }
    if (!cfg.detail || e.target.closest('a, button, input, select, textarea, label')) return;
    const tr = e.target.closest('tr[data-id]');
    if (!tr || tr.closest('.dbox')) return;
    openId = openId === tr.dataset.id ? null : tr.dataset.id;
    draw();
  });

  search.addEventListener('input', debounce(() => {
    state.q = search.value;
    state.page = 1;
    if (cfg.serverSearch) reload();
    else draw();
  }, 250));

  // Loads may overlap (a save's reload while the first load is slow): only
  // the latest one is drawn.
  let loads = 0;
  async function reload(keepOpen) {
    if (!keepOpen) openId = null;
    const mine = ++loads;
    body.innerHTML = '<div class="pad muted">Đang tải...</div>';
    try {
      const got = (await cfg.load(state)) || [];
      if (mine !== loads) return;
      rows = got;
      draw();
    } catch (e) {
      if (mine === loads) body.innerHTML = errLine(e);
    }
  }

  function openRow(id) {
    openId = String(id);
    const i = shown().findIndex(r => String(r.id) === openId);
    if (i >= 0) state.page = Math.floor(i / size) + 1;
    draw();
  }

  if (cfg.side) {
    for (const n of asNodes(cfg.side(state, reload))) $('.lp-side', view).appendChild(n);
    foldSide($('.lp', view));
  } else {
    $('.lp', view).classList.add('noside');
  }
  for (const n of asNodes(cfg.tools)) $('.lp-tools', view).appendChild(n);
  reload();
  return {
    reload,
    state,
    get rows() {
      return rows;
    },
    openRow,
  };
}

// ------------------------------------------------------------ generic catalogue screen

// How a field's value reads in a detail grid.
function fieldValue(f, v) {
  let text = v;
  if (f.type === 'money') text = fmt(v);
  else if (f.type === 'check') text = v === true ? 'Có' : 'Không';
  else if (f.type === 'select') {
    const o = fieldOptions(f).find(x => asText(x[0]) === asText(v));
    text = o ? o[1] : v;
  } else if (f.type === 'date') text = dd(v);
  return html`${text}`;
}

function simpleCrud(view, cfg) {
  const fields = cfg.fields || [];
  let page = null;

  function edit(row) {
    const few = fields.length < 4;
    const form = buildForm(fields, row);
    if (few) form.classList.add('one');
    if (cfg.formExtra) cfg.formExtra(form, row);
    modal({
      title: html`${row.id ? 'Sửa ' : 'Thêm '}${String(cfg.title || '').toLowerCase()}`,
      body: form,
      width: few ? 480 : cfg.width || 760,
      buttons: [
        { text: 'Bỏ qua' },
        {
          text: 'Lưu',
          cls: 'primary',
          onClick: async () => {
            const data = Object.assign({}, row, formData(form, fields));
            if (cfg.beforeSave) await cfg.beforeSave(data, form);
            if (row.id) await PUT(cfg.url + '/' + encodeURIComponent(row.id), data);
            else await POST(cfg.url, data);
            toast('Đã lưu');
            if (cfg.after) cfg.after();
            page.reload();
          },
        },
      ],
    });
  }

  async function remove(row) {
    if (!(await confirmBox('Xóa dữ liệu này?', 'Xóa', 'red'))) return;
    try {
      await DEL(cfg.url + '/' + encodeURIComponent(row.id));
      toast('Đã xóa');
      if (cfg.after) cfg.after();
      page.reload();
    } catch (e) {
      toastErr(e);
    }
  }

  page = listPage(view, {
    title: cfg.title,
    side: cfg.side,
    columns: cfg.columns,
    tools: [btn(html`${ic('plus')} Thêm mới`, 'primary', () => edit({}))],
    filter: (r, q) => norm(JSON.stringify(r)).includes(q),
    load: async () => {
      if (!APP.products.length) await loadProducts();
      const rows = (await GET(cfg.url)) || [];
      const key = r => asText(r.name || r.code);
      return rows.sort((a, b) => key(a).localeCompare(key(b), 'vi'));
    },
    detail: (row, box) => {
      // info gives the panel's markup.
      const info = cfg.info ? raw(cfg.info(row))
        : infoGrid(fields.filter(f => f.k && f.type !== 'password').map(f => [f.label, fieldValue(f, row[f.k])]));
      box.innerHTML = html`${info}<div class="dactions"></div>`;
      const actions = $('.dactions', box);
      actions.appendChild(btn(html`${ic('edit')} Cập nhật`, 'primary', () => edit(row)));
      actions.appendChild(btn(html`${ic('trash')} Xóa`, 'red', () => remove(row)));
    },
  });
  return page;
}

// ------------------------------------------------------------ files

// opts: a JSON body (sent with POST) and the name to save the file under in
// place of the one the reply names.
async function download(url, opts = {}) {
  try {
    const got = await api(opts.body === undefined ? 'GET' : 'POST', url, opts.body, { file: true });
    await saveBlob(got.blob, opts.name || got.name || 'export.csv');
  } catch (e) {
    toastErr(e);
  }
}

function importDialog(kind, label, after) {
  const text = 'Chọn file Excel (.xlsx) hoặc CSV. Dòng đầu là tên cột. Mã đã có sẽ được cập nhật.';
  const tpl = html`<a href="#" class="tpl">${ic('download')} Tải file mẫu</a>`;
  const file = html`<input type="file" accept=".xlsx,.csv,.txt">`;
  const body = el(html`<div class="imp"><p>${text}</p><p>${tpl}</p>${file}</div>`);
  $('.tpl', body).onclick = e => {
    e.preventDefault();
    download('/api/export/template-' + encodeURIComponent(kind) + '?format=xlsx');
  };
  modal({
    title: html`Nhập ${label} từ file`,
    body,
    width: 520,
    buttons: [
      { text: 'Bỏ qua' },
      {
        text: 'Nhập',
        cls: 'primary',
        onClick: async () => {
          const file = $('input[type=file]', body).files[0];
          if (!file) throw new Error('Chưa chọn file');
          const r = (await api('POST', '/api/import/' + encodeURIComponent(kind), await file.arrayBuffer(),
            { type: 'application/octet-stream' })) || {};
          if (r.error) throw new Error(r.error);
          toast('Thêm mới ' + (r.added || 0) + ', cập nhật ' + (r.updated || 0));
          if (r.errors && r.errors.length) {
            modal({ title: 'Một số dòng lỗi', body: html`${r.errors.map(x => html`<div>${x}</div>`)}` });
          }
          if (after) after();
        },
      },
    ],
  });
}

// ------------------------------------------------------------ start-up

async function startBackOffice() {
  watchServer();
  try {
    // A server out of reach is waited for; its bar says so meanwhile.
    await loadMeWhenReachable();
  } catch (e) {
    // A 401 has already sent the page to the login page; any other failure
    // is told here, whatever its message says.
    if (e.status !== 401) {
      $('#app').innerHTML = errLine(e);
      toastErr(e);
    }
    return;
  }
  shell();
  try {
    await loadProducts();
  } catch (e) {
    toastErr(e);
  }
  window.addEventListener('hashchange', render);
  render();
  // The login page asks for the reminders once; otherwise they show once
  // per browser session.
  if (typeof startReminders === 'function') startReminders(false);
}

// After every screen script of the page has registered its routes.
if (document.getElementById('app')) document.addEventListener('DOMContentLoaded', startBackOffice);
