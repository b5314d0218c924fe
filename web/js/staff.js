// The staff screen "#/users": the staff list with their permissions, and the
// staff form with permissions and working branches.
'use strict';

// The permission labels, in the order of the staff form's check boxes.
const PERM_NAMES = [
  ['pos', 'Bán hàng'],
  ['pos_price', 'Sửa giá / giảm giá khi bán'],
  ['pos_debt', 'Bán ghi nợ'],
  ['pos_cancel', 'Hủy hóa đơn'],
  ['orders', 'Đặt hàng'],
  ['returns', 'Trả hàng'],
  ['products', 'Quản lý hàng hóa'],
  ['products_cost', 'Xem giá vốn, lợi nhuận'],
  ['stock', 'Kiểm kho, chuyển hàng'],
  ['purchases', 'Nhập hàng, trả hàng nhập'],
  ['customers', 'Khách hàng & thu nợ'],
  ['suppliers', 'Nhà cung cấp'],
  ['cashbook', 'Sổ quỹ'],
  ['reports', 'Báo cáo'],
  ['promotions', 'Khuyến mại'],
  ['settings', 'Thiết lập cửa hàng'],
  ['users', 'Quản lý nhân viên'],
  ['remote', 'Truy cập từ xa (Internet)'],
];

// A permission's label; a key without one is shown as it is.
function permLabel(key) {
  const p = PERM_NAMES.find(x => x[0] === key);
  return p ? p[1] : key;
}

function userBranches(u) {
  const list = u.branches || [];
  return list.length ? list.map(id => branchName(id) || id).join(', ') : 'Tất cả';
}

function usersPage(view) {
  let page = null;
  const refresh = () => page.reload();
  page = listPage(view, {
    title: 'Nhân viên',
    search: 'Theo tên, tên đăng nhập, điện thoại',
    tools: [btn(html`${ic('plus')} Nhân viên`, 'primary', () => userForm({}, refresh))],
    columns: [
      { t: 'Tên nhân viên', f: u => html`${u.name}` },
      { t: 'Tên đăng nhập', f: u => html`${u.username}` },
      { t: 'Điện thoại', f: u => html`${u.phone}` },
      { t: 'Vai trò', f: u => (u.role === 'admin' ? 'Quản trị' : 'Nhân viên') },
      { t: 'Chi nhánh', f: u => html`${userBranches(u)}` },
      { t: 'Trạng thái', f: u => (u.active ? html`<span class="tag green">Đang làm</span>` : html`<span class="tag gray">Đã khóa</span>`) },
    ],
    load: async () => {
      const list = (await GET('/api/users')) || [];
      return list.sort((a, b) => asText(a.name).localeCompare(asText(b.name), 'vi'));
    },
    filter: (u, q) => norm([u.name, u.username, u.phone].map(asText).join(' ')).includes(q),
    detail: (u, box) => {
      const perms = u.role === 'admin' ? html`<span class="tag green">Toàn quyền</span>`
        : html`${(u.perms || []).map(k => html`<span class="tag">${permLabel(k)}</span> `)}`;
      box.innerHTML = html`<div class="b">Phân quyền</div><div class="perm-tags">${perms}</div>`;
      actionBar(box, [
        [html`${ic('edit')} Cập nhật`, 'primary', () => userForm(u, refresh)],
        [html`${ic('trash')} Xóa`, 'red', async () => {
          if (!(await confirmBox(html`Xóa nhân viên ${u.name}?`, 'Xóa', 'red'))) return;
          await DEL('/api/users/' + encodeURIComponent(u.id));
          toast('Đã xóa');
          refresh();
        }],
      ]);
    },
  });
}

// Check boxes of [value, label] pairs, ticked for the values in `on`.
function checkList(cls, options, on) {
  return html`<div class="${cls} cols2">${options.map(([v, label]) => html`<label class="chk"><input type="checkbox"
    value="${v}"${on.includes(v) && html` checked`}> ${label}</label>`)}</div>`;
}

function userForm(u, after) {
  const isNew = !u.id;
  const rec = isNew ? { active: true, role: 'staff', perms: ['pos', 'pos_debt', 'returns', 'orders', 'customers'], branches: [] }
    : Object.assign({}, u);
  const fields = [
    { k: 'name', label: 'Tên nhân viên' },
    { k: 'phone', label: 'Điện thoại' },
    { k: 'username', label: 'Tên đăng nhập' },
    isNew ? { k: 'password', label: 'Mật khẩu', type: 'password' }
      : { k: 'password', label: 'Mật khẩu mới', type: 'password', ph: 'Để trống nếu không đổi' },
    { k: 'role', label: 'Vai trò', type: 'select', options: [['staff', 'Nhân viên (theo quyền)'], ['admin', 'Quản trị (toàn quyền)']] },
    { k: 'active', label: 'Trạng thái', type: 'check', text: 'Đang làm việc' },
  ];
  const form = buildForm(fields, rec);
  const branches = Object.values(APP.branches).map(b => [b.id, b.name]);
  const body = el(html`<div><h4>Phân quyền</h4>${checkList('uf-perms', PERM_NAMES, rec.perms || [])}
    <h4>Chi nhánh làm việc (bỏ trống = tất cả)</h4>${checkList('uf-branches', branches, rec.branches || [])}</div>`);
  body.prepend(form);
  const ticked = cls => $$(`.${cls} input:checked`, body).map(i => i.value);
  formDialog({ title: isNew ? 'Thêm nhân viên' : 'Sửa nhân viên', body, width: 760 }, async () => {
    const data = Object.assign({}, rec, formData(form, fields));
    data.perms = ticked('uf-perms');
    data.branches = ticked('uf-branches');
    await POST('/api/users', data);
    toast('Đã lưu');
    if (after) after();
  });
}

route('/users', usersPage);
