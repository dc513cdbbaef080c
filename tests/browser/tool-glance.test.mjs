// The selected tool at a glance and the run shortcut, in Chromium against the
// fake gateway: annotation badges, title and description as text, the
// destructive tool's highlighted confirmation, and Ctrl+Enter (Cmd+Enter)
// under the same confirmation rule as the run button.
import assert from 'node:assert/strict';
import { test } from 'node:test';
import { useCoreFixture } from '../support/browser.mjs';
import { loadTools, openToolPanel } from '../support/transfer-page.mjs';

const env = useCoreFixture({ tokens: ['test-token'], gateway: true });
const answer = { json: { content: [{ type: 'text', text: '{"ok":true}' }] } };

const TOOLS = [
  {
    name: 'nrs_wipe',
    title: 'Wipe <b>all</b>',
    description: 'Removes every object',
    inputSchema: { type: 'object' },
    annotations: { destructiveHint: true, idempotentHint: true, openWorldHint: false },
  },
  { name: 'nrs_read', inputSchema: { type: 'object' }, annotations: { readOnlyHint: true, openWorldHint: true, title: 'Read' } },
];

async function openPanel() {
  env.gateway.script({ tools: TOOLS, calls: { nrs_wipe: answer, nrs_read: answer } });
  const page = await openToolPanel(env, 'files');
  await page.evaluate(loadTools);
  return page;
}

const glance = (page) =>
  page.evaluate(() => ({
    badges: [...document.querySelectorAll('#tool-glance .tool-badge')].map((badge) => badge.textContent),
    lines: [...document.querySelectorAll('#tool-glance p')].map((line) => line.textContent),
    highlighted: document.getElementById('real-confirm').closest('label').classList.contains('confirm-destructive'),
  }));

test('badges show the true hints, the title and description are text, and a destructive tool highlights the box', async () => {
  const page = await openPanel();
  assert.deepEqual(await glance(page), {
    badges: ['破坏性', '幂等'],
    lines: ['Wipe <b>all</b>', 'Removes every object'],
    highlighted: true,
  });
  await page.selectOption('#real-tool', 'nrs_read');
  assert.deepEqual(await glance(page), { badges: ['只读', '开放世界'], lines: ['Read'], highlighted: false });
});

test('Ctrl+Enter and Cmd+Enter run the selected tool only under the confirmation rule', async () => {
  const cases = [
    // [tool, tick the box, key, calls expected, output]
    ['nrs_wipe', false, 'Control+Enter', 0, '操作失败：写操作需要明确确认'],
    ['nrs_wipe', true, 'Control+Enter', 1, null],
    ['nrs_read', false, 'Meta+Enter', 1, null],
  ];
  for (const [tool, tick, key, expected, output] of cases) {
    const page = await openPanel();
    await page.selectOption('#real-tool', tool);
    if (tick) await page.check('#real-confirm');
    const settled = page.waitForFunction(() => document.getElementById('real-result').textContent !== '');
    await page.focus('#real-arguments');
    await page.keyboard.press(key);
    await settled;
    const text = await page.textContent('#real-result');
    assert.equal(env.gateway.toolCalls().length, expected, `${tool} ${key}`);
    if (output) assert.equal(text, output);
    else assert.deepEqual(JSON.parse(text).result, { ok: true });
    // The shortcut adds no line break to the arguments.
    assert.equal(await page.inputValue('#real-arguments'), '{}');
    env.gateway.reset();
  }
});
