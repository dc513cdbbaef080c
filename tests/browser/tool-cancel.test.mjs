// Stopping the tool panel's operations and watching its transfers, in Chromium
// against the fake gateway: a cancelled upload sends no further chunk and frees
// its lease where the node offers that, a cancelled download offers nothing, a
// tool call that never gets an answer can be abandoned, and the progress line
// reaches the whole.
import assert from 'node:assert/strict';
import { test } from 'node:test';
import { useCoreFixture } from '../support/browser.mjs';
import { chooseGeneratedFile, clickAndSettle, loadTools, openToolPanel, patternBytes, watchObjectUrls } from '../support/transfer-page.mjs';

const env = useCoreFixture({ tokens: ['test-token'], gateway: true });
const CHUNK = 16384;
const CANCELLED = '操作已取消';
const answer = (value) => ({ json: { content: [{ type: 'text', text: JSON.stringify(value) }], structuredContent: value } });
const tool = (name, destructiveHint = false) => ({ name, inputSchema: { type: 'object' }, annotations: { destructiveHint } });

/** Resolves once the gateway has received a tool call that `matches`. */
async function callArrives(matches) {
  while (!env.gateway.toolCalls().some(matches)) await new Promise((resolve) => setTimeout(resolve, 10));
}

/**
 * Scripts `name` to hold its answer open while `holds(request)`; returns the
 * function that lets every held answer go (cut off, as the client left).
 */
function holdCalls(name, holds) {
  const held = [];
  env.gateway.script({
    calls: {
      [name]: (request) => {
        const reply = env.gateway.storeReply(request);
        if (!holds(request.json)) return reply;
        return { ...reply, bodyAfter: new Promise((resolve, reject) => held.push(reject)) };
      },
    },
  });
  return () => held.forEach((cut) => cut(new Error('test over')));
}

const cancel = (page) => page.click('#cancel-real-operation');

test('a cancelled upload sends no chunk after the cancel and releases its lease when the node lists the release tool', async () => {
  const cases = [
    // [release tool listed, release call expected]
    [true, ['cofrex_upload_release']],
    // Without the tool the lease runs out on its own; nothing unknown is called.
    [false, []],
  ];
  for (const [listed, released] of cases) {
    env.gateway.script({
      tools: [tool('cofrex_object_begin', true), ...(listed ? [tool('cofrex_upload_release', true)] : [])],
      calls: { cofrex_upload_release: answer({ released: true }) },
    });
    const letGo = holdCalls('cofrex_object_chunk_put', (call) => call.arguments.params.position === 1);
    const page = await openToolPanel(env, 'files');
    await page.evaluate(loadTools);
    await page.check('#real-confirm');
    await page.evaluate(chooseGeneratedFile, { size: 5 * CHUNK });
    const upload = page.evaluate(clickAndSettle, 'upload-real-file');
    await callArrives((call) => call.name === 'cofrex_object_chunk_put' && call.arguments.params.position === 1);
    await cancel(page);
    const { output } = await upload;
    letGo();

    assert.equal(output, CANCELLED, `listed ${listed}`);
    const calls = env.gateway.toolCalls();
    const upload_id = calls[0].arguments.params.upload;
    assert.deepEqual(
      calls.map((call) => call.name),
      ['cofrex_object_begin', 'cofrex_object_chunk_put', 'cofrex_object_chunk_put', ...released],
    );
    for (const call of calls.slice(3)) {
      assert.deepEqual(call.arguments, { params: { upload: upload_id } });
      assert.equal(call.idempotency_key, `${upload_id}-release`);
    }
    assert.equal(await page.isDisabled('#cancel-real-operation'), true);
    assert.equal(await page.isDisabled('#upload-real-file'), false);
    env.gateway.reset();
  }
});

test('a cancelled download requests no further chunk and offers nothing', async () => {
  const { manifest_digest: object } = env.gateway.objects.put('cofrex', patternBytes(4 * CHUNK));
  const letGo = holdCalls('cofrex_object_chunk_get', (call) => call.arguments.params.position === 1);
  const page = await openToolPanel(env, 'files');
  await page.evaluate(watchObjectUrls);
  await page.fill('#download-object', object);
  const download = page.evaluate(clickAndSettle, 'download-real-file');
  await callArrives((call) => call.name === 'cofrex_object_chunk_get' && call.arguments.params.position === 1);
  await cancel(page);
  const { output } = await download;
  letGo();

  assert.equal(output, CANCELLED);
  assert.deepEqual(
    env.gateway.toolCalls().map((call) => call.name),
    ['cofrex_object_reference', 'cofrex_object_chunk_get', 'cofrex_object_chunk_get'],
  );
  assert.deepEqual(await page.evaluate(() => window.__objectUrls), []);
});

// Regression: a gateway that never answered a tool call left the run button
// disabled until the page was reloaded.
test('a tool call that gets no answer is abandoned by the cancel button and the run button comes back', async () => {
  let cut;
  env.gateway.script({
    tools: [tool('nrs_wait')],
    calls: { nrs_wait: { json: {}, bodyAfter: new Promise((resolve, reject) => (cut = reject)) } },
  });
  const page = await openToolPanel(env, 'files');
  await page.evaluate(loadTools);
  const run = page.evaluate(clickAndSettle, 'run-real-tool');
  await callArrives((call) => call.name === 'nrs_wait');
  assert.equal(await page.isDisabled('#run-real-tool'), true);
  await cancel(page);
  assert.equal((await run).output, CANCELLED);
  cut(new Error('test over'));
  assert.equal(await page.isDisabled('#run-real-tool'), false);
});

test('the cancel button is enabled only while an operation runs', async () => {
  const page = await openToolPanel(env, 'files');
  assert.equal(await page.isDisabled('#cancel-real-operation'), true);
  await page.evaluate(clickAndSettle, 'run-real-tool');
  assert.equal(await page.isDisabled('#cancel-real-operation'), true);
});

test('upload and download progress end at the whole with a full bar, and the progress text stays', async () => {
  const size = 3 * CHUNK + 5;
  const page = await openToolPanel(env, 'files');
  await page.check('#real-confirm');
  await page.evaluate(chooseGeneratedFile, { size });
  const uploaded = JSON.parse((await page.evaluate(clickAndSettle, 'upload-real-file')).output);
  const outputs = await page.evaluate(() => window.__panelOutputs.splice(0));
  assert.ok(outputs.includes(`上传 ${size}/${size} 字节`));
  const drawn = () =>
    page.evaluate(() => {
      const bar = /** @type {HTMLProgressElement} */ (document.querySelector('#transfer-progress progress'));
      return {
        hidden: document.getElementById('transfer-progress').hidden,
        value: bar.value,
        max: bar.max,
        text: document.querySelector('#transfer-progress .transfer-figures').textContent,
        name: bar.getAttribute('aria-label'),
        spoken: bar.getAttribute('aria-valuetext'),
      };
    });
  const after = await drawn();
  assert.equal(after.hidden, false);
  assert.equal(after.value, after.max);
  assert.match(after.text, new RegExp(`^${size} / ${size} 字节 · \\d+\\.\\d\\d MiB/s · 剩余 0 秒$`));
  // A screen reader hears the bar's name and the same figures the eye sees.
  assert.equal(after.name, '传输进度');
  assert.equal(after.spoken, after.text);

  await page.fill('#download-object', uploaded.receipt.manifest_digest);
  await page.evaluate(clickAndSettle, 'download-real-file');
  const fetched = await drawn();
  assert.equal(fetched.value, size);
  assert.match(fetched.text, new RegExp(`^${size} / ${size} 字节`));
});

test('a file dropped on the file area is uploaded as a chosen one', async () => {
  const page = await openToolPanel(env, 'files');
  await page.check('#real-confirm');
  await page.evaluate(() => {
    const transfer = new DataTransfer();
    transfer.items.add(new File([new Uint8Array(300).fill(9)], 'dropped.bin'));
    const area = document.getElementById('file-drop');
    area.dispatchEvent(new DragEvent('dragover', { dataTransfer: transfer, bubbles: true, cancelable: true }));
    area.dispatchEvent(new DragEvent('drop', { dataTransfer: transfer, bubbles: true, cancelable: true }));
  });
  const result = JSON.parse((await page.evaluate(clickAndSettle, 'upload-real-file')).output);
  assert.equal(result.file, 'dropped.bin');
  assert.equal(result.receipt.length, 300);
});
