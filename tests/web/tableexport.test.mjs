// The cells that the table export sends, from web/js/tableexport.js itself:
// figures shown with thousands dots become plain digits.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { loadScripts, run } from './load.mjs';

const ctx = loadScripts(['js/common.js', 'js/tableexport.js']);

test('thousands dots are dropped from figures, nothing else changes', () => {
  const cases = [
    ['1.000', '1000'], ['-1.500', '-1500'], ['1.234.567', '1234567'], ['-50.000', '-50000'],
    ['12.5', '12.5'], ['0.5', '0.5'], ['12.50', '12.50'], ['1.2345', '12345'],
    ['1,5', '1,5'], ['12,5%', '12,5%'], ['1.000 đ', '1.000 đ'], ['HD000001', 'HD000001'], ['07/03/2025', '07/03/2025'],
    ['2025-03-07', '2025-03-07'], ['150000', '150000'], ['', ''], ['-', '-'],
  ];
  for (const [shown, sent] of cases) assert.equal(run(ctx, `xlsxCell(${JSON.stringify(shown)})`), sent, shown);
});
