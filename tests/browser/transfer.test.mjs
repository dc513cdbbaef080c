// Chunked object transfer through the tool panel in Chromium, against the fake
// gateway's object stores: the calls of an upload and a download, their order,
// arguments, idempotency keys and progress, the receipt check, every integrity
// failure, and the file offered for download.
import assert from 'node:assert/strict';
import { createHash } from 'node:crypto';
import { readFile } from 'node:fs/promises';
import { test } from 'node:test';
import { REDRAW_INTERVAL_MS } from '../../ui/src/widgets/transfer-progress.js';
import { useCoreFixture } from '../support/browser.mjs';
import {
  chooseGeneratedFile,
  clickAndSettle,
  openToolPanel,
  patternBytes,
  watchObjectUrls,
} from '../support/transfer-page.mjs';

const env = useCoreFixture({ tokens: ['test-token'], gateway: true });
const CHUNK = 16384;
const MIB64 = 64 * 1024 * 1024;
const UUID = /^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$/;
const WRONG_DIGEST = `sha256:${'0'.repeat(64)}`;

const digestText = (bytes) => `sha256:${createHash('sha256').update(bytes).digest('hex')}`;

const refuse = (text) => ({ json: { content: [{ type: 'text', text }], isError: true } });

/** A store answer with fields of its record replaced. */
function withRecord(reply, changes) {
  const record = { ...reply.json.structuredContent, ...changes };
  return { json: { content: [{ type: 'text', text: JSON.stringify(record) }], structuredContent: record } };
}

/** Tool calls received since `from` (an index into the recorded requests). */
function callsSince(from) {
  return env.gateway.requests
    .slice(from)
    .filter((r) => r.method === 'POST')
    .map((r) => r.json);
}

/** Opens the files panel with the box ticked and every object URL watched. */
async function openFiles() {
  const page = await openToolPanel(env, 'files');
  await page.check('#real-confirm');
  await page.evaluate(watchObjectUrls);
  return page;
}

const outputs = (page) => page.evaluate(() => window.__panelOutputs.splice(0));

/**
 * Checks the progress texts an upload showed, given the bytes done of each progress
 * report it made: the first report and the whole file always, in between only those
 * the output area's redraws (at most every REDRAW_INTERVAL_MS) took, each once and in order.
 * @param {string[]} shown
 * @param {number[]} reported
 * @param {number} size
 * @param {string} label
 */
function assertProgressShown(shown, reported, size, label) {
  const texts = reported.map((done) => `上传 ${done}/${size} 字节`);
  if (texts.length === 0) return assert.deepEqual(shown, [], `${label}: no progress`);
  assert.equal(shown[0], texts[0], `${label}: the first report`);
  if (reported.at(-1) === size) assert.equal(shown.at(-1), texts.at(-1), `${label}: the whole file`);
  let next = 0;
  for (const text of shown) {
    const at = texts.indexOf(text, next);
    assert.ok(at >= 0, `${label}: ${text} is out of order, shown twice or never reported`);
    next = at + 1;
  }
}

/**
 * Checks an upload's calls: begin, one put per chunk, finish, in order, with
 * their arguments in field order and the upload's idempotency keys. Returns
 * the upload id.
 */
function assertUploadCalls(calls, store, bytes) {
  const size = bytes.length;
  const chunks = Math.ceil(size / CHUNK);
  assert.deepEqual(
    calls.map((call) => call.name),
    [`${store}_object_begin`, ...Array(chunks).fill(`${store}_object_chunk_put`), `${store}_object_finish`],
  );
  const upload = calls[0].arguments.params.upload;
  assert.match(upload, UUID);
  for (const call of calls) {
    assert.deepEqual(Object.keys(call), ['name', 'arguments', 'confirm', 'idempotency_key']);
    assert.equal(call.confirm, true);
  }
  const [begin, ...rest] = calls;
  const finish = rest.pop();
  assert.equal(JSON.stringify(begin.arguments), JSON.stringify({ params: { upload, size, digest: digestText(bytes), ttl: 3600 } }));
  assert.equal(begin.idempotency_key, `${upload}-begin`);
  rest.forEach((put, position) => {
    const chunk = bytes.subarray(position * CHUNK, (position + 1) * CHUNK);
    const expected = { params: { upload, position, digest: digestText(chunk), data_base64: Buffer.from(chunk).toString('base64') } };
    // Compared as text, so the field order counts too.
    assert.equal(JSON.stringify(put.arguments), JSON.stringify(expected), `chunk ${position}`);
    assert.equal(put.idempotency_key, `${upload}-chunk-${position}`);
  });
  assert.equal(JSON.stringify(finish.arguments), JSON.stringify({ params: { upload } }));
  assert.equal(finish.idempotency_key, `${upload}-finish`);
  return upload;
}

test('uploads of 0 B to 64 MiB go chunk by chunk with their keys and progress, and download again byte for byte', async (t) => {
  const cases = [
    // [size, store] — the edges of a chunk, an empty file, and the largest file allowed
    [0, 'cofrex'],
    [1, 'pakro'],
    [CHUNK - 1, 'nrs'],
    [CHUNK, 'cofrex'],
    [CHUNK + 1, 'nrs'], // two chunks, the second of one byte
    [1024 * 1024 + CHUNK + 5, 'pakro'], // past one read slice of 1 MiB, the last slice partial
    [MIB64, 'cofrex'],
  ];
  const page = await openFiles();
  for (const [size, store] of cases) {
    const label = `${size} bytes to ${store}`;
    const bytes = patternBytes(size);
    const name = `file-${size}.bin`;
    await page.evaluate(chooseGeneratedFile, { size, name });
    await page.selectOption('#file-app', store);
    let from = env.gateway.requests.length;
    const upload = await page.evaluate(clickAndSettle, 'upload-real-file');

    t.diagnostic(`${label}: upload ${Math.round(upload.ms)} ms`);
    const calls = callsSince(from);
    assertUploadCalls(calls, store, bytes);
    assert.ok(env.gateway.requests.slice(from).every((r) => r.overlapping === 0), `${label}: one call at a time`);
    const shown = JSON.parse(upload.output);
    assert.equal(upload.output, JSON.stringify(shown, null, 2));
    assert.deepEqual(Object.keys(shown), ['file', 'receipt', 'installed']);
    assert.equal(shown.file, name);
    assert.equal(shown.installed, false);
    assert.equal(shown.receipt.digest, digestText(bytes), label);
    assert.equal(shown.receipt.length, size, label);
    const stored = env.gateway.objects.get(store, shown.receipt.manifest_digest);
    assert.ok(stored && Buffer.from(stored.bytes).equals(Buffer.from(bytes)), `${label}: the store holds the file`);

    // Progress after chunks, then the record. An empty file reports none.
    const reported = Array.from({ length: Math.ceil(size / CHUNK) }, (_, i) => Math.min((i + 1) * CHUNK, size));
    const shownTexts = await outputs(page);
    assert.equal(shownTexts.at(-1), upload.output, label);
    assertProgressShown(shownTexts.slice(0, -1), reported, size, label);
    const redraws = 2 + Math.floor(upload.ms / REDRAW_INTERVAL_MS);
    assert.ok(shownTexts.length - 1 <= redraws, `${label}: ${shownTexts.length - 1} progress texts in ${Math.round(upload.ms)} ms`);

    // Download it again, the manifest digest typed with blanks around it.
    await page.fill('#download-object', `  ${shown.receipt.manifest_digest}\n`);
    from = env.gateway.requests.length;
    const [download, result] = await Promise.all([
      page.waitForEvent('download', { timeout: 0 }),
      page.evaluate(clickAndSettle, 'download-real-file'),
    ]);
    t.diagnostic(`${label}: download ${Math.round(result.ms)} ms`);
    const fetched = callsSince(from);
    const chunks = Math.ceil(size / CHUNK);
    assert.deepEqual(
      fetched.map((call) => JSON.stringify(call.arguments)),
      [
        JSON.stringify({ params: { object: shown.receipt.manifest_digest } }),
        ...Array.from({ length: chunks }, (_, position) => JSON.stringify({ params: { object: shown.receipt.manifest_digest, position } })),
      ],
      label,
    );
    assert.deepEqual(fetched.map((call) => call.name), [`${store}_object_reference`, ...Array(chunks).fill(`${store}_object_chunk_get`)]);
    assert.ok(fetched.every((call) => call.confirm === false && UUID.test(call.idempotency_key)));
    assert.equal(new Set(fetched.map((call) => call.idempotency_key)).size, fetched.length, 'a fresh key per call');
    assert.ok(env.gateway.requests.slice(from).every((r) => r.overlapping === 0), `${label}: one call at a time`);
    assert.equal(result.output, JSON.stringify({ download_verified: true, bytes: size, digest: digestText(bytes) }, null, 2));
    assert.equal(download.suggestedFilename(), 'verified-object.bin');
    assert.ok((await readFile(await download.path())).equals(Buffer.from(bytes)), `${label}: the downloaded bytes`);

    // The temporary URL is released a second later and no longer serves the bytes.
    await page.waitForFunction(() => window.__objectUrls.every((entry) => entry.revoked !== undefined));
    const [entry, ...others] = await page.evaluate(() => window.__objectUrls.splice(0));
    assert.deepEqual(others, []);
    assert.equal(entry.size, size);
    assert.ok(entry.revoked - entry.created >= 999, `revoked after ${entry.revoked - entry.created} ms`);
    const alive = await page.evaluate((url) => fetch(url).then(() => true, () => false), entry.url);
    assert.equal(alive, false);
    await outputs(page);
  }
});

test('a file one byte over 64 MiB, an unconfirmed upload and an upload without a file send nothing', async () => {
  const page = await openFiles();
  assert.equal((await page.evaluate(clickAndSettle, 'upload-real-file')).output, '操作失败：请选择文件');
  await page.evaluate(chooseGeneratedFile, { size: MIB64 + 1 });
  assert.equal((await page.evaluate(clickAndSettle, 'upload-real-file')).output, '操作失败：Browser upload limit: 64 MiB per file');
  await page.uncheck('#real-confirm');
  await page.evaluate(chooseGeneratedFile, { size: 10 });
  assert.equal((await page.evaluate(clickAndSettle, 'upload-real-file')).output, '操作失败：上传写操作需要明确确认');
  assert.deepEqual(env.gateway.requests, []);
});

test('a failed upload call ends the upload at once; after the begin call the message names the upload', async () => {
  const ALL = ['begin', 'chunk_put', 'chunk_put', 'chunk_put', 'finish']; // a file of 40000 bytes
  const cases = [
    // [label, scripted calls, calls made, progress reports, message after "操作失败：" (UPLOAD stands for "Upload <id>: ")]
    ['begin refused by the gateway', { nrs_object_begin: { status: 403, json: { error: 'Lease refused' } } }, ['begin'], 0, 'Lease refused'],
    ['begin fails as a tool', { nrs_object_begin: refuse('Upload quota reached') }, ['begin'], 0, 'Upload quota reached'],
    [
      'the second chunk fails',
      { nrs_object_chunk_put: (request) => (request.json.arguments.params.position === 1 ? refuse('Chunk store offline') : env.gateway.storeReply(request)) },
      ['begin', 'chunk_put', 'chunk_put'],
      1,
      'UPLOAD Chunk store offline',
    ],
    ['finish fails', { nrs_object_finish: { status: 500, statusText: 'Internal Server Error', text: 'boom' } }, ALL, 3, 'UPLOAD HTTP 500: Internal Server Error'],
    [
      'the receipt names another digest',
      { nrs_object_finish: (request) => withRecord(env.gateway.storeReply(request), { digest: WRONG_DIGEST }) },
      ALL,
      3,
      'UPLOAD Final object receipt differs from uploaded content',
    ],
    [
      'the receipt gives the length as text',
      { nrs_object_finish: (request) => withRecord(env.gateway.storeReply(request), { length: '40000' }) },
      ALL,
      3,
      'UPLOAD Final object receipt differs from uploaded content',
    ],
  ];
  const page = await openFiles();
  await page.selectOption('#file-app', 'nrs');
  await page.evaluate(chooseGeneratedFile, { size: 40000 });
  for (const [label, calls, names, reports, message] of cases) {
    env.gateway.reset();
    env.gateway.script({ calls });
    const run = await page.evaluate(clickAndSettle, 'upload-real-file');
    const sent = env.gateway.toolCalls();
    assert.deepEqual(sent.map((call) => call.name.replace('nrs_object_', '')), names, label);
    const id = sent[0].arguments.params.upload;
    assert.equal(run.output, `操作失败：${message.replace('UPLOAD ', `Upload ${id}: `)}`, label);
    const shown = await outputs(page);
    assert.equal(shown.at(-1), run.output, label);
    assertProgressShown(shown.slice(0, -1), [16384, 32768, 40000].slice(0, reports), 40000, label);
  }
});

test('a download stops at the first integrity failure, requests nothing more and offers nothing', async () => {
  const bytes = patternBytes(40000); // three chunks, the last of 7232 bytes
  const { manifest_digest: object, digest } = env.gateway.objects.put('cofrex', bytes);
  const chunkOf = (data) => ({ data_base64: Buffer.from(data).toString('base64'), digest: digestText(data) });
  const DECODER = 'the decoder\'s message';
  const reference = (changes) => ({ cofrex_object_reference: (request) => withRecord(env.gateway.storeReply(request), changes) });
  // The store's answers, but chunk `position` answered by `alter(reply)`.
  const chunkGet = (position, alter) => ({
    cofrex_object_chunk_get: (request) => {
      const reply = env.gateway.storeReply(request);
      return request.json.arguments.params.position === position ? alter(reply) : reply;
    },
  });
  const cases = [
    // [label, scripted calls, chunk calls made, message after "操作失败："]
    ['the second chunk carries a wrong digest', chunkGet(1, (reply) => withRecord(reply, { digest: WRONG_DIGEST })), 2, 'Chunk integrity failed'],
    ['the first chunk already exceeds the length', reference({ length: 16000 }), 1, 'Object length exceeded'],
    ['the last chunk brings one byte too many', reference({ length: 39999 }), 3, 'Object length exceeded'],
    ['one byte fewer than declared', reference({ length: 40001 }), 3, 'Whole object integrity failed'],
    ['a short chunk in the middle', chunkGet(1, (reply) => withRecord(reply, chunkOf(bytes.subarray(CHUNK, CHUNK + 100)))), 3, 'Whole object integrity failed'],
    ['the whole digest differs', reference({ digest: WRONG_DIGEST }), 3, 'Whole object integrity failed'],
    ['the length as text', reference({ length: '40000' }), 0, 'Whole object integrity failed'],
    ['no length', reference({ length: undefined }), 0, 'Whole object integrity failed'],
    ['an empty object whose digest is not that of empty content', reference({ length: 0 }), 0, 'Whole object integrity failed'],
    ['one byte over 64 MiB', reference({ length: MIB64 + 1 }), 0, 'Browser download limit: 64 MiB'],
    ['the chunk call fails', chunkGet(1, () => refuse('Chunk 1 was refused')), 2, 'Chunk 1 was refused'],
    ['a chunk whose Base64 does not decode', chunkGet(0, (reply) => withRecord(reply, { data_base64: 'not base64!' })), 1, DECODER],
  ];
  const page = await openFiles();
  await page.fill('#download-object', object);
  for (const [label, calls, chunkCalls, message] of cases) {
    env.gateway.reset();
    env.gateway.script({ calls });
    // reset() forgot the object: store it again (same bytes, same identifier).
    env.gateway.objects.put('cofrex', bytes);
    const run = await page.evaluate(clickAndSettle, 'download-real-file');
    if (message === DECODER) {
      assert.match(run.output, /^操作失败：\S/, label);
      assert.doesNotMatch(run.output, /integrity|exceeded/, label);
    } else {
      assert.equal(run.output, `操作失败：${message}`, label);
    }
    const names = env.gateway.toolCalls().map((call) => call.name);
    assert.deepEqual(names, ['cofrex_object_reference', ...Array(chunkCalls).fill('cofrex_object_chunk_get')], label);
    assert.deepEqual(await page.evaluate(() => window.__objectUrls), [], `${label}: nothing offered`);
  }

  // Unchanged, the same object downloads.
  env.gateway.reset();
  env.gateway.objects.put('cofrex', bytes);
  const [download, done] = await Promise.all([page.waitForEvent('download', { timeout: 0 }), page.evaluate(clickAndSettle, 'download-real-file')]);
  assert.deepEqual(JSON.parse(done.output), { download_verified: true, bytes: 40000, digest });
  assert.ok((await readFile(await download.path())).equals(Buffer.from(bytes)));
});

test('each transfer button is disabled only while its own operation runs', async () => {
  let release;
  env.gateway.script({ calls: { cofrex_object_begin: (request) => ({ ...env.gateway.storeReply(request), bodyAfter: new Promise((resolve) => (release = resolve)) }) } });
  const page = await openFiles();
  await page.evaluate(chooseGeneratedFile, { size: 100 });
  const upload = page.evaluate(clickAndSettle, 'upload-real-file');
  while (env.gateway.toolCalls().length === 0) await new Promise((resolve) => setTimeout(resolve, 10));
  const disabled = () =>
    page.evaluate(() =>
      ['upload-real-file', 'download-real-file', 'stage-native-package', 'run-real-tool'].map((id) => document.getElementById(id).disabled),
    );
  assert.deepEqual(await disabled(), [true, false, false, false]);
  release();
  assert.equal(JSON.parse((await upload).output).receipt.length, 100);
  assert.deepEqual(await disabled(), [false, false, false, false]);
});

test('a chosen file is hashed once, as soon as it is chosen; an upload cancelled while it is hashed sends nothing', async () => {
  const page = await openFiles();
  await page.evaluate(() => {
    window.__reads = 0;
    const read = Blob.prototype.arrayBuffer;
    Blob.prototype.arrayBuffer = function arrayBuffer() {
      window.__reads += 1;
      return read.call(this);
    };
  });
  // Two read slices of 1 MiB, the second partial.
  const size = 1024 * 1024 + CHUNK + 5;
  const bytes = patternBytes(size);
  await page.evaluate(chooseGeneratedFile, { size });
  await page.waitForFunction(() => window.__reads === 2);
  const upload = await page.evaluate(clickAndSettle, 'upload-real-file');
  assert.equal(JSON.parse(upload.output).receipt.digest, digestText(bytes));
  assertUploadCalls(callsSince(0), 'cofrex', bytes);
  // The upload read only its chunks' two slices: the digests were those of the choice.
  assert.equal(await page.evaluate(() => window.__reads), 4);

  // Pressed and cancelled while a large file is still being hashed.
  const from = env.gateway.requests.length;
  const shown = await page.evaluate(async (mib64) => {
    const transfer = new DataTransfer();
    transfer.items.add(new File([new Uint8Array(mib64)], 'large.bin'));
    const input = document.getElementById('real-file');
    input.files = transfer.files;
    input.dispatchEvent(new Event('change', { bubbles: true }));
    const output = document.getElementById('real-result');
    const ended = new Promise((resolve) => new MutationObserver(() => resolve(output.textContent)).observe(output, { childList: true }));
    document.getElementById('upload-real-file').click();
    document.getElementById('cancel-real-operation').click();
    return ended;
  }, MIB64);
  assert.equal(shown, '操作已取消');
  assert.deepEqual(env.gateway.requests.slice(from), []);
});
