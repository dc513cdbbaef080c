// Native package staging from the tool panel in Chromium, against the fake
// gateway: the checks before any call, the upload to the package store
// whatever store is shown, the build and stage calls' exact arguments, and a
// result that never claims installation.
import assert from 'node:assert/strict';
import { createHash } from 'node:crypto';
import { test } from 'node:test';
import { useCoreFixture } from '../support/browser.mjs';
import { chooseGeneratedFile, clickAndSettle, openToolPanel, patternBytes } from '../support/transfer-page.mjs';

const env = useCoreFixture({ tokens: ['test-token'], gateway: true });
const UUID = /^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$/;
const ARCHIVE_BYTES = 20000; // two chunks

/** Opens the apps panel with the store list on "cofrex" and fills the form. */
async function openStaging({ ticked = true, file = true, name = 'kavren8-node', version = '2.4.1' } = {}) {
  const page = await openToolPanel(env, 'apps');
  await page.selectOption('#file-app', 'cofrex');
  await page.setChecked('#real-confirm', ticked);
  if (file) await page.evaluate(chooseGeneratedFile, { size: ARCHIVE_BYTES, name: 'kavren8-node.zip' });
  await page.fill('#native-name', name);
  await page.fill('#native-version', version);
  return page;
}

test('each refusal comes before any call, in the order box, file, then ID and version', async () => {
  const cases = [
    // [form, message after "操作失败："]
    [{ ticked: false, file: false, name: '' }, '生成软件包和暂存需要明确确认'],
    [{ file: false, name: '' }, '请选择独立签名的 Kavren8 原生 ZIP'],
    [{ name: '   ' }, '原生包 ID 和版本不能为空，且必须与内层签名匹配'],
    [{ version: '\t' }, '原生包 ID 和版本不能为空，且必须与内层签名匹配'],
  ];
  for (const [form, message] of cases) {
    const page = await openStaging(form);
    const run = await page.evaluate(clickAndSettle, 'stage-native-package');
    assert.equal(run.output, `操作失败：${message}`, JSON.stringify(form));
    await page.close();
  }
  assert.deepEqual(env.gateway.requests, []);
});

test('staging uploads to pakro whatever store is shown, builds one file without dependencies and stages at the top level', async () => {
  const page = await openStaging({ name: '  kavren8-node ', version: ' 2.4.1\n' });
  const run = await page.evaluate(clickAndSettle, 'stage-native-package');
  const calls = env.gateway.toolCalls();
  assert.deepEqual(calls.map((call) => call.name), [
    'pakro_object_begin',
    'pakro_object_chunk_put',
    'pakro_object_chunk_put',
    'pakro_object_finish',
    'pakro_package_build_references',
    'pakro_package_stage_native',
  ]);
  const bytes = patternBytes(ARCHIVE_BYTES);
  const digest = `sha256:${createHash('sha256').update(bytes).digest('hex')}`;
  assert.equal(calls[0].arguments.params.digest, digest);
  const upload = calls[0].arguments.params.upload;
  assert.deepEqual(calls.slice(0, 4).map((call) => call.idempotency_key), [`${upload}-begin`, `${upload}-chunk-0`, `${upload}-chunk-1`, `${upload}-finish`]);

  const [build, stage] = calls.slice(4);
  const object = build.arguments.params.files['kavren8/package.zip'];
  const stored = env.gateway.objects.get('pakro', object);
  assert.ok(stored && Buffer.from(stored.bytes).equals(Buffer.from(bytes)), 'the archive is the pakro object named in the package');
  // Compared as text, so the field order counts too.
  assert.equal(
    JSON.stringify(build.arguments),
    JSON.stringify({ params: { name: 'kavren8-node', version: '2.4.1', files: { 'kavren8/package.zip': object }, dependencies: [] } }),
  );
  const shown = JSON.parse(run.output);
  const pkg = shown.package;
  assert.equal(JSON.stringify(stage.arguments), JSON.stringify({ digest: pkg.digest, authority: pkg.publisher }));
  for (const call of [build, stage]) {
    assert.equal(call.confirm, true);
    assert.match(call.idempotency_key, UUID);
    assert.ok(!call.idempotency_key.startsWith(upload));
  }

  assert.deepEqual(Object.keys(shown), ['package', 'receipt', 'installed']);
  assert.equal(shown.installed, false);
  assert.equal(shown.receipt.staged, true);
  assert.equal(run.output, JSON.stringify(shown, null, 2));
  const outputs = await page.evaluate(() => window.__panelOutputs);
  assert.deepEqual(outputs, [
    '上传 16384/20000 字节',
    '上传 20000/20000 字节',
    JSON.stringify({ package: pkg, staging: true }, null, 2),
    run.output,
  ]);
  assert.equal(await page.locator('#file-app').inputValue(), 'cofrex', 'the shown store is left as it was');
});

test('a failed build or staging ends the flow with the failure text in place of the built record', async () => {
  const cases = [
    // [label, scripted calls, calls made after the upload, message after "操作失败："]
    ['build refused', { pakro_package_build_references: { status: 409, json: { error: 'Package exists' } } }, ['build'], 'Package exists'],
    [
      'signature refused',
      { pakro_package_stage_native: { json: { content: [{ type: 'text', text: 'Native signature does not match kavren8-node 2.4.1' }], isError: true } } },
      ['build', 'stage'],
      'Native signature does not match kavren8-node 2.4.1',
    ],
  ];
  for (const [label, calls, after, message] of cases) {
    env.gateway.reset();
    env.gateway.script({ calls });
    const page = await openStaging();
    const run = await page.evaluate(clickAndSettle, 'stage-native-package');
    assert.equal(run.output, `操作失败：${message}`, label);
    const names = env.gateway.toolCalls().map((call) => call.name).slice(4);
    assert.deepEqual(names, after.map((step) => (step === 'build' ? 'pakro_package_build_references' : 'pakro_package_stage_native')), label);
    await page.close();
  }
});
