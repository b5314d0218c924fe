// The price screen "#/pricebooks": every selling product with its common
// price and its price in each ticked price book, edited in place, and the
// price-book form.
'use strict';

async function priceBooksPage(view) {
  const books = (await GET('/api/price-books')) || [];
  await loadProducts();
  const redraw = () => priceBooksPage(view).catch(e => {
    view.innerHTML = errLine(e);
  });
  const state = { cat: '', on: books.map(b => b.id) };
  const bookColumn = b => ({
    t: b.name,
    num: true,
    // Ticking or unticking the book shows or hides its column.
    get hide() {
      return !state.on.includes(b.id);
    },
    f: p => {
      const items = b.items || {};
      const v = items[p.id] === undefined ? '' : fmt(items[p.id]);
      return html`<input type="text" class="money pb-in" inputmode="numeric" placeholder="-" data-book="${b.id}"
        data-id="${p.id}" value="${v}">`;
    },
  });
  listPage(view, {
    title: 'Thiết lập giá',
    state,
    pageSize: 50,
    search: 'Theo mã, tên hàng, mã vạch',
    side: (st, reload) => [
      bookBox(books, st, reload, redraw),
      selectBox('Nhóm hàng', catOptions(), st, 'cat', reload),
      el(html`<div class="sbox muted sm">Bảng giá áp dụng cho khách hàng qua nhóm khách hàng (Đối tác › Nhóm khách
        hàng). Khách đại lý được bán theo giá bán gần nhất khi cửa hàng bật thiết lập này.</div>`),
    ],
    columns: [
      { t: 'Mã hàng', f: p => html`${p.code}` },
      { t: 'Tên hàng', f: p => html`${pName(p)}` },
      { t: 'Giá vốn', num: true, f: p => fmt(p.cost), hide: !can('products_cost') },
      {
        t: 'Giá chung',
        num: true,
        f: p => html`<input type="text" class="money pb-in" inputmode="numeric" data-price="${p.id}" value="${fmt(p.price)}">`,
      },
      ...books.map(bookColumn),
    ],
    load: st => APP.products.filter(p => p.active && (!st.cat || p.categoryId === st.cat)),
    filter: (p, q) => asText(p._s).includes(q),
    after: table => moneyInputs(table),
  });
  // On the list's own element, which every drawing of the screen makes anew.
  $('.lp', view).addEventListener('change', async e => {
    const input = e.target.closest('input.pb-in');
    if (!input) return;
    try {
      if (input.dataset.price) {
        const id = input.dataset.price;
        const price = pnum(input.value);
        await POST('/api/products/prices', { [id]: price });
        if (APP.productMap[id]) APP.productMap[id].price = price;
        toast('Đã lưu giá');
        return;
      }
      const book = books.find(b => b.id === input.dataset.book);
      if (!book) return;
      const items = Object.assign({}, book.items);
      if (input.value.trim() === '') delete items[input.dataset.id];
      else items[input.dataset.id] = pnum(input.value);
      const saved = await PUT('/api/price-books/' + encodeURIComponent(book.id), Object.assign({}, book, { items }));
      book.items = (saved && saved.items) || items;
      toast('Đã lưu ' + book.name);
    } catch (err) {
      toastErr(err);
    }
  });
}

// The side box of the books: one check box each (with "tắt" for a book
// switched off, and its edit link), then "Bảng giá mới".
function bookBox(books, st, reload, redraw) {
  const items = books.map(b => html`<div class="opt pb-book"><label class="grow"><input type="checkbox" value="${b.id}"${
    st.on.includes(b.id) && html` checked`}> ${b.name}${!b.active && html` <span class="tag gray">tắt</span>`}</label>
    <a href="#" data-edit="${b.id}" title="Sửa">${ic('edit')}</a></div>`);
  const box = sideBox('Bảng giá', html`${items}<a href="#" class="pb-new">${ic('plus')} Bảng giá mới</a>`);
  box.addEventListener('change', () => {
    const ticked = new Set($$('input:checked', box).map(i => i.value));
    st.on = books.map(b => b.id).filter(id => ticked.has(id));
    reload();
  });
  box.addEventListener('click', e => {
    const a = e.target.closest('a');
    if (!a) return;
    e.preventDefault();
    if (a.classList.contains('pb-new')) bookForm({ active: true, items: {} }, redraw);
    else bookForm(books.find(b => b.id === a.dataset.edit), redraw);
  });
  return box;
}

function bookForm(b, after) {
  const fields = [
    { k: 'name', label: 'Tên bảng giá' },
    { k: 'active', label: 'Trạng thái', type: 'check', text: 'Đang áp dụng' },
    { k: 'from', label: 'Từ ngày', type: 'date' },
    { k: 'to', label: 'Đến ngày', type: 'date' },
  ];
  const form = buildForm(fields, b);
  form.classList.add('one');
  const url = '/api/price-books';
  const buttons = [{ text: 'Bỏ qua' }, {
    text: 'Lưu',
    cls: 'primary',
    onClick: async () => {
      const data = Object.assign({}, b, formData(form, fields));
      if (b.id) await PUT(url + '/' + encodeURIComponent(b.id), data);
      else await POST(url, data);
      toast('Đã lưu');
      after();
    },
  }];
  if (b.id) {
    buttons.unshift({
      text: 'Xóa',
      cls: 'red',
      onClick: async () => {
        await DEL(url + '/' + encodeURIComponent(b.id));
        toast('Đã xóa');
        after();
      },
    });
  }
  modal({ title: b.id ? 'Sửa bảng giá' : 'Bảng giá mới', body: form, width: 460, buttons });
}

route('/pricebooks', priceBooksPage);
