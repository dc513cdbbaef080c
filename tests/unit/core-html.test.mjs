// The escaping template that every view uses to write markup.
import assert from 'node:assert/strict';
import { test } from 'node:test';
import { escapeHtml, html, trusted } from '../../ui/src/core.js';

test('interpolated values are escaped; trusted fragments and nested templates are not', () => {
  const name = '<img src=x onerror="alert(1)">';
  const cases = [
    // [result, expected markup]
    [html`<b>${name}</b>`, '<b>&lt;img src=x onerror=&quot;alert(1)&quot;&gt;</b>'],
    [html`<a title="${`" onclick="x`}">`, '<a title="&quot; onclick=&quot;x">'],
    [html`<a title='${"' onclick='x"}'>`, "<a title='&#39; onclick=&#39;x'>"],
    [html`${'Tom & Jerry'}`, 'Tom &amp; Jerry'],
    [html`${'&lt;'}`, '&amp;lt;'], // already escaped text is still text
    [html`<i>${trusted('<br>')}</i>`, '<i><br></i>'],
    [html`<ul>${['<a>', 'b'].map((item) => html`<li>${item}</li>`)}</ul>`, '<ul><li>&lt;a&gt;</li><li>b</li></ul>'],
    [html`${['<x>', trusted('<y>')]}`, '&lt;x&gt;<y>'],
    [html`${null}|${undefined}|${false}|${0}|${''}|${true}`, '|||0||true'],
    [html`${{ toString: () => '<obj>' }}`, '&lt;obj&gt;'],
    [html`plain`, 'plain'],
  ];
  for (const [result, expected] of cases) {
    assert.equal(String(result), expected);
    assert.equal(`${result}`, expected, 'usable in a template literal as well');
  }
});

test('escapeHtml covers every character that can end a text or attribute context', () => {
  assert.equal(escapeHtml(`&<>"'\``), '&amp;&lt;&gt;&quot;&#39;&#96;');
  assert.equal(escapeHtml(42), '42');
});
