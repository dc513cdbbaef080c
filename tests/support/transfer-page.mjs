/**
 * Steps that drive the tool panel from inside the page, shared by the browser
 * tests and the transfer benchmark, in headless Chromium and in the host window.
 *
 * Each page step is a self-contained function of one serialisable argument: no
 * imports, no outer variables. Playwright runs it as `page.evaluate(step, arg)`;
 * a WebDriver session runs `pageScript(step, arg)` with executeAsync.
 *
 *   await page.evaluate(watchOutput);                                   // record every output text
 *   await page.evaluate(chooseGeneratedFile, { size: 20000, name: 'a.bin' }); // bytes: patternBytes(20000)
 *   await page.evaluate(loadTools, { token: 'test-token' });            // { count, output }
 *   const run = await page.evaluate(clickAndSettle, 'upload-real-file'); // { output, ms }
 *   await page.evaluate(prepareUploadFloor, { store: 'cofrex' });        // the same calls, pre-built
 *   await page.evaluate(floorRequests, { url, token });                  // { ms, failed }
 *   await page.evaluate(prepareUploadFloor, { store: 'cofrex', sliced: true }); // bodies made from slices as it goes
 *   await page.evaluate(prepareDownloadFloor, { store, object, length, checked: true }); // each answer checked
 *
 * The generated file's bytes are `patternBytes(size)`, the same on both sides.
 */

/**
 * The content of a generated file: byte i is (i × 131 + 7 × chunk index) mod 256,
 * so no two neighbouring chunks are equal.
 * @param {number} size
 * @returns {Uint8Array}
 */
export function patternBytes(size) {
  const bytes = new Uint8Array(size);
  for (let index = 0; index < size; index += 1) bytes[index] = (index * 131 + 7 * (index >>> 14)) & 255;
  return bytes;
}

/**
 * Page step: puts a generated file of `size` bytes named `name` into the
 * panel's file chooser `real-file`, as if the user had chosen it. Its bytes
 * are those of `patternBytes` (written out here: the page's content policy
 * allows no code built from text).
 * @param {{size: number, name?: string}} arg
 */
export function chooseGeneratedFile({ size, name = 'generated.bin' }) {
  const bytes = new Uint8Array(size);
  for (let index = 0; index < size; index += 1) bytes[index] = (index * 131 + 7 * (index >>> 14)) & 255;
  const transfer = new DataTransfer();
  transfer.items.add(new File([bytes], name, { type: 'application/octet-stream' }));
  const input = document.getElementById('real-file');
  input.files = transfer.files;
  input.dispatchEvent(new Event('change', { bubbles: true }));
  return input.files.length;
}

/**
 * Page step: records every text written to the output area `real-result`
 * into `window.__panelOutputs`, in order.
 */
export function watchOutput() {
  window.__panelOutputs = [];
  new MutationObserver((records) => {
    for (const record of records) window.__panelOutputs.push([...record.addedNodes].map((node) => node.textContent).join(''));
  }).observe(document.getElementById('real-result'), { childList: true });
}

/**
 * Page step: records every object URL the page creates in
 * `window.__objectUrls`: {url, size, created, revoked} (times from
 * performance.now(); `revoked` once revoked).
 */
export function watchObjectUrls() {
  window.__objectUrls = [];
  const create = URL.createObjectURL;
  const revoke = URL.revokeObjectURL;
  URL.createObjectURL = (object) => {
    const url = create.call(URL, object);
    window.__objectUrls.push({ url, size: object.size, created: performance.now() });
    return url;
  };
  URL.revokeObjectURL = (url) => {
    const entry = window.__objectUrls.find((candidate) => candidate.url === url);
    if (entry) entry.revoked = performance.now();
    revoke.call(URL, url);
  };
}

/**
 * Page step: clicks a button of the panel and resolves when the operation it
 * started has ended (the button is enabled again).
 * @param {string} id
 * @returns {Promise<{output: string, ms: number}>} the output area's text and the operation's duration
 */
export function clickAndSettle(id) {
  const button = document.getElementById(id);
  const started = performance.now();
  const ended = () => ({ output: document.getElementById('real-result').textContent, ms: performance.now() - started });
  return new Promise((resolve) => {
    const observer = new MutationObserver(() => {
      if (button.disabled) return;
      observer.disconnect();
      resolve(ended());
    });
    observer.observe(button, { attributes: true, attributeFilter: ['disabled'] });
    button.click();
    // An operation that fails on its first check ends before the observer hears of it.
    if (!button.disabled) {
      observer.disconnect();
      resolve(ended());
    }
  });
}

/**
 * Page step: optionally types `token` into the token field, presses
 * "连接并刷新工具" and resolves once the load has written its count or its
 * failure.
 * @param {{token?: string}} [arg]
 * @returns {Promise<{count: string, output: string}>}
 */
export function loadTools({ token = '' } = {}) {
  const count = document.getElementById('tool-count');
  const output = document.getElementById('real-result');
  return new Promise((resolve) => {
    const observer = new MutationObserver(() => {
      observer.disconnect();
      resolve({ count: count.textContent, output: output.textContent });
    });
    for (const target of [count, output]) observer.observe(target, { childList: true });
    if (token) document.getElementById('operation-token').value = token;
    document.getElementById('load-real-tools').click();
  });
}

/**
 * Page step: prepares the floor of an upload, the same tool calls that the
 * panel's upload of the file chosen in `real-file` makes, with every digest
 * and Base64 text computed now, outside the measurement. With `sliced`, the
 * least an upload that never holds the file whole must do while it sends:
 * the digests computed now (the panel computes them when the file is chosen),
 * but each chunk's Base64 and body made from a 1 MiB slice of the file as it
 * goes, the next one while the call before is on the wire, the slice after
 * read ahead. Kept in `window.__floor`: the bodies of the calls before the
 * chunks, the count of chunk calls and the body of each (`bodyAt(position)`),
 * the bodies of the calls after.
 * @param {{store: string, sliced?: boolean}} arg
 */
export async function prepareUploadFloor({ store, sliced = false }) {
  const CHUNK = 16384;
  const SLICE = 64 * CHUNK;
  const file = document.getElementById('real-file').files[0];
  const hex = (buffer) => Array.from(new Uint8Array(buffer), (byte) => byte.toString(16).padStart(2, '0')).join('');
  const digest = async (data) => `sha256:${hex(await crypto.subtle.digest('SHA-256', data))}`;
  const base64 = (data) => {
    if (typeof data.toBase64 === 'function') return data.toBase64();
    let binary = '';
    for (let at = 0; at < data.length; at += 8192) binary += String.fromCharCode.apply(null, data.subarray(at, at + 8192));
    return btoa(binary);
  };
  const upload = crypto.randomUUID();
  const body = (name, args, key) => JSON.stringify({ name: `${store}_object_${name}`, arguments: args, confirm: true, idempotency_key: key });
  const chunkBody = (position, chunk) =>
    body('chunk_put', { params: { upload, position, digest: chunkDigests[position], data_base64: base64(chunk) } }, `${upload}-chunk-${position}`);

  const bytes = new Uint8Array(await file.arrayBuffer());
  const chunkDigests = [];
  for (let at = 0; at < bytes.length; at += CHUNK) chunkDigests.push(await digest(bytes.subarray(at, at + CHUNK)));
  const before = [body('begin', { params: { upload, size: bytes.length, digest: await digest(bytes), ttl: 3600 } }, `${upload}-begin`)];
  let bodyAt;
  if (sliced) {
    bytes.buffer.transfer?.(0);
    const read = (start) => file.slice(start, start + SLICE).arrayBuffer().then((buffer) => new Uint8Array(buffer));
    let ahead = file.size > 0 ? read(0) : null;
    let slice = null;
    let sliceStart = -SLICE;
    bodyAt = async (position) => {
      const start = position * CHUNK;
      if (start >= sliceStart + SLICE) {
        sliceStart = start;
        slice = await ahead;
        ahead = start + SLICE < file.size ? read(start + SLICE) : null;
      }
      return chunkBody(position, slice.subarray(start - sliceStart, start - sliceStart + CHUNK));
    };
  } else {
    const timed = chunkDigests.map((_, position) => chunkBody(position, bytes.subarray(position * CHUNK, (position + 1) * CHUNK)));
    bodyAt = (position) => timed[position];
  }
  window.__floor = { before, count: chunkDigests.length, bodyAt, after: [body('finish', { params: { upload } }, `${upload}-finish`)] };
  return chunkDigests.length;
}

/**
 * Page step: prepares the floor of a download, the requests that the panel's
 * download of `object` (of `length` bytes) makes: the reference and the
 * chunks. With `checked`, the least a download that checks each chunk before
 * it asks for the next must do: each answer parsed as JSON, its chunk decoded
 * into a buffer of the object's length (allocated now) and its digest checked
 * by the engine before the next call; the whole object's check at the end is
 * not part of it. Kept in `window.__floor` as for an upload, with the check as
 * `check(response, position)` and `done()`, which gives the buffer back.
 * @param {{store: string, object: string, length: number, checked?: boolean}} arg
 */
export function prepareDownloadFloor({ store, object, length, checked = false }) {
  const body = (name, params) =>
    JSON.stringify({ name: `${store}_object_${name}`, arguments: { params }, confirm: false, idempotency_key: crypto.randomUUID() });
  const timed = [];
  for (let position = 0; position * 16384 < length; position += 1) timed.push(body('chunk_get', { object, position }));
  window.__floor = { before: [body('reference', { object })], count: timed.length, bodyAt: (position) => timed[position], after: [] };
  if (!checked) return timed.length;

  const hex = (buffer) => Array.from(new Uint8Array(buffer), (byte) => byte.toString(16).padStart(2, '0')).join('');
  const decodeInto = (text, target) => {
    if (typeof target.setFromBase64 === 'function') return target.subarray(0, target.setFromBase64(text).written);
    const binary = atob(text);
    for (let at = 0; at < binary.length; at += 1) target[at] = binary.charCodeAt(at);
    return target.subarray(0, binary.length);
  };
  const bytes = new Uint8Array(length);
  window.__floor.check = async (response, position) => {
    const item = (await response.json())?.structuredContent;
    const chunk = decodeInto(item?.data_base64, bytes.subarray(position * 16384, (position + 1) * 16384));
    return `sha256:${hex(await crypto.subtle.digest('SHA-256', chunk))}` === item?.digest;
  };
  // The buffer is given back at once, so the next measurement does not pay for it.
  window.__floor.done = () => bytes.buffer.transfer?.(0);
  return timed.length;
}

/**
 * Page step: the floor of a transfer prepared in `window.__floor`: its
 * requests sent strictly one after another with the API client's headers, the
 * next chunk's body made (if a prepare step makes them as it goes) while the
 * call before is on the wire, each answer read whole as text, or a chunk's
 * handed to the prepared check before the next call is sent. All of them are
 * timed, the calls before and after the chunks too: the panel's time holds the
 * same calls, and the gateway's own work on them (a finished upload's whole
 * digest) is no client's overhead.
 * @param {{url: string, token: string}} arg the gateway's base URL and token
 * @returns {Promise<{ms: number, failed: number}>} the time of all the calls, and how many answers were not 2xx or failed the check
 */
export async function floorRequests({ url, token }) {
  const headers = {
    Accept: 'application/json',
    'Content-Type': 'application/json',
    Authorization: `Bearer ${token}`,
    'X-Tavix-Auth': token,
  };
  let failed = 0;
  const send = async (body, check) => {
    const response = await fetch(`${url}/api/gateway/tools/call`, { method: 'POST', headers, body });
    const passed = response.ok && (check ? await check(response) : (await response.text(), true));
    if (!passed) failed += 1;
  };
  const { before, count, bodyAt, check, after } = window.__floor;
  const started = performance.now();
  for (const body of before) await send(body);
  let next = count > 0 ? bodyAt(0) : null;
  for (let position = 0; position < count; position += 1) {
    const sent = send(await next, check && ((response) => check(response, position)));
    next = position + 1 < count ? bodyAt(position + 1) : null;
    await sent;
  }
  window.__floor.done?.();
  for (const body of after) await send(body);
  const ms = performance.now() - started;
  window.__floor = null;
  return { ms, failed };
}

/**
 * The text of a script that runs `step(arg)` under WebDriver's executeAsync
 * and hands back its result (or `{error}`).
 * @param {Function} step
 * @param {unknown} arg
 */
export function pageScript(step, arg) {
  return `const done = arguments[arguments.length - 1];
Promise.resolve((${step})(${JSON.stringify(arg)})).then(done, (error) => done({ error: String(error && error.message || error) }));`;
}

/**
 * Page step (the core's fixture page only): draws a tab's module into
 * `#content-container`, as the router does, aborting the signal of the drawing
 * before; `window.__panel` aborts the new drawing's signal.
 * @param {string} tab home, forum, files, apps, network, identity or devtools
 */
export async function drawToolTab(tab) {
  let container = document.getElementById('content-container');
  if (!container) {
    container = document.createElement('main');
    container.id = 'content-container';
    document.body.append(container);
  }
  window.__panel?.abort();
  window.__panel = new AbortController();
  const tabModule = await import(`./modules/${tab}.js`);
  tabModule[`render${tab[0].toUpperCase()}${tab.slice(1)}`](container, { signal: window.__panel.signal });
}

/**
 * Node side: opens the core's fixture page in remote mode with the fake gateway
 * of a `useCoreFixture` setup as the active node, holding `token` (none when
 * empty), and draws a tab's tool panel (see drawToolTab).
 * @param {{open: Function, gateway: {url: string}}} env from useCoreFixture
 * @param {string} tab
 * @param {{token?: string, storage?: Record<string, string>}} [options]
 */
export async function openToolPanel(env, tab, { token = 'test-token', storage = {} } = {}) {
  const page = await env.open({ tavix_mode: 'remote', tavix_lang: 'zh', ...storage });
  await page.evaluate(
    ({ url, token }) => {
      const { core } = window;
      core.setActiveRemoteNode(core.addRemoteNode({ name: 'Fake gateway', url, authToken: token }).id);
    },
    { url: env.gateway.url, token },
  );
  await page.evaluate(drawToolTab, tab);
  await page.evaluate(watchOutput);
  return page;
}
