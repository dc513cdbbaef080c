// The API client in Chromium: its refusals with their toasts, calls across
// origins, and gateway texts that reach the page.
import assert from 'node:assert/strict';
import { test } from 'node:test';
import { assertNoTokenInStorage, useCoreFixture } from '../support/browser.mjs';

const TOKENS = ['test-token', 'panel-token'];
const MARKUP = '<img src=x onerror="window.pwned=1"><b>bold</b>';

const env = useCoreFixture({ tokens: TOKENS, gateway: true });
let page;

/** Runs `call` (the source of an async function of `core`) and reports its outcome and the toasts. */
function run(call, arg) {
  return page.evaluate(
    async ({ call, arg }) => {
      const fn = new Function('core', 'arg', `return (${call})(core, arg);`);
      let value;
      let error;
      try {
        value = await fn(window.core, arg);
      } catch (caught) {
        error = caught.message;
      }
      const toasts = [...document.querySelectorAll('#toast-container .toast')].map((toast) => ({
        className: toast.className,
        mark: toast.children[0].textContent,
        text: toast.children[1].textContent,
        elements: toast.children[1].children.length,
      }));
      return { value, error, toasts, pwned: window.pwned === 1 };
    },
    { call, arg },
  );
}

test('each refusal shows one error toast whose text is the caller\'s error, and sends nothing', async () => {
  const cases = [
    // [storage, state before the call, expected text]
    [{ tavix_mode: 'local', tavix_lang: 'en' }, { localNodeStatus: 'offline' }, 'Local node is offline or unreachable (http://127.0.0.1:8185). Local mode requires an actual running Tavix node daemon.'],
    [{ tavix_mode: 'local', tavix_lang: 'zh' }, { localNodeStatus: 'checking' }, '本地节点未启动或无法连接 (http://127.0.0.1:8185)。使用本地节点需要用户本地真实有节点运行。请启动本地进程或切换至远程网关。'],
    [{ tavix_mode: 'remote', tavix_lang: 'en' }, {}, 'Remote node requires authentication credentials (Auth Token). Please configure a valid token in Settings.'],
    [{ tavix_mode: 'hybrid', tavix_lang: 'zh' }, { authToken: '   ' }, '使用远程节点需要身份鉴权 (Auth Token)。请在“系统设置”中配置有效的访问凭证。'],
  ];
  env.gateway.script({ status: { status: 503, json: { error: 'down' } } });
  for (const [storage, state, message] of cases) {
    page = await env.open(storage);
    const outcome = await run(
      `async (core, { state, url }) => {
        Object.assign(core.State, state, { localGatewayUrl: url });
        core.State.remoteNodes[0].url = url;
        return core.callTool('nrs_put', {});
      }`,
      { state, url: env.gateway.url },
    );
    const label = JSON.stringify(storage);
    assert.equal(outcome.error, message, label);
    assert.deepEqual(outcome.toasts, [{ className: 'toast error', mark: '✕', text: message, elements: 0 }], label);
    await assertNoTokenInStorage(page, TOKENS);
    await page.close();
    page = null;
  }
  // Only the probe of the "checking" case reached the gateway.
  assert.deepEqual(env.gateway.requests.map((r) => `${r.method} ${r.path}`), ['GET /api/gateway/status']);
});

test('a tool call crosses origins with its credentials and decodes the result', async () => {
  page = await env.open({ tavix_mode: 'remote' });
  env.gateway.script({ calls: { nrs_put: { json: { content: [{ type: 'text', text: '{"stored":3}' }] } } } });
  const outcome = await run(
    `async (core, url) => {
      const node = core.addRemoteNode({ name: 'Fake', url, authToken: 'test-token' });
      core.setActiveRemoteNode(node.id);
      return core.callTool('nrs_put', { size: 3 }, { confirm: true });
    }`,
    env.gateway.url,
  );
  assert.deepEqual(outcome.value, { stored: 3 });
  assert.deepEqual(outcome.toasts, []);
  const methods = env.gateway.requests.map((r) => r.method);
  assert.deepEqual(methods, ['OPTIONS', 'POST'], 'a preflight, then the call');
  const call = env.gateway.requests[1];
  assert.equal(call.headers.authorization, 'Bearer test-token');
  assert.equal(call.headers['x-tavix-auth'], 'test-token');
  assert.equal(call.json.confirm, true);
  assert.match(call.json.idempotency_key, /^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$/);
});

test('gateway texts with markup characters appear literally where a caller shows them', async () => {
  page = await env.open({ tavix_mode: 'local', tavix_lang: 'en' });
  env.gateway.script({
    checkCallTokens: false,
    calls: {
      failing: { json: { isError: true, content: [{ type: 'text', text: MARKUP }] } },
      refused: { status: 401, json: { error: MARKUP } },
    },
  });
  for (const tool of ['failing', 'refused']) {
    const outcome = await run(
      `async (core, { url, tool }) => {
        document.getElementById('toast-container').replaceChildren();
        Object.assign(core.State, { localGatewayUrl: url, localNodeStatus: 'online', authToken: 'panel-token' });
        try {
          return await core.callTool(tool, {});
        } catch (error) {
          core.showToast(error.message, 'error');
          core.showConfirm(error.message, error.message);
          core.showJsonModal(error.message, error.message);
          throw error;
        }
      }`,
      { url: env.gateway.url, tool },
    );
    assert.equal(outcome.error, MARKUP, tool);
    assert.deepEqual(outcome.toasts, [{ className: 'toast error', mark: '✕', text: MARKUP, elements: 0 }], tool);
    const dialog = await page.evaluate(() => ({
      title: document.getElementById('modal-title').textContent,
      body: document.getElementById('modal-body').textContent,
      images: document.querySelectorAll('#modal-overlay img, #toast-container img').length,
    }));
    assert.deepEqual(dialog, { title: MARKUP, body: MARKUP, images: 0 }, tool);
    assert.equal(outcome.pwned, false, tool);
  }
  const [call] = env.gateway.received('POST', '/api/gateway/tools/call');
  assert.equal(call.headers['x-tavix-auth'], 'panel-token', 'local mode attaches a token that is available');
});

test("the page's own SHA-256, whole and in pieces, equals the engine's on boundary lengths and a few MiB", async () => {
  page = await env.open({ tavix_lang: 'en' });
  const outcome = await run(
    `async (core) => {
      const engine = async (bytes) => core.digestText(new Uint8Array(await crypto.subtle.digest('SHA-256', bytes)));
      const mismatches = [];
      // Padding and block boundaries (55/56, 63/64/65), chunk boundaries, and a few MiB.
      for (const length of [0, 1, 55, 56, 63, 64, 65, 16383, 16384, 16385, 3 * 1024 * 1024 + 5]) {
        const bytes = new Uint8Array(length);
        for (let at = 0; at < length; at += 65536) crypto.getRandomValues(bytes.subarray(at, at + 65536));
        const expected = await engine(bytes);
        const pieces = core.createSha256();
        for (let at = 0; at < length; at += 1000) pieces.update(bytes.subarray(at, at + 1000));
        const found = [core.digestText(core.sha256Bytes(bytes)), core.digestText(pieces.digest())];
        if (found.some((digest) => digest !== expected)) mismatches.push({ length, expected, found });
      }
      return mismatches;
    }`,
  );
  assert.equal(outcome.error, undefined);
  assert.deepEqual(outcome.value, []);
});

test('Base64 decodes in place where it fits, apart where it does not, and refuses what the engine refuses', async () => {
  page = await env.open({ tavix_lang: 'en' });
  const outcome = await run(
    `async (core) => {
      const bytes = Uint8Array.from({ length: 16384 }, (_, index) => (index * 131 + 7) & 255);
      const text = core.encodeBase64(bytes);
      const room = new Uint8Array(20000);
      const inPlace = core.decodeBase64Into(text, room.subarray(100));
      const cramped = new Uint8Array(16383);
      const apart = core.decodeBase64Into(text, cramped);
      let refused = '';
      try {
        core.decodeBase64Into('not base64!', new Uint8Array(100));
      } catch (error) {
        refused = error.message;
      }
      const same = (a, b) => a.length === b.length && a.every((value, index) => value === b[index]);
      return {
        engineDecodesInPlace: typeof Uint8Array.prototype.setFromBase64 === 'function',
        inPlace: { shared: inPlace.buffer === room.buffer, offset: inPlace.byteOffset, equal: same(inPlace, bytes), after: room[100 + 16384] },
        apart: { shared: apart.buffer === cramped.buffer, equal: same(apart, bytes), untouched: cramped.every((value) => value === 0) },
        refused,
      };
    }`,
  );
  assert.equal(outcome.error, undefined);
  // Chromium has the in-place decoder; without it every chunk is decoded apart.
  const { refused, ...decoded } = outcome.value;
  assert.deepEqual(decoded, {
    engineDecodesInPlace: true,
    inPlace: { shared: true, offset: 100, equal: true, after: 0 },
    apart: { shared: false, equal: true, untouched: true },
  });
  assert.notEqual(refused, '', 'invalid Base64 throws');
});
