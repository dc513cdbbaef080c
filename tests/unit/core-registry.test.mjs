// The node registry against an in-memory storage, and the indicator texts.
import assert from 'node:assert/strict';
import { describe, test } from 'node:test';
import { startClient } from '../support/core-client.mjs';
import { startFakeGateway } from '../support/fake-gateway.mjs';
import {
  addRemoteNode,
  defaultNodeUrl,
  Events,
  getActiveRemoteNode,
  getRemoteNodes,
  HOSTED_ORIGINS,
  isLocalNodeOffline,
  nodeSecrets,
  outOfWindowReach,
  removeRemoteNode,
  saveRemoteNodes,
  setActiveRemoteNode,
  shortenDid,
  State,
  travelsUnencrypted,
  verifyRemoteNodeAuth,
} from '../../ui/src/core.js';
import { didPill, nodeBadge } from '../../ui/src/widgets/indicators.js';

const DEFAULT_ID = 'node-official-tokyo';

function storedNode(id, fields = {}) {
  return { id, name: `Node ${id}`, url: `https://${id}.example`, isDefault: false, status: 'unverified', latency: '--', verifiedAt: null, ...fields };
}

const DEFAULT_STORED = storedNode(DEFAULT_ID, { name: 'Tavix Mainnet Gateway (Tokyo)', url: HOSTED_ORIGINS.webApp, isDefault: true });

function storedList(storage) {
  return JSON.parse(storage.getItem('tavix_remote_nodes'));
}

function recordEvents(name) {
  const payloads = [];
  Events.on(name, (payload) => payloads.push(payload));
  return payloads;
}

describe('getRemoteNodes', () => {
  test('reads the stored list fresh, or falls back to the default list', () => {
    const two = [storedNode('a', { status: 'online', latency: '12ms', verifiedAt: 5 }), storedNode('b', { extra: 'kept' })];
    const cases = [
      // [stored value, expected ids, comment]
      [undefined, [DEFAULT_ID], 'absent'],
      ['[]', [DEFAULT_ID], 'an empty list'],
      ['{not json', [DEFAULT_ID], 'not JSON'],
      ['{"id":"a"}', [DEFAULT_ID], 'not a list'],
      [JSON.stringify(two), ['a', 'b'], 'stored order'],
    ];
    for (const [value, ids, comment] of cases) {
      startClient(value === undefined ? {} : { tavix_remote_nodes: value });
      assert.deepEqual(getRemoteNodes().map((node) => node.id), ids, comment);
    }
  });

  test('every node comes back unverified with its token from memory, other fields as stored', () => {
    startClient({ tavix_remote_nodes: JSON.stringify([storedNode('a', { status: 'online', latency: '12ms', verifiedAt: 5, extra: 'kept' }), storedNode('b')]) });
    nodeSecrets.set('a', 'token-a');
    const [a, b] = getRemoteNodes();
    assert.deepEqual(a, { ...storedNode('a', { latency: '12ms', verifiedAt: 5, extra: 'kept' }), authToken: 'token-a', status: 'unverified' });
    assert.equal(b.authToken, '');
    assert.deepEqual(Object.keys(a).slice(0, 4), ['id', 'name', 'url', 'authToken']);
  });

  test('the default node carries its token from memory', () => {
    startClient();
    nodeSecrets.set(DEFAULT_ID, 'default-token');
    const [node] = getRemoteNodes();
    assert.deepEqual(node, { ...DEFAULT_STORED, authToken: 'default-token' });
  });
});

test('defaultNodeUrl: the page origin only when it is a hosted origin', () => {
  const hosted = { gateway: 'https://gw.tavix.test', webApp: 'https://app.tavix.test/' };
  const cases = [
    ['https://app.tavix.test', 'https://app.tavix.test'],
    ['https://gw.tavix.test', 'https://gw.tavix.test'],
    ['http://127.0.0.1:8190', 'https://app.tavix.test'],
    ['null', 'https://app.tavix.test'], // opened from disk
    ['', 'https://app.tavix.test'], // no page (the host's own scheme or a test)
  ];
  for (const [origin, expected] of cases) assert.equal(defaultNodeUrl(origin, hosted), expected, origin);
});

describe('saveRemoteNodes', () => {
  test('tokens go to memory, the list without them to storage, the whole list to the state and the event', () => {
    const storage = startClient();
    const changes = recordEvents('remote_nodes_changed');
    const nodes = [
      { ...DEFAULT_STORED, authToken: 'td' },
      { ...storedNode('x', { status: 'online' }), authToken: 'tx' },
      { ...storedNode('y'), authToken: undefined },
    ];
    saveRemoteNodes(nodes);
    assert.deepEqual(storedList(storage), [DEFAULT_STORED, storedNode('x', { status: 'online' }), storedNode('y')]);
    assert.doesNotMatch(storage.getItem('tavix_remote_nodes'), /authToken|td|tx/);
    assert.deepEqual([...nodeSecrets], [[DEFAULT_ID, 'td'], ['x', 'tx'], ['y', '']]);
    assert.equal(State.remoteNodes, nodes);
    assert.deepEqual(changes, [nodes]);
  });
});

describe('addRemoteNode', () => {
  test('cleans its input', () => {
    const cases = [
      // [input, expected name, url, token, status]
      [{ name: '  Edge  ', url: '  https://edge.example///  ', authToken: ' tok ' }, 'Edge', 'https://edge.example', 'tok', 'unverified'],
      [{ name: '   ', url: 'https://edge.example/api/', authToken: 'tok' }, 'https://edge.example/api', 'https://edge.example/api', 'tok', 'unverified'],
      [{ name: 'No token', url: 'http://10.0.0.2:8185' }, 'No token', 'http://10.0.0.2:8185', '', 'unauthenticated'],
      [{ name: 'Blank token', url: 'http://h', authToken: '   ' }, 'Blank token', 'http://h', '', 'unauthenticated'],
    ];
    for (const [input, name, url, authToken, status] of cases) {
      startClient();
      const node = addRemoteNode(input);
      assert.deepEqual(
        { name: node.name, url: node.url, authToken: node.authToken, status: node.status, isDefault: node.isDefault, latency: node.latency, verifiedAt: node.verifiedAt },
        { name, url, authToken, status, isDefault: false, latency: '--', verifiedAt: null },
        JSON.stringify(input),
      );
    }
  });

  test('gives a time-based id, appends to a fresh read and stores no token', () => {
    const storage = startClient({ tavix_remote_nodes: JSON.stringify([DEFAULT_STORED, storedNode('a')]) });
    State.remoteNodes[1].status = 'online'; // a live result that a fresh read does not keep
    const before = Date.now();
    const node = addRemoteNode({ name: 'New', url: 'https://new.example', authToken: 'secret-new' });
    const match = /^node-([0-9a-z]+)-[0-9a-z]{5}$/.exec(node.id);
    assert.ok(match, node.id);
    const created = parseInt(match[1], 36);
    assert.ok(created >= before && created <= Date.now(), 'creation time in base 36');
    assert.deepEqual(State.remoteNodes.map((n) => [n.id, n.status]), [[DEFAULT_ID, 'unverified'], ['a', 'unverified'], [node.id, 'unverified']]);
    assert.equal(nodeSecrets.get(node.id), 'secret-new');
    assert.doesNotMatch(storage.getItem('tavix_remote_nodes'), /secret-new/);
    assert.notEqual(addRemoteNode({ url: 'https://other' }).id, node.id);
  });
});

describe('removeRemoteNode', () => {
  const list = JSON.stringify([DEFAULT_STORED, storedNode('a'), storedNode('b')]);

  test('refuses the default node and leaves the list as it was', () => {
    const storage = startClient({ tavix_remote_nodes: list });
    assert.throws(() => removeRemoteNode(DEFAULT_ID), { message: 'Default system node cannot be deleted' });
    assert.equal(storage.getItem('tavix_remote_nodes'), list);
  });

  test('returns false for an id not in the list', () => {
    const storage = startClient({ tavix_remote_nodes: list });
    assert.equal(removeRemoteNode('node-missing'), false);
    assert.equal(storage.getItem('tavix_remote_nodes'), list);
  });

  test('removing the active node activates the default node, whose token comes into force', () => {
    const storage = startClient({ tavix_remote_nodes: list, tavix_active_node_id: 'b' });
    nodeSecrets.set('b', 'token-b');
    nodeSecrets.set(DEFAULT_ID, 'token-default');
    State.remoteNodes = getRemoteNodes();
    State.authToken = 'local-token';
    assert.equal(setActiveRemoteNode('b'), true);
    assert.equal(getActiveRemoteNode().authToken, 'token-b');

    assert.equal(removeRemoteNode('b'), true);
    assert.deepEqual(storedList(storage).map((n) => n.id), [DEFAULT_ID, 'a']);
    assert.equal(State.activeRemoteNodeId, DEFAULT_ID);
    assert.equal(storage.getItem('tavix_active_node_id'), DEFAULT_ID);
    assert.equal(getActiveRemoteNode().authToken, 'token-default');
    assert.equal(State.authToken, 'local-token', "the local gateway's token is not a remote node's");
    assert.equal(nodeSecrets.get('b'), 'token-b', 'tokens of deleted nodes stay in memory');
  });

  test('removing another node keeps the active choice and its token', () => {
    startClient({ tavix_remote_nodes: list, tavix_active_node_id: 'b' });
    setStorageToken('b', 'token-b');
    setActiveRemoteNode('b');
    assert.equal(removeRemoteNode('a'), true);
    assert.equal(State.activeRemoteNodeId, 'b');
    assert.equal(getActiveRemoteNode().authToken, 'token-b');
  });

  // Regression: with a hand-edited list lacking the default node, removing the
  // last node left its token in force for the fallback default node.
  test('removing the last node of a list without the default node falls back to the default node', () => {
    const storage = startClient({ tavix_remote_nodes: JSON.stringify([storedNode('only')]), tavix_active_node_id: 'only' });
    setStorageToken('only', 'token-only');
    setActiveRemoteNode('only');
    assert.equal(removeRemoteNode('only'), true);
    assert.deepEqual(storedList(storage).map((n) => n.id), [DEFAULT_ID]);
    assert.equal(getActiveRemoteNode().id, DEFAULT_ID);
    assert.equal(getActiveRemoteNode().authToken, '');
  });

  function setStorageToken(id, token) {
    const nodes = getRemoteNodes();
    nodes.find((n) => n.id === id).authToken = token;
    saveRemoteNodes(nodes);
  }
});

describe('activation', () => {
  test('an unknown id changes nothing', () => {
    const storage = startClient({ tavix_remote_nodes: JSON.stringify([DEFAULT_STORED, storedNode('a')]) });
    State.authToken = 'kept';
    const events = recordEvents('active_node_changed');
    const before = storage.entries();
    assert.equal(setActiveRemoteNode('node-missing'), false);
    assert.equal(State.activeRemoteNodeId, DEFAULT_ID);
    assert.equal(State.authToken, 'kept');
    assert.deepEqual(storage.entries(), before);
    assert.deepEqual(events, []);
  });

  // Regression: activation copied the node's token into State.authToken, the
  // local gateway's token, which local mode then sent to the local address.
  test("activating a node brings its address and token into force, stores the choice and leaves the local gateway's token", () => {
    const storage = startClient({ tavix_remote_nodes: JSON.stringify([DEFAULT_STORED, storedNode('a'), storedNode('b')]) });
    nodeSecrets.set('a', 'token-a');
    State.remoteNodes = getRemoteNodes();
    State.runtimeMode = 'hybrid';
    const events = recordEvents('active_node_changed');

    assert.equal(setActiveRemoteNode('a'), true);
    assert.deepEqual([State.activeRemoteNodeId, State.gatewayUrl, getActiveRemoteNode().authToken], ['a', 'https://a.example', 'token-a']);
    assert.equal(State.authToken, '');
    assert.equal(storage.getItem('tavix_active_node_id'), 'a');
    assert.equal(storage.getItem('tavix_gateway'), 'https://a.example');
    assert.equal(events.length, 1);
    assert.equal(events[0].id, 'a');
    assert.equal(State.runtimeMode, 'hybrid', 'the mode does not change');

    assert.equal(setActiveRemoteNode('b'), true);
    assert.equal(getActiveRemoteNode().authToken, '', 'a node without a token leaves none in force');
    assert.equal(State.authToken, '');
    assert.equal(storage.getItem('tavix_auth_token'), null);
  });

  test('the active node falls back to the stored choice, then to the first node', () => {
    startClient({ tavix_remote_nodes: JSON.stringify([DEFAULT_STORED, storedNode('a')]), tavix_active_node_id: 'a' });
    State.activeRemoteNodeId = '';
    assert.equal(getActiveRemoteNode().id, 'a');
    State.activeRemoteNodeId = 'node-deleted';
    assert.equal(getActiveRemoteNode().id, DEFAULT_ID);
    State.remoteNodes = [];
    assert.equal(getActiveRemoteNode().id, DEFAULT_ID);
  });
});

describe('verifyRemoteNodeAuth without a request', () => {
  test('an unknown id fails with "Node not found"', async () => {
    startClient();
    await assert.rejects(verifyRemoteNodeAuth('node-missing'), { message: 'Node not found' });
  });

  test('a token of blanks sends nothing and records "unauthenticated"', async () => {
    const gateway = await startFakeGateway();
    try {
      const storage = startClient({ tavix_remote_nodes: JSON.stringify([DEFAULT_STORED, storedNode('a', { url: gateway.url, latency: '40ms' })]) });
      nodeSecrets.set('a', '   ');
      const before = Date.now();
      const result = await verifyRemoteNodeAuth('a');
      assert.deepEqual(result, { ok: false, error: 'Auth Token is empty' });
      assert.equal(gateway.requests.length, 0);
      const [stored] = storedList(storage).filter((n) => n.id === 'a');
      assert.equal(stored.status, 'unauthenticated');
      assert.equal(stored.latency, '40ms', 'the latency is left as it was');
      assert.ok(stored.verifiedAt >= before);
      assert.equal(State.remoteNodes[1].status, 'unauthenticated');
    } finally {
      await gateway.close();
    }
  });
});

test('travelsUnencrypted: plain http to a host other than this machine', () => {
  const cases = [
    // [address, token in clear text on the network]
    ['http://gateway.lan:8185', true],
    ['http://192.168.1.20', true],
    ['HTTP://Gateway.Example', true], // the scheme and host in any case
    ['http://127.0.0.1:8185', false], // loopback stays on this machine
    ['http://127.8.9.10', false],
    ['http://localhost:8185', false],
    ['http://node.localhost', false],
    ['http://[::1]:8185', false],
    ['http://127.0.0.1.evil.example', true], // only the real loopback block
    ['https://gateway.example', false],
    ['not an address', false],
  ];
  for (const [url, expected] of cases) assert.equal(travelsUnencrypted(url), expected, url);
});

test("outOfWindowReach: only in the desktop window, for what its content policy does not admit", (t) => {
  const cases = [
    // [address, out of reach in the window]
    ['https://node.far.example', true],
    ['http://127.0.0.1:9999', true], // another port is another origin
    ['http://127.0.0.1:8185', false], // the local gateway
    [`${HOSTED_ORIGINS.gateway}/tavix`, false], // a hosted origin, under any path
    [HOSTED_ORIGINS.webApp, false],
    ['', true], // no address can be reached
  ];
  for (const [url] of cases) assert.equal(outOfWindowReach(url), false, `no bridge, no window: ${url}`);
  globalThis.tavixHost = { invoke: () => Promise.resolve(null) };
  t.after(() => delete globalThis.tavixHost);
  for (const [url, expected] of cases) assert.equal(outOfWindowReach(url), expected, url);
});

test('isLocalNodeOffline only in local mode with the node offline', () => {
  const cases = [
    ['local', 'offline', true],
    ['local', 'checking', false],
    ['local', 'online', false],
    ['remote', 'offline', false],
    ['hybrid', 'offline', false],
    ['LOCAL', 'offline', false], // an unknown stored mode acts as non-local
  ];
  for (const [mode, status, expected] of cases) {
    State.runtimeMode = mode;
    State.localNodeStatus = status;
    assert.equal(isLocalNodeOffline(), expected, `${mode}/${status}`);
  }
});

test('shortenDid keeps 24 characters whole and cuts longer ones to 14 + "..." + 6', () => {
  const cases = [
    ['', ''],
    ['did:tavix:abcdefghijklmn', 'did:tavix:abcdefghijklmn'], // 24
    ['did:tavix:abcdefghijklmno', 'did:tavix:abcd...jklmno'], // 25
    ['did:tavix:0123456789abcdef0123456789', 'did:tavix:0123...456789'],
  ];
  for (const [did, shown] of cases) assert.equal(shortenDid(did), shown, did);
});

describe('indicator texts', () => {
  test('node badge by mode, local status and the active node', () => {
    startClient({ tavix_remote_nodes: JSON.stringify([DEFAULT_STORED, storedNode('a', { name: '<b>Edge</b>' })]), tavix_active_node_id: 'a' });
    const cases = [
      // [mode, local status, active node status, language, text, dot]
      ['local', 'online', 'unverified', 'en', 'Local Node: Online (8185)', 'var(--accent-green)'],
      ['local', 'checking', 'online', 'zh', '本地节点: 检测中...', 'var(--accent-amber)'],
      ['local', 'offline', 'online', 'en', 'Local Node: Offline (Not Running)', 'var(--accent-red)'],
      ['local', 'offline', 'online', 'zh', '本地节点: 离线 (未启动)', 'var(--accent-red)'],
      ['remote', 'offline', 'online', 'en', 'Remote: <b>Edge</b> (87ms)', 'var(--accent-green)'],
      ['hybrid', 'offline', 'online', 'zh', '远程网关: <b>Edge</b> (87ms)', 'var(--accent-green)'],
      ['remote', 'online', 'unauthenticated', 'en', 'Remote: Auth Required', 'var(--accent-amber)'],
      ['remote', 'online', 'unauthenticated', 'zh', '远程网关: 待鉴权凭证', 'var(--accent-amber)'],
      ['remote', 'online', 'auth_failed', 'en', 'Remote: Disconnected', 'var(--accent-red)'],
      ['orbital', 'online', 'unverified', 'zh', '远程网关: 无法连接', 'var(--accent-red)'],
    ];
    for (const [mode, local, remote, language, text, color] of cases) {
      Object.assign(State, { runtimeMode: mode, localNodeStatus: local, language });
      Object.assign(State.remoteNodes[1], { status: remote, latency: '87ms' });
      assert.deepEqual(nodeBadge(), { text, color }, `${mode}/${local}/${remote}/${language}`);
    }
  });

  test('DID pill by mode and status', () => {
    startClient({ tavix_remote_nodes: JSON.stringify([DEFAULT_STORED, storedNode('a', { name: '' })]), tavix_active_node_id: 'a' });
    const longDid = 'did:tavix:0123456789abcdef0123456789';
    const cases = [
      // [mode, status, details, userDid, language, text, colour]
      ['local', 'offline', null, '', 'en', 'Local: Offline (No Node)', 'var(--accent-red)'],
      ['local', 'offline', null, longDid, 'zh', '本地节点离线 (无可用身份)', 'var(--accent-red)'],
      ['local', 'online', { identity: longDid }, 'did:tavix:user', 'en', 'did:tavix:0123...456789', 'var(--accent-green)'],
      ['local', 'online', {}, 'did:tavix:user', 'en', 'did:tavix:user', 'var(--accent-green)'],
      ['local', 'online', {}, '', 'en', 'did:tavix:local:node0', 'var(--accent-green)'],
      ['local', 'checking', null, '', 'en', 'did:tavix:a', 'var(--accent-cyan)'], // probe running: remote form, id for an empty name
      ['remote', 'offline', null, 'did:tavix:user', 'en', 'did:tavix:user', 'var(--accent-cyan)'],
    ];
    for (const [mode, status, details, userDid, language, text, color] of cases) {
      Object.assign(State, { runtimeMode: mode, localNodeStatus: status, localNodeDetails: details, userDid, language });
      const pill = didPill();
      assert.deepEqual([pill.text, pill.color], [text, color], `${mode}/${status}/${language}`);
    }
  });
});
