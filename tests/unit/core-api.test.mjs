// The gateway API client against the fake gateway on loopback.
import assert from 'node:assert/strict';
import { after, before, beforeEach, describe, test } from 'node:test';
import { startClient } from '../support/core-client.mjs';
import { startFakeGateway } from '../support/fake-gateway.mjs';
import { apiRequest, callTool, decodeToolResult, nodeSecrets, randomUuid, sha256, State } from '../../ui/src/core.js';

const REMOTE_NODE = { id: 'node-edge', name: 'Edge', isDefault: false, status: 'unverified', latency: '--', verifiedAt: null };
const LOCAL_OFFLINE = {
  en: 'Local node is offline or unreachable (http://127.0.0.1:8185). Local mode requires an actual running Tavix node daemon.',
  zh: '本地节点未启动或无法连接 (http://127.0.0.1:8185)。使用本地节点需要用户本地真实有节点运行。请启动本地进程或切换至远程网关。',
};
const MISSING_TOKEN = {
  en: 'Remote node requires authentication credentials (Auth Token). Please configure a valid token in Settings.',
  zh: '使用远程节点需要身份鉴权 (Auth Token)。请在“系统设置”中配置有效的访问凭证。',
};
const UUID_V4 = /^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$/;

let gateway;

before(async () => {
  gateway = await startFakeGateway();
});
after(() => gateway.close());

/** A client in `mode` whose local and active remote gateway are the fake one. */
function client({ mode = 'remote', nodeToken = '', authToken = '', localStatus = 'online', language = 'zh' } = {}) {
  startClient({
    tavix_remote_nodes: JSON.stringify([{ ...REMOTE_NODE, url: gateway.url }]),
    tavix_active_node_id: REMOTE_NODE.id,
    tavix_mode: mode,
    tavix_lang: language,
  });
  if (nodeToken) nodeSecrets.set(REMOTE_NODE.id, nodeToken);
  State.remoteNodes[0].authToken = nodeToken;
  Object.assign(State, { localGatewayUrl: gateway.url, localNodeStatus: localStatus, authToken });
}

beforeEach(() => gateway.reset());

describe('refusals', () => {
  test('nothing is sent and the message is the refusal text of the language', async (t) => {
    const warn = t.mock.method(console, 'warn', () => {});
    const cases = [
      // [client, endpoint, expected message]
      [{ mode: 'local', localStatus: 'offline', language: 'en' }, '/api/gateway/tools', LOCAL_OFFLINE.en],
      [{ mode: 'local', localStatus: 'offline', language: 'zh' }, '/api/gateway/tools', LOCAL_OFFLINE.zh],
      [{ mode: 'local', localStatus: 'offline', nodeToken: 'tok' }, '/api/gateway/tools', LOCAL_OFFLINE.zh],
      [{ mode: 'remote', language: 'en' }, '/api/gateway/tools', MISSING_TOKEN.en],
      [{ mode: 'hybrid', language: 'zh' }, '/api/gateway/tools', MISSING_TOKEN.zh],
      [{ mode: 'remote', nodeToken: '   ', language: 'en' }, '/api/gateway/tools', MISSING_TOKEN.en],
      [{ mode: 'orbital', authToken: ' \t ', language: 'en' }, '/api/gateway/tools', MISSING_TOKEN.en],
      // Regression: the local gateway's token stood in for a remote node without one.
      [{ mode: 'remote', authToken: 'local-tok', language: 'en' }, '/api/gateway/tools', MISSING_TOKEN.en],
      // the refusal wins over a bad endpoint
      [{ mode: 'remote', language: 'en' }, 'api/gateway/tools', MISSING_TOKEN.en],
      [{ mode: 'local', localStatus: 'offline', language: 'en' }, '//elsewhere.example/x', LOCAL_OFFLINE.en],
    ];
    for (const [setup, endpoint, message] of cases) {
      client(setup);
      await assert.rejects(apiRequest(endpoint), { message }, JSON.stringify(setup));
    }
    assert.equal(gateway.requests.length, 0);
    assert.equal(warn.mock.callCount(), 0, 'refusals are not logged');
  });

  test('local mode still checking probes first, and a failed probe refuses', async () => {
    client({ mode: 'local', localStatus: 'checking', language: 'en' });
    gateway.script({ status: { status: 503, json: { error: 'starting up' } } });
    await assert.rejects(apiRequest('/api/gateway/tools'), { message: LOCAL_OFFLINE.en });
    assert.deepEqual(gateway.requests.map((r) => `${r.method} ${r.path}`), ['GET /api/gateway/status']);
    assert.equal(State.localNodeStatus, 'offline');
  });

  test('local mode still checking goes on after a successful probe', async () => {
    client({ mode: 'local', localStatus: 'checking' });
    gateway.route('GET', '/api/echo', { json: { fine: true } });
    assert.deepEqual(await apiRequest('/api/echo'), { fine: true });
    assert.deepEqual(gateway.requests.map((r) => r.path), ['/api/gateway/status', '/api/echo']);
  });

  test('an endpoint that is not a same-gateway path fails in both languages and sends nothing', async () => {
    for (const language of ['en', 'zh']) {
      client({ nodeToken: 'tok', language });
      for (const endpoint of ['api/gateway/tools', '//evil.example/api', '', 'https://evil.example/x', undefined]) {
        await assert.rejects(apiRequest(endpoint), { message: 'Same gateway relative path required' }, String(endpoint));
      }
    }
    assert.equal(gateway.requests.length, 0);
  });
});

describe('headers', () => {
  test('Accept, then the caller, then the credentials', async () => {
    gateway.route('GET', '/api/echo', { json: {} });
    const cases = [
      {
        name: 'remote: the node token replaces caller credentials, the caller may replace Accept',
        setup: { nodeToken: 'node-tok', authToken: 'state-tok' },
        headers: { Authorization: 'Basic abc', 'x-tavix-auth': 'other', Accept: 'text/plain', 'X-Trace': '7' },
        expected: { authorization: 'Bearer node-tok', 'x-tavix-auth': 'node-tok', accept: 'text/plain', 'x-trace': '7' },
      },
      {
        name: 'local without a token: caller credentials kept',
        setup: { mode: 'local' },
        headers: { Authorization: 'Basic abc' },
        expected: { authorization: 'Basic abc', 'x-tavix-auth': undefined, accept: 'application/json' },
      },
      {
        // Regression: the active remote node's token went to the local address.
        name: "local: the remote node's token is not sent there",
        setup: { mode: 'local', nodeToken: 'remote-admin' },
        headers: undefined,
        expected: { authorization: undefined, 'x-tavix-auth': undefined, accept: 'application/json' },
      },
      {
        name: "local with the local gateway's token: only that one is attached",
        setup: { mode: 'local', authToken: 'panel-tok', nodeToken: 'remote-admin' },
        headers: undefined,
        expected: { authorization: 'Bearer panel-tok', 'x-tavix-auth': 'panel-tok', accept: 'application/json' },
      },
    ];
    for (const { name, setup, headers, expected } of cases) {
      client(setup);
      gateway.requests.length = 0;
      await apiRequest('/api/echo', { headers });
      const [received] = gateway.received('GET', '/api/echo');
      for (const [header, value] of Object.entries(expected)) assert.equal(received.headers[header], value, `${name}: ${header}`);
    }
  });

  test('the request goes to the active node, or State.gatewayUrl when the node has no address', async () => {
    gateway.route('GET', '/api/echo', { json: { from: 'gateway' } });
    client({ nodeToken: 'tok' });
    State.remoteNodes[0].url = '';
    State.gatewayUrl = gateway.url;
    assert.deepEqual(await apiRequest('/api/echo'), { from: 'gateway' });
  });

  test('method and body are the caller\'s', async () => {
    client({ nodeToken: 'tok' });
    gateway.route('PUT', '/api/thing', { status: 204 });
    assert.equal(await apiRequest('/api/thing', { method: 'PUT', body: 'payload' }), '');
    assert.deepEqual(gateway.received('PUT').map((r) => r.body), ['payload']);
  });
});

describe('answers', () => {
  test('values and errors by status and content type', async (t) => {
    const warn = t.mock.method(console, 'warn', () => {});
    const cases = [
      // [reply, expected value | {message}]
      [{ json: { a: 1 } }, { a: 1 }],
      [{ text: '{"a":1}', headers: { 'Content-Type': 'application/json; charset=utf-8' } }, { a: 1 }],
      [{ text: '{"a":1}' }, '{"a":1}'], // text/plain stays text
      [{ status: 201, html: '<p>made</p>' }, '<p>made</p>'],
      [{ status: 401, json: { error: 'Token expired <b>now</b>' } }, { message: 'Token expired <b>now</b>' }],
      [{ status: 500, statusText: 'Internal Server Error', html: '<h1>oops</h1>' }, { message: 'HTTP 500: Internal Server Error' }],
      [{ status: 418, statusText: 'Teapot', json: { error: '' } }, { message: 'HTTP 418: Teapot' }],
      [{ status: 404, statusText: 'Not Found', json: { message: 'no error field' } }, { message: 'HTTP 404: Not Found' }],
      [{ status: 502, statusText: 'Bad Gateway', json: ['not', 'a', 'record'] }, { message: 'HTTP 502: Bad Gateway' }],
    ];
    client({ nodeToken: 'tok' });
    for (const [reply, expected] of cases) {
      gateway.route('GET', '/api/answer', reply);
      const label = JSON.stringify(reply);
      if (expected && typeof expected === 'object' && 'message' in expected) {
        await assert.rejects(apiRequest('/api/answer'), expected, label);
      } else {
        assert.deepEqual(await apiRequest('/api/answer'), expected, label);
      }
    }
    assert.equal(warn.mock.callCount(), 5, 'each failure answer is logged');
    assert.deepEqual(warn.mock.calls[0].arguments.slice(0, 2), ['API call failed for', `${gateway.url}/api/answer`]);
  });

  test('a JSON answer that does not parse and a network failure reach the caller and are logged', async (t) => {
    const warn = t.mock.method(console, 'warn', () => {});
    client({ nodeToken: 'tok' });
    gateway.route('GET', '/api/broken', { text: '{"a":', headers: { 'Content-Type': 'application/json' } });
    await assert.rejects(apiRequest('/api/broken'), SyntaxError);

    const closed = await startFakeGateway();
    await closed.close();
    State.remoteNodes[0].url = closed.url;
    await assert.rejects(apiRequest('/api/gateway/tools'), TypeError);
    assert.equal(warn.mock.callCount(), 2);
  });
});

describe('callTool', () => {
  test('posts the call with its name, arguments, confirmation and a fresh key', async () => {
    client({ nodeToken: 'test-token' });
    gateway.script({ calls: { nrs_put: { json: { structuredContent: { stored: true } } } } });
    assert.deepEqual(await callTool('nrs_put', { size: 3 }), { stored: true });
    assert.deepEqual(await callTool('nrs_put', [1, 2], { confirm: true, key: 'op-1' }), { stored: true });
    await callTool('nrs_put', 'text args', { confirm: 'yes' });

    const calls = gateway.received('POST', '/api/gateway/tools/call');
    assert.equal(calls.length, 3);
    assert.equal(calls[0].headers['content-type'], 'application/json');
    assert.equal(calls[0].headers['x-tavix-auth'], 'test-token');
    assert.deepEqual(Object.keys(calls[0].json), ['name', 'arguments', 'confirm', 'idempotency_key']);
    assert.deepEqual({ ...calls[0].json, idempotency_key: undefined }, { name: 'nrs_put', arguments: { size: 3 }, confirm: false, idempotency_key: undefined });
    assert.match(calls[0].json.idempotency_key, UUID_V4);
    assert.deepEqual(calls[1].json, { name: 'nrs_put', arguments: [1, 2], confirm: true, idempotency_key: 'op-1' });
    assert.equal(calls[2].json.confirm, false, 'only an explicit true confirms');
    assert.notEqual(calls[2].json.idempotency_key, calls[0].json.idempotency_key);
  });

  test('gateway failures and undeclared answers', async (t) => {
    t.mock.method(console, 'warn', () => {});
    client({ nodeToken: 'test-token' });
    gateway.script({
      calls: {
        plain: { text: 'done' },
        refused: { status: 403, json: { error: 'write requires confirm' } },
        failing: { json: { isError: true, content: [{ type: 'text', text: 'disk full' }] } },
      },
    });
    assert.deepEqual(await callTool('plain'), { text: '' }, 'only the envelope is read');
    await assert.rejects(callTool('refused'), { message: 'write requires confirm' });
    await assert.rejects(callTool('failing'), { message: 'disk full' });
  });
});

test('decodeToolResult', () => {
  const cases = [
    // [envelope, expected value | {error}]
    [{ isError: true, content: [{ type: 'text', text: 'first' }, { type: 'image', data: 'x' }, { type: 'text', text: 'second' }] }, { error: 'first\nsecond' }],
    [{ isError: true }, { error: 'Tool execution failed' }],
    [{ isError: true, content: [{ type: 'text', text: '' }] }, { error: 'Tool execution failed' }],
    [{ isError: 'true', content: [{ type: 'text', text: '7' }] }, 7], // only a boolean true is an error
    [{ structuredContent: { id: 9 }, content: [{ type: 'text', text: '{"id":1}' }] }, { id: 9 }],
    [{ structuredContent: [] }, []],
    [{ content: [{ type: 'text', text: '42' }] }, 42],
    [{ content: [{ type: 'text', text: 'plain words' }] }, { text: 'plain words' }],
    [{ content: [{ type: 'text', text: '[1,' }, { type: 'text', text: '2]' }] }, [1, 2]], // joined, then parsed
    [{ content: [{ type: 'resource', text: 'ignored' }] }, { text: '' }],
    [{}, { text: '' }],
    ['', { text: '' }], // a 2xx answer that was not declared as JSON
    [null, { text: '' }],
  ];
  for (const [envelope, expected] of cases) {
    const label = JSON.stringify(envelope);
    if (expected && typeof expected === 'object' && !Array.isArray(expected) && 'error' in expected) {
      assert.throws(() => decodeToolResult(envelope), { message: expected.error }, label);
    } else {
      assert.deepEqual(decodeToolResult(envelope), expected, label);
    }
  }
});

test('sha256 gives the digest text', async () => {
  const cases = [
    [new Uint8Array(0), 'sha256:e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855'],
    [new TextEncoder().encode('abc'), 'sha256:ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad'],
    [new TextEncoder().encode('abc').buffer, 'sha256:ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad'], // an ArrayBuffer
  ];
  for (const [bytes, expected] of cases) {
    const digest = await sha256(bytes);
    assert.equal(digest, expected);
    assert.equal(digest.length, 71);
  }
});

test('randomUuid gives version-4 UUIDs, also without crypto.randomUUID (pages that are not secure)', () => {
  assert.match(randomUuid(), UUID_V4);
  Object.defineProperty(crypto, 'randomUUID', { value: undefined, configurable: true });
  try {
    const seen = new Set(Array.from({ length: 50 }, () => randomUuid()));
    assert.equal(seen.size, 50);
    for (const uuid of seen) assert.match(uuid, UUID_V4);
  } finally {
    delete crypto.randomUUID;
  }
  assert.equal(typeof crypto.randomUUID, 'function');
});
