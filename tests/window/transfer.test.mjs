// The files tab in the real host window against the fake gateway at the local gateway's
// address: a file chosen through the file input is uploaded in several chunks, and the
// verified download lands on disk as "verified-object.bin" with the same bytes; a second
// download lands beside it without overwriting it. The file spans more than two 1 MiB
// slices, which the page reads and the download is made from, one at a time.
import assert from 'node:assert/strict';
import { randomBytes } from 'node:crypto';
import { readdir, readFile, writeFile } from 'node:fs/promises';
import path from 'node:path';
import { after, before, test } from 'node:test';
import {
  makeUserDirs,
  openHostWindow,
  startLocalGateway,
  waitForFileContent,
} from '../support/host-window.mjs';
import { clickAndSettle, loadTools, pageScript } from '../support/transfer-page.mjs';

const TOKEN = 'window-token';
const STORE = 'cofrex';
const CHUNK = 16384;
const SLICE = 64 * CHUNK;

let gateway;
let userDirs;
let win;

before(async () => {
  gateway = await startLocalGateway();
  gateway.script({
    tokens: { valid: [TOKEN] },
    tools: ['begin', 'chunk_put', 'finish', 'reference', 'chunk_get'].map((step) => ({ name: `${STORE}_object_${step}` })),
  });
  userDirs = await makeUserDirs();
  win = await openHostWindow({ userDirs });
});

after(async () => {
  await win?.close();
  await userDirs?.dispose();
  await gateway?.close();
});

/** Runs a shared page step in the window. */
async function step(fn, arg) {
  const result = await win.executeAsync(pageScript(fn, arg));
  if (result?.error) throw new Error(result.error);
  return result;
}

const toolCalls = (tool) => gateway.requests.filter((r) => r.method === 'POST' && r.json?.name === tool);

test('a chosen file is uploaded in chunks and its verified download lands on disk, twice without overwriting', async () => {
  // In local mode the files tab opens once the start-up probe has found the local node.
  await win.waitFor(`return !document.querySelector('.nav-item[data-tab="files"]').classList.contains('nav-locked')`);
  await win.execute(`document.querySelector('.nav-item[data-tab="files"]').click()`);
  await win.waitFor(`return document.getElementById('upload-real-file') !== null`);

  const loaded = await step(loadTools, { token: TOKEN });
  assert.match(loaded.count, /本页 5 个/, loaded.output);
  await win.execute(`document.getElementById('real-confirm').checked = true;
    document.getElementById('file-app').value = arguments[0];`, [STORE]);

  const bytes = randomBytes(2 * SLICE + 2 * CHUNK + 1000); // the last chunk short
  const chunks = Math.ceil(bytes.length / CHUNK);
  const file = path.join(userDirs.root, 'upload.bin');
  await writeFile(file, bytes);
  await win.chooseFiles('#real-file', [file]);

  const upload = await step(clickAndSettle, 'upload-real-file');
  const { file: name, receipt, installed } = JSON.parse(upload.output);
  assert.deepEqual({ name, installed }, { name: 'upload.bin', installed: false });
  assert.equal(toolCalls(`${STORE}_object_chunk_put`).length, chunks);
  assert.deepEqual(gateway.objects.get(STORE, receipt.manifest_digest)?.bytes, bytes, 'the store holds the file');

  await win.execute(`document.getElementById('download-object').value = arguments[0]`, [receipt.manifest_digest]);
  const first = await step(clickAndSettle, 'download-real-file');
  assert.equal(JSON.parse(first.output).download_verified, true, first.output);
  await waitForFileContent(path.join(userDirs.downloadDir, 'verified-object.bin'), bytes);
  assert.equal(toolCalls(`${STORE}_object_chunk_get`).length, chunks);

  const second = await step(clickAndSettle, 'download-real-file');
  assert.equal(JSON.parse(second.output).download_verified, true, second.output);
  await waitForFileContent(path.join(userDirs.downloadDir, 'verified-object (1).bin'), bytes);
  assert.deepEqual(await readFile(path.join(userDirs.downloadDir, 'verified-object.bin')), bytes);
  assert.deepEqual((await readdir(userDirs.downloadDir)).sort(), ['verified-object (1).bin', 'verified-object.bin']);
});

test('a chosen file is hashed once, however many collections pass before the next upload', async () => {
  // The engine hands out a new object for a chosen file once its old one was collected;
  // the file's digests must survive that, or every press after a collection reads it twice.
  await win.setScriptTimeout(120000);
  const file = path.join(userDirs.root, 'kept.bin');
  await writeFile(file, randomBytes(2 * 1024 * 1024 + 1000)); // three 1 MiB reads
  await win.execute(`window.__slices = 0;
    window.__slice = Blob.prototype.slice;
    Blob.prototype.slice = function (...range) { window.__slices += 1; return window.__slice.apply(this, range); };
    // Old by the time it is dropped, so only a full collection can reclaim it.
    window.__sentinel = {};
    window.__collected = false;
    window.__registry = new FinalizationRegistry(() => { window.__collected = true; });
    window.__registry.register(window.__sentinel, 'sentinel');`);
  await win.chooseFiles('#real-file', [file]);
  const first = await step(clickAndSettle, 'upload-real-file');
  assert.equal(JSON.parse(first.output).file, 'kept.bin', first.output);

  const collected = await win.executeAsync(`const done = arguments[arguments.length - 1];
    window.__sentinel = null;
    let rounds = 0;
    const churn = () => {
      if (window.__collected || rounds === 2000) return done(window.__collected);
      rounds += 1;
      for (let index = 0; index < 32; index += 1) new ArrayBuffer(1 << 20);
      const objects = [];
      for (let index = 0; index < 20000; index += 1) objects.push({ index });
      setTimeout(churn, 0);
    };
    churn();`);
  assert.equal(collected, true, 'the engine ran a full collection');

  await win.execute('window.__slices = 0');
  const second = await step(clickAndSettle, 'upload-real-file');
  assert.equal(JSON.parse(second.output).file, 'kept.bin', second.output);
  assert.equal(await win.execute('return window.__slices'), 3, 'the press reads the chunks, not the file again for its digests');
  await win.execute('Blob.prototype.slice = window.__slice');
});
