// Storage helpers, the start-up token migration, the initial client state and the event bus.
import assert from 'node:assert/strict';
import { beforeEach, describe, test } from 'node:test';
import { FailingStorage, MemoryStorage } from '../support/memory-storage.mjs';
import {
  createState,
  Events,
  getStorage,
  HOSTED_ORIGINS,
  migrateStoredTokens,
  setStorage,
  State,
  useStorage,
} from '../../ui/src/core.js';

const HTTP_PAGE = { protocol: 'http:', language: '' };

describe('getStorage and setStorage', () => {
  test('reads stored text, or the fallback when nothing usable is stored', () => {
    const cases = [
      // [storage, key, fallback, expected]
      [new MemoryStorage({ tavix_theme: 'light' }), 'tavix_theme', 'dark', 'light'],
      [new MemoryStorage({ tavix_theme: '' }), 'tavix_theme', 'dark', ''], // empty text is a stored value
      [new MemoryStorage(), 'tavix_theme', 'dark', 'dark'],
      [new MemoryStorage(), 'tavix_theme', undefined, ''],
      [new FailingStorage(), 'tavix_theme', 'dark', 'dark'],
      [null, 'tavix_theme', 'dark', 'dark'],
      // the token key never answers from storage, whatever was put there
      [new MemoryStorage({ tavix_auth_token: 'leaked' }), 'tavix_auth_token', 'x', ''],
    ];
    for (const [storage, key, fallback, expected] of cases) {
      useStorage(storage);
      assert.equal(getStorage(key, fallback), expected, `${key} from ${storage?.constructor.name}`);
    }
  });

  test('stores values as text', () => {
    const storage = new MemoryStorage();
    useStorage(storage);
    setStorage('tavix_mode', 'hybrid');
    setStorage('brisle_logged_in', true);
    assert.deepEqual(storage.entries(), { tavix_mode: 'hybrid', brisle_logged_in: 'true' });
  });

  test('the auth-token key goes to State.authToken and never to storage', () => {
    const storage = new MemoryStorage();
    useStorage(storage);
    State.authToken = '';
    setStorage('tavix_auth_token', 'secret-1');
    assert.equal(State.authToken, 'secret-1');
    assert.equal(storage.length, 0);
  });

  test('a failing storage only logs the warning', (t) => {
    const warn = t.mock.method(console, 'warn', () => {});
    for (const storage of [new FailingStorage(), null]) {
      useStorage(storage);
      assert.doesNotThrow(() => setStorage('tavix_theme', 'light'));
    }
    assert.equal(warn.mock.callCount(), 2);
    for (const call of warn.mock.calls) {
      assert.match(call.arguments.map(String).join(' '), /^Failed to set storage for tavix_theme:/);
    }
  });
});

describe('token migration', () => {
  test('removes stored tokens and keeps everything else', () => {
    const cases = [
      {
        name: 'node list with tokens',
        stored: {
          tavix_auth_token: 'old-token',
          tavix_remote_nodes: JSON.stringify([
            { id: 'b', name: 'B', url: 'https://b', authToken: 'tb', isDefault: false, status: 'online', extra: 1 },
            { id: 'a', name: 'A', url: 'https://a', authToken: '', isDefault: true },
          ]),
        },
        expected: {
          tavix_remote_nodes: JSON.stringify([
            { id: 'b', name: 'B', url: 'https://b', isDefault: false, status: 'online', extra: 1 },
            { id: 'a', name: 'A', url: 'https://a', isDefault: true },
          ]),
        },
      },
      { name: 'nothing stored', stored: {}, expected: { tavix_remote_nodes: '[]' } },
      {
        name: 'list that is not JSON stays, token key still removed',
        stored: { tavix_auth_token: 'x', tavix_remote_nodes: '{broken' },
        expected: { tavix_remote_nodes: '{broken' },
      },
      {
        name: 'JSON that is not a list stays',
        stored: { tavix_remote_nodes: '{"id":"a","authToken":"t"}' },
        expected: { tavix_remote_nodes: '{"id":"a","authToken":"t"}' },
      },
      {
        name: 'other keys untouched',
        stored: { tavix_lang: 'en', brisle_msgs: '{}' },
        expected: { tavix_lang: 'en', brisle_msgs: '{}', tavix_remote_nodes: '[]' },
      },
    ];
    for (const { name, stored, expected } of cases) {
      const storage = new MemoryStorage(stored);
      useStorage(storage);
      migrateStoredTokens();
      assert.deepEqual(storage.entries(), expected, name);
    }
  });

  test('an unusable storage ends the step silently', () => {
    for (const storage of [new FailingStorage(), null]) {
      useStorage(storage);
      assert.doesNotThrow(() => migrateStoredTokens());
    }
  });

  test('a storage failing part-way ends the step there: done stays done, nothing is logged or overwritten', (t) => {
    const warn = t.mock.method(console, 'warn', () => {});
    const withTokens = JSON.stringify([{ id: 'a', authToken: 't' }]);
    const cases = [
      {
        name: 'writes refused (a full quota)',
        storage: Object.assign(new MemoryStorage({ tavix_auth_token: 'x', tavix_remote_nodes: withTokens }), {
          setItem() {
            throw new DOMException('The quota has been exceeded.', 'QuotaExceededError');
          },
        }),
        expected: { tavix_remote_nodes: withTokens },
      },
      {
        name: 'reads refused',
        storage: Object.assign(new MemoryStorage({ tavix_auth_token: 'x', tavix_remote_nodes: withTokens }), {
          getItem() {
            throw new DOMException('The operation is insecure.', 'SecurityError');
          },
        }),
        // the unread list is not replaced by an empty one
        expected: { tavix_remote_nodes: withTokens },
      },
    ];
    for (const { name, storage, expected } of cases) {
      useStorage(storage);
      assert.doesNotThrow(() => migrateStoredTokens(), name);
      assert.deepEqual(storage.entries(), expected, name);
    }
    assert.equal(warn.mock.callCount(), 0, 'the step ends silently');
  });
});

describe('initial state', () => {
  test('fields come from storage and the page, with their defaults', () => {
    const cases = [
      // [stored, env, expected subset]
      [{}, HTTP_PAGE, { language: 'zh', theme: 'dark', runtimeMode: 'local', gatewayUrl: HOSTED_ORIGINS.gateway, activeRemoteNodeId: 'node-official-tokyo', userDid: '' }],
      [{}, { protocol: 'https:', language: '' }, { runtimeMode: 'remote' }],
      [{}, { protocol: 'file:', language: '' }, { runtimeMode: 'local' }],
      [{ tavix_mode: 'orbital' }, HTTP_PAGE, { runtimeMode: 'orbital' }], // kept as stored
      [{ tavix_lang: 'EN-gb' }, HTTP_PAGE, { language: 'en' }],
      [{ tavix_lang: 'fr' }, { protocol: 'http:', language: 'en-US' }, { language: 'zh' }],
      [{ tavix_lang: 'de-DE' }, HTTP_PAGE, { language: 'zh' }],
      [{}, { protocol: 'http:', language: 'en-US' }, { language: 'en' }],
      [{ tavix_lang: '' }, { protocol: 'http:', language: 'en' }, { language: 'en' }], // empty stored value: the browser decides
      [{}, { protocol: 'http:', language: 'ja-JP' }, { language: 'zh' }],
      [
        { tavix_theme: 'contrast', tavix_gateway: 'https://gw.example', tavix_active_node_id: 'node-x', tavix_did: 'did:tavix:me' },
        HTTP_PAGE,
        { theme: 'contrast', gatewayUrl: 'https://gw.example', activeRemoteNodeId: 'node-x', userDid: 'did:tavix:me' },
      ],
      // a token left in storage is never read into the state
      [{ tavix_auth_token: 'leaked' }, HTTP_PAGE, { authToken: '' }],
    ];
    for (const [stored, env, expected] of cases) {
      useStorage(new MemoryStorage(stored));
      const state = createState(env);
      for (const [field, value] of Object.entries(expected)) {
        assert.equal(state[field], value, `${field} with ${JSON.stringify(stored)} on ${JSON.stringify(env)}`);
      }
    }
  });

  test('with storage unavailable the state starts from its defaults', () => {
    useStorage(new FailingStorage());
    const state = createState({ protocol: 'https:', language: 'en-GB' });
    assert.equal(state.language, 'en');
    assert.equal(state.theme, 'dark');
    assert.equal(state.runtimeMode, 'remote');
    assert.deepEqual(state.remoteNodes.map((node) => node.id), ['node-official-tokyo']);
    assert.equal(state.localGatewayUrl, 'http://127.0.0.1:8185');
    assert.equal(state.localNodeStatus, 'checking');
    assert.equal(state.localNodeDetails, null);
  });

  test('components are listed in launcher order, all unverified', () => {
    useStorage(new MemoryStorage());
    const { components } = createState(HTTP_PAGE);
    assert.deepEqual(Object.keys(components), ['ostrel', 'kavren8', 'nrs', 'brisle', 'hxp']);
    assert.deepEqual(
      Object.values(components).map(({ port, status }) => [port, status]),
      [[8545, 'unverified'], [8186, 'unverified'], [8184, 'unverified'], [8181, 'unverified'], [9050, 'unverified']],
    );
  });
});

describe('Events', () => {
  beforeEach(() => {
    State.events = Object.create(null);
  });

  test('calls every callback in registration order with the data, twice when registered twice', () => {
    const calls = [];
    const first = (data) => calls.push(['first', data]);
    Events.on('ping', first);
    Events.on('ping', (data) => calls.push(['second', data]));
    Events.on('ping', first);
    Events.on('other', () => calls.push(['other']));
    Events.emit('ping', { n: 1 });
    assert.deepEqual(calls, [['first', { n: 1 }], ['second', { n: 1 }], ['first', { n: 1 }]]);
  });

  test('an event without subscribers does nothing, also for names of object members', () => {
    assert.doesNotThrow(() => Events.emit('nobody_listens', 1));
    assert.doesNotThrow(() => Events.emit('toString'));
    const calls = [];
    Events.on('constructor', () => calls.push('constructor'));
    Events.emit('constructor');
    assert.deepEqual(calls, ['constructor']);
  });

  test('an exception reaches the emitter and stops the later callbacks', () => {
    const calls = [];
    Events.on('boom', () => calls.push('before'));
    Events.on('boom', () => {
      throw new Error('callback failed');
    });
    Events.on('boom', () => calls.push('after'));
    assert.throws(() => Events.emit('boom'), /callback failed/);
    assert.deepEqual(calls, ['before']);
  });

  test('an emit from inside a callback runs to completion first', () => {
    const calls = [];
    Events.on('outer', () => {
      calls.push('outer start');
      Events.emit('inner');
      calls.push('outer end');
    });
    Events.on('inner', () => calls.push('inner'));
    Events.emit('outer');
    assert.deepEqual(calls, ['outer start', 'inner', 'outer end']);
  });

  test('the function returned by on ends that one subscription, once', () => {
    const calls = [];
    const first = (data) => calls.push(['first', data]);
    const offFirst = Events.on('ping', first);
    Events.on('ping', (data) => calls.push(['second', data]));
    Events.on('ping', first);
    offFirst();
    offFirst(); // a second call must not take another subscription
    Events.emit('ping', 1);
    // The later subscription of the same callback stays, in its place.
    assert.deepEqual(calls, [['second', 1], ['first', 1]]);
  });

  test('a subscription made with a signal ends when the signal aborts', () => {
    const calls = [];
    const controller = new AbortController();
    Events.on('ping', () => calls.push('kept'));
    Events.on('ping', () => calls.push('scoped'), { signal: controller.signal });
    Events.emit('ping');
    controller.abort();
    Events.emit('ping');
    assert.deepEqual(calls, ['kept', 'scoped', 'kept']);

    // An aborted signal subscribes nothing; its off function is harmless.
    const off = Events.on('ping', () => calls.push('late'), { signal: controller.signal });
    off();
    Events.emit('ping');
    assert.deepEqual(calls, ['kept', 'scoped', 'kept', 'kept']);
  });

  test('a callback that ends its own subscription during an emit still lets the rest run', () => {
    const calls = [];
    const off = Events.on('ping', () => {
      calls.push('once');
      off();
    });
    Events.on('ping', () => calls.push('always'));
    Events.emit('ping');
    Events.emit('ping');
    assert.deepEqual(calls, ['once', 'always', 'always']);
  });
});
