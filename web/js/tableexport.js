// "Xuất Excel" of the report screens: the texts of every table a screen
// shows, packed by the server into a one-sheet workbook.
'use strict';

// A figure shown with dots between thousands (1.000, -1.500) as plain
// digits, so that the workbook stores it as a number; a text such as 12.5
// (digits, one dot, one or two digits) stays as it is, and so does any
// text with a comma, a percent sign or letters.
function xlsxCell(text) {
  if (!/^-?[\d.]*$/.test(text) || !text.includes('.') || /^\d+\.\d{1,2}$/.test(text)) return text;
  return text.replace(/\./g, '');
}

// The rows of every table under root, in document order, each table
// followed by an empty row.
function exportRows(root) {
  const rows = [];
  for (const table of $$('table', root)) {
    for (const tr of table.rows) rows.push(Array.from(tr.cells, td => xlsxCell(td.innerText.trim())));
    rows.push([]);
  }
  return rows;
}

function tableXLSX(root, name) {
  const base = 'bao-cao-' + name + '-' + ymd();
  return download('/api/xlsx', { body: { name: base, sheet: 'Bao cao', rows: exportRows(root) }, name: base + '.xlsx' });
}
