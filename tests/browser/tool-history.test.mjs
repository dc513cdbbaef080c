// A tool call's result view and this page's call history, in Chromium against
// the fake gateway: content items, structured content and the error state,
// each copyable; the history newest first, picked back into the panel,
// cleared, kept across tabs and free of tokens.
import assert from 'node:assert/strict';
import { test } from 'node:test';
import { useCoreFixture } from '../support/browser.mjs';
import { clickAndSettle, drawToolTab, loadTools, openToolPanel } from '../support/transfer-page.mjs';

const TOKEN = 'test-token';
const env = useCoreFixture({ tokens: [TOKEN], gateway: true, permissions: ['clipboard-read', 'clipboard-write'] });
const schema = { type: 'object', properties: { id: { type: 'string' } } };
const TOOLS = [
  { name: 'nrs_echo', inputSchema: schema, annotations: { destructiveHint: false } },
  { name: 'nrs_fail', inputSchema: schema, annotations: { destructiveHint: false } },
];

async function openPanel() {
  env.gateway.script({
    tools: TOOLS,
    calls: {
      nrs_echo: { json: { content: [{ type: 'text', text: 'first <i>line</i>' }, { type: 'text', text: 'second' }], structuredContent: { n: 1, list: ['a'] } } },
      nrs_fail: { json: { content: [{ type: 'text', text: 'no such object' }], isError: true } },
    },
  });
  const page = await openToolPanel(env, 'files');
  await page.evaluate(loadTools);
  return page;
}

async function run(page, tool, args) {
  await page.selectOption('#real-tool', tool);
  await page.fill('#real-arguments', args);
  return (await page.evaluate(clickAndSettle, 'run-real-tool')).output;
}

const blocks = (page) =>
  page.evaluate(() => ({
    failed: document.getElementById('result-view').classList.contains('result-error'),
    state: document.querySelector('#result-view .result-state')?.textContent ?? null,
    blocks: [...document.querySelectorAll('#result-view .result-block')].map((block) => [
      block.querySelector('.result-head span').textContent,
      block.querySelector('.result-text').textContent,
    ]),
  }));

test('the result shows each content item as text and the structured content as JSON; isError marks the view', async () => {
  const page = await openPanel();
  await run(page, 'nrs_echo', '{}');
  assert.deepEqual(await blocks(page), {
    failed: false,
    state: null,
    blocks: [
      ['内容 1（text）', 'first <i>line</i>'],
      ['内容 2（text）', 'second'],
      ['结构化结果', JSON.stringify({ n: 1, list: ['a'] }, null, 2)],
    ],
  });
  assert.equal(await page.locator('#result-view i').count(), 0);

  // Each block's copy button puts exactly its text on the clipboard.
  await page.locator('#result-view .result-copy').nth(2).click();
  await page.waitForFunction(() => document.querySelectorAll('#result-view .result-copy')[2].textContent === '已复制');
  assert.equal(await page.evaluate(() => navigator.clipboard.readText()), JSON.stringify({ n: 1, list: ['a'] }, null, 2));

  const output = await run(page, 'nrs_fail', '{}');
  assert.equal(output, '操作失败：no such object');
  assert.deepEqual(await blocks(page), { failed: true, state: '工具返回错误', blocks: [['内容 1（text）', 'no such object']] });
});

test('the history lists calls newest first, puts a picked call back, survives a tab switch, clears, and holds no token', async () => {
  const page = await openPanel();
  await run(page, 'nrs_echo', '{"id": "one"}');
  await run(page, 'nrs_fail', '{"id": "two"}');
  const entries = () => page.locator('#call-history-list .history-entry').allTextContents();
  const listed = await entries();
  assert.equal(listed.length, 2);
  assert.match(listed[0], /^\d.* nrs_fail · \d+ ms · 错误$/);
  assert.match(listed[1], /^\d.* nrs_echo · \d+ ms · 成功$/);

  // Another tab and back: the history is the page's, not the drawing's.
  await page.evaluate(drawToolTab, 'home');
  await page.evaluate(drawToolTab, 'files');
  await page.evaluate(loadTools);
  assert.equal((await entries()).length, 2);

  await page.locator('#call-history-list .history-entry').nth(1).click();
  assert.equal(await page.inputValue('#real-tool'), 'nrs_echo');
  assert.equal(await page.inputValue('#real-arguments'), '{"id": "one"}');
  assert.equal(await page.inputValue('#schema-form [data-path="id"]'), 'one');
  await page.evaluate(clickAndSettle, 'run-real-tool');
  assert.deepEqual(env.gateway.toolCalls().at(-1).arguments, { id: 'one' });
  assert.equal((await entries()).length, 3);

  const historyText = await page.textContent('#call-history');
  const titles = await page.evaluate(() => [...document.querySelectorAll('.history-entry')].map((entry) => entry.title).join(''));
  assert.ok(!historyText.includes(TOKEN) && !titles.includes(TOKEN));

  await page.click('#clear-call-history');
  assert.deepEqual(await entries(), []);
});
