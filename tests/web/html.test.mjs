// The html tag of the shared script, run from web/js/common.js itself: every
// value becomes text unless it is markup built by html`` or marked by raw().
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { loadScripts, run } from './load.mjs';

const ctx = loadScripts(['js/common.js']);
const text = expr => run(ctx, `String(${expr})`);

test('html escapes every value and keeps only marked markup', () => {
  run(ctx, `var evil = '<img src=x onerror="alert(1)">' + " & 'q'";`);
  const cases = [
    ['html`<b>${evil}</b>`', '<b>&lt;img src=x onerror=&quot;alert(1)&quot;&gt; &amp; &#39;q&#39;</b>'],
    ['html`${0}|${1234.5}|${-2}|${NaN}`', '0|1234.5|-2|NaN'],
    ['html`[${null}][${undefined}][${false}][${""}]`', '[][][][]'],
    ['html`${true}`', 'true'],
    ['html`${{ toString: () => "<x>" }}`', '&lt;x&gt;'],
    // Lists: markup pieces as they are, plain pieces escaped, nested lists flattened.
    ['html`<ul>${["<a>", html`<li>${"b&"}</li>`, [null, html`<li>c</li>`, "d\'"]]}</ul>`',
      '<ul>&lt;a&gt;<li>b&amp;</li><li>c</li>d&#39;</ul>'],
    ['html`${[]}`', ''],
    // Nesting does not escape twice.
    ['html`<p>${html`<i>${"x<y"}</i>`}</p>`', '<p><i>x&lt;y</i></p>'],
    ['html`${html`${html`${"&"}`}`}`', '&amp;'],
    // raw marks caller markup; null gives nothing; raw of markup is the same markup.
    ['html`${raw("<b>x</b>")}${raw(null)}${raw(html`<i>${"<"}</i>`)}`', '<b>x</b><i>&lt;</i>'],
    // Markup joined with + is plain text again and is escaped.
    ['html`${html`<b>` + "</b>"}`', '&lt;b&gt;&lt;/b&gt;'],
    // Attribute values cannot be left, in double or single quotes.
    ['html`<input value="${evil}">`', '<input value="&lt;img src=x onerror=&quot;alert(1)&quot;&gt; &amp; &#39;q&#39;">'],
    ["html`<a title='${\"' onclick='x\"}'>`", "<a title='&#39; onclick=&#39;x'>"],
    ['html`<a href="/x?a=${"1&b=2"}">`', '<a href="/x?a=1&amp;b=2">'],
  ];
  for (const [expr, want] of cases) assert.equal(text(expr), want, expr);
});

test('the result is markup text wherever text goes', () => {
  assert.equal(run(ctx, 'typeof html`a`.trim'), 'function');
  assert.equal(run(ctx, 'html`<b>${"&"}</b>` + "!"'), '<b>&amp;</b>!');
  assert.equal(run(ctx, 'isMarkup(html`x`) && isMarkup("x") && !isMarkup(null) && !isMarkup({})'), true);
});

test('the builders show hostile values as text only', () => {
  run(ctx, `var bad = '<script>x</script>"';
    APP.productMap = { m: { id: 'm', name: bad } };`);
  const shown = '&lt;script&gt;x&lt;/script&gt;&quot;';
  // Each call puts bad into that many places.
  const cases = [
    ['ic("nope", bad)', 1],
    ['productRender({ code: bad, name: bad, attrs: bad, unit: bad, image: bad, type: "alias", baseId: "m" })', 6],
    ['productRender({ code: "C", name: bad, type: "service", cost: 2 }, true)', 1],
    ['customerRender({ name: bad, code: bad, phone: bad, isDealer: true, debt: 1500 })', 3],
    ['fieldControl({ k: bad, ph: bad, type: "textarea" }, bad)', 3],
    ['fieldControl({ k: bad, ph: bad }, bad)', 3],
    ['fieldControl({ k: "s", type: "select", options: [[bad, bad], ["", "-"]] }, bad)', 2],
    ['fieldControl({ k: bad, type: "check", text: bad }, true)', 2],
  ];
  for (const [expr, count] of cases) {
    const out = text(expr);
    assert.ok(!out.includes('<script>') && !out.includes('"<'), `${expr}: ${out}`);
    assert.equal(out.split(shown).length - 1, count, `${expr}: ${out}`);
  }
});
