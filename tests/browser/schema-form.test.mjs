// The form drawn from a tool's input schema in Chromium, against the fake
// gateway: a field per supported type, the parts left to the JSON box, checks
// as the user types, and form and JSON box kept in step both ways with the
// box as what is sent.
import assert from 'node:assert/strict';
import { test } from 'node:test';
import { useCoreFixture } from '../support/browser.mjs';
import { clickAndSettle, loadTools, openToolPanel } from '../support/transfer-page.mjs';

const env = useCoreFixture({ tokens: ['test-token'], gateway: true });

const SCHEMA = {
  type: 'object',
  required: ['name'],
  properties: {
    name: { type: 'string', description: 'Object name', minLength: 2, pattern: '^[a-z]+$' },
    count: { type: 'integer', minimum: 1, maximum: 10, default: 3 },
    ratio: { type: 'number' },
    force: { type: 'boolean' },
    mode: { enum: ['fast', 'safe', 7] },
    tags: { type: 'array', items: { type: 'string' } },
    sizes: { type: 'array', items: { type: 'number' } },
    owner: { type: 'object', properties: { did: { type: 'string' } } },
    // Left to the JSON box:
    choice: { oneOf: [{ type: 'string' }, { type: 'number' }] },
    linked: { $ref: '#/definitions/x' },
    rows: { type: 'array', items: { type: 'object' } },
  },
  additionalProperties: true,
};

async function openSchemaTool() {
  env.gateway.script({
    tools: [{ name: 'nrs_form', inputSchema: SCHEMA, annotations: { destructiveHint: false } }],
    calls: { nrs_form: { json: { content: [{ type: 'text', text: '{}' }] } } },
  });
  const page = await openToolPanel(env, 'files');
  await page.evaluate(loadTools);
  return page;
}

const box = (page) => page.inputValue('#real-arguments');
const field = (path) => `#schema-form [data-path="${path}"]`;
const message = (page, path) => page.locator(`${field(path)} ~ .schema-message`).textContent();

test('every supported type gets its field, required is marked, and the rest is named for the JSON box', async () => {
  const page = await openSchemaTool();
  const drawn = await page.evaluate(() =>
    [...document.querySelectorAll('#schema-form [data-path]')].map((input) => [
      input.dataset.path,
      input.tagName.toLowerCase() + (input.type && input.tagName === 'INPUT' ? `:${input.type}` : ''),
      input.closest('label').querySelector('.schema-name').classList.contains('schema-required'),
    ]),
  );
  assert.deepEqual(drawn, [
    // [path, element, required]
    ['name', 'input:text', true],
    ['count', 'input:number', false],
    ['ratio', 'input:number', false],
    ['force', 'input:checkbox', false],
    ['mode', 'select', false],
    ['tags', 'textarea', false],
    ['sizes', 'textarea', false],
    ['owner.did', 'input:text', false],
  ]);
  assert.deepEqual(await page.locator(`${field('mode')} option`).allTextContents(), ['', 'fast', 'safe', '7']);
  assert.equal(await page.locator('#schema-form fieldset legend').textContent(), 'owner');
  assert.match(await page.locator(`${field('name')} ~ .schema-hint`).textContent(), /Object name/);
  assert.match(await page.locator(`${field('count')} ~ .schema-hint`).textContent(), /默认 3/);
  const fallback = await page.locator('.schema-fallback').textContent();
  for (const part of ['/ additionalProperties', 'choice', 'linked', 'rows']) assert.ok(fallback.includes(part), part);
});

test('checks run as the user types and show their message beside the field', async () => {
  const page = await openSchemaTool();
  const cases = [
    // [path, typed, message]
    ['name', 'a', '至少 2 个字符'],
    ['name', 'AB', '须匹配 ^[a-z]+$'],
    ['name', 'ok', ''],
    ['name', '', '必填'],
    ['count', '0', '不能小于 1'],
    ['count', '11', '不能大于 10'],
    ['count', '2.5', '须为整数'],
    ['count', '4', ''],
  ];
  for (const [path, typed, expected] of cases) {
    await page.fill(field(path), typed);
    assert.equal(await message(page, path), expected, `${path} = ${typed}`);
  }
});

test('fields rewrite the JSON box, the box refills the fields, and bad JSON marks the box and leaves the form', async () => {
  const page = await openSchemaTool();
  await page.fill(field('name'), 'abc');
  await page.fill(field('count'), '5');
  await page.check(field('force'));
  await page.selectOption(field('mode'), { label: '7' });
  await page.fill(field('sizes'), '1\n2.5');
  await page.fill(field('owner.did'), 'did:x');
  const written = { name: 'abc', count: 5, force: true, mode: 7, sizes: [1, 2.5], owner: { did: 'did:x' } };
  assert.deepEqual(JSON.parse(await box(page)), written);

  // Members the form does not show survive a field edit.
  await page.fill('#real-arguments', JSON.stringify({ name: 'zz', tags: ['a', 'b'], choice: 4 }));
  assert.equal(await page.inputValue(field('name')), 'zz');
  assert.equal(await page.inputValue(field('tags')), 'a\nb');
  assert.equal(await page.inputValue(field('count')), '');
  assert.equal(await page.isChecked(field('force')), false);
  await page.fill(field('count'), '2');
  assert.deepEqual(JSON.parse(await box(page)), { name: 'zz', tags: ['a', 'b'], choice: 4, count: 2 });

  await page.fill('#real-arguments', '{"name": "broken"');
  assert.equal(await page.getAttribute('#real-arguments', 'aria-invalid'), 'true');
  assert.ok(await page.locator('#real-arguments.input-invalid').count());
  assert.equal(await page.inputValue(field('name')), 'zz');

  // What runs is the box's text, as typed.
  await page.fill('#real-arguments', '{"name": "sent", "extra": [1]}');
  assert.equal(await page.getAttribute('#real-arguments', 'aria-invalid'), 'false');
  await page.evaluate(clickAndSettle, 'run-real-tool');
  assert.deepEqual(env.gateway.toolCalls().at(-1).arguments, { name: 'sent', extra: [1] });
});
