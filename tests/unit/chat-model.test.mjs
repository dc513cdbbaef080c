// The messenger's model: loading from storage, the operations and the stored
// form; and the sign-in passphrase's verifier.
import assert from 'node:assert/strict';
import { describe, test } from 'node:test';
import { FailingStorage, MemoryStorage } from '../support/memory-storage.mjs';
import { State, useStorage } from '../../ui/src/core.js';
import {
  ChatModel,
  formatTime,
  HANDSHAKE_TEXT,
  MESSAGES_KEY,
  seedConversations,
} from '../../ui/src/modules/chat-model.js';
import {
  checkPassphrase,
  keepVerifier,
  PassphraseRefused,
  PBKDF2_ITERATIONS,
  VERIFIER_KEY,
} from '../../ui/src/modules/chat-passphrase.js';

const SEED = Object.fromEntries(seedConversations());

/** A model loaded from `entries`, with its storage and a fixed clock. */
function load(entries = {}, now = new Date(2024, 4, 17, 9, 5, 0)) {
  const storage = new MemoryStorage(entries);
  useStorage(storage);
  return { model: new ChatModel({ now: () => now }), storage, now };
}

const conversations = (model) => Object.fromEntries(model.messagesStore);

describe('loading', () => {
  test('empty storage: classic layout, locked, genesis-node shown, the seed conversations', () => {
    const { model, storage } = load();
    assert.equal(model.chatUiMode, 'classic');
    assert.equal(model.isMinimalist, false);
    assert.equal(model.isChatLoggedIn, false);
    assert.equal(model.activeContact, 'genesis-node');
    assert.equal(model.isVoiceRecording, false);
    assert.deepEqual(conversations(model), SEED);
    assert.equal(model.readConversation('genesis-node').length, 3);
    assert.equal(model.readConversation('genesis-node')[2].time, '10:03');
    assert.deepEqual(storage.entries(), {}, 'the seed is not written at load');
  });

  test('layout and session from their stored texts', () => {
    const cases = [
      // [stored entries, minimalist shown, session open]
      [{ brisle_ui_mode: 'minimalist', brisle_logged_in: 'true' }, true, true],
      [{ brisle_ui_mode: 'classic', brisle_logged_in: 'false' }, false, false],
      [{ brisle_ui_mode: 'Minimalist', brisle_logged_in: 'TRUE' }, false, false], // exact texts only
      [{ brisle_ui_mode: '<b>x</b>', brisle_logged_in: 'yes' }, false, false], // foreign values
      [{ brisle_ui_mode: '' }, false, false],
    ];
    for (const [entries, minimalist, open] of cases) {
      const { model } = load(entries);
      assert.equal(model.isMinimalist, minimalist, JSON.stringify(entries));
      assert.equal(model.isChatLoggedIn, open, JSON.stringify(entries));
    }
  });

  test('conversations from each kind of stored value', () => {
    const own = { id: 7, sender: 'me', text: 'hi', time: '08:00' };
    const cases = [
      // [name, stored text (undefined: no key), expected conversations]
      ['no key', undefined, SEED],
      ['empty text', '', SEED],
      ['not JSON', '{"genesis-node": [', SEED],
      ['an array', '[{"id":1}]', SEED],
      ['null', 'null', SEED],
      ['a number', '42', SEED],
      ['a string', '"genesis-node"', SEED],
      ['an empty object', '{}', {}],
      ['an object of conversations', JSON.stringify({ abc: [own] }), { abc: [own] }],
      [
        // members that are not lists and records that cannot be shown are left out
        'an object with foreign members',
        JSON.stringify({
          'genesis-node': [own, 42, null, ['x'], { sender: 'me', text: 5 }, { sender: 'me', text: 'no time', extra: true }],
          settings: 'dark',
          count: 3,
          empty: [],
        }),
        { 'genesis-node': [own, { id: undefined, sender: 'me', text: 'no time', time: '' }], empty: [] },
      ],
    ];
    for (const [name, text, expected] of cases) {
      const { model } = load(text === undefined ? {} : { brisle_msgs: text });
      assert.deepEqual(conversations(model), expected, name);
    }
  });

  test('an id such as "__proto__" is an ordinary conversation and is stored back as one', () => {
    const { model, storage } = load({ brisle_msgs: '{"__proto__": [{"id":1,"sender":"__proto__","text":"x","time":"01:00"}]}' });
    assert.deepEqual(model.readConversation('__proto__').map((record) => record.text), ['x']);
    assert.deepEqual(model.readConversation('constructor'), [], 'nothing inherited is a conversation');
    model.selectConversation('__proto__');
    model.appendMessage('y');
    const stored = JSON.parse(storage.getItem(MESSAGES_KEY));
    assert.ok(Object.hasOwn(stored, '__proto__'));
    assert.equal(Object.getPrototypeOf(stored), Object.prototype);
    assert.deepEqual(stored.__proto__.map((record) => record.text), ['x', 'y']);
  });

  test('unavailable storage: the defaults, and the model works in memory', () => {
    useStorage(new FailingStorage());
    const model = new ChatModel();
    assert.equal(model.isChatLoggedIn, false);
    assert.deepEqual(conversations(model), SEED);
    model.openSession();
    assert.ok(model.appendMessage('kept in memory'));
    assert.equal(model.readConversation('genesis-node').at(-1).text, 'kept in memory');
    assert.equal(model.isChatLoggedIn, true);
  });
});

describe('operations', () => {
  test('the time of a sent message is local HH:MM', () => {
    const cases = [
      [new Date(2024, 4, 17, 9, 5, 59), '09:05'],
      [new Date(2024, 4, 17, 21, 40, 0), '21:40'],
      [new Date(2024, 4, 17, 0, 0, 0), '00:00'],
      [new Date(2024, 4, 17, 23, 59, 0), '23:59'],
    ];
    for (const [date, expected] of cases) {
      assert.equal(formatTime(date), expected);
      const { model } = load({}, date);
      model.appendMessage('x');
      assert.equal(model.readConversation('genesis-node').at(-1).time, expected);
    }
  });

  test('a text of blanks changes nothing and writes nothing', () => {
    for (const text of ['', '   ', '\t\n ']) {
      const { model, storage } = load();
      assert.equal(model.appendMessage(text), false);
      assert.deepEqual(conversations(model), SEED);
      assert.deepEqual(storage.entries(), {});
    }
  });

  test('append trims the text and stores the whole map in its stored form', () => {
    const { model, storage, now } = load();
    assert.equal(model.appendMessage('  <b>hello</b>  '), true);
    const record = { id: now.getTime(), sender: 'me', text: '<b>hello</b>', time: '09:05' };
    assert.deepEqual(model.readConversation('genesis-node').at(-1), record);
    // One object of contact ids; records with their four fields in order; the seed with it.
    const expected = { ...SEED, 'genesis-node': [...SEED['genesis-node'], record] };
    assert.equal(storage.getItem(MESSAGES_KEY), JSON.stringify(expected));
    assert.match(storage.getItem(MESSAGES_KEY), /\{"id":\d+,"sender":"me","text":"<b>hello<\/b>","time":"09:05"\}\]/);
  });

  test('append to a conversation the map does not hold starts its list', () => {
    const { model, storage } = load({ brisle_msgs: '{}' });
    model.selectConversation('community-bot');
    model.appendMessage('first');
    assert.deepEqual(Object.keys(JSON.parse(storage.getItem(MESSAGES_KEY))), ['community-bot']);
  });

  test('open conversation: a new id starts with the handshake; an existing one keeps its messages', () => {
    const { model, storage, now } = load();
    model.openConversation('abc');
    assert.equal(model.activeContact, 'abc');
    assert.deepEqual(model.readConversation('abc'), [{ id: now.getTime(), sender: 'abc', text: HANDSHAKE_TEXT, time: '刚刚' }]);
    assert.deepEqual(model.extraConversations(), ['abc']);
    assert.deepEqual(storage.entries(), {}, 'nothing stored until a message is sent');

    model.appendMessage('to abc');
    model.openConversation('genesis-node'); // a fixed contact
    assert.equal(model.activeContact, 'genesis-node');
    assert.deepEqual(model.readConversation('genesis-node'), SEED['genesis-node']);
    model.openConversation('abc'); // an earlier recipient
    assert.deepEqual(model.readConversation('abc').map((record) => record.text), [HANDSHAKE_TEXT, 'to abc']);
    assert.deepEqual(model.extraConversations(), ['abc']);
  });

  test('layout, session and recording', () => {
    const { model, storage } = load();
    model.setLayout('minimalist');
    model.openSession();
    model.toggleRecording();
    assert.deepEqual(storage.entries(), { brisle_ui_mode: 'minimalist', brisle_logged_in: 'true' });
    assert.equal(model.isVoiceRecording, true);
    model.lockSession();
    model.toggleRecording();
    assert.deepEqual(storage.entries(), { brisle_ui_mode: 'minimalist', brisle_logged_in: 'false' });
    assert.equal(model.isVoiceRecording, false);
    assert.deepEqual(conversations(model), SEED, 'locking keeps the conversations');
    // What was stored comes back after a reload; the conversation shown does not.
    model.selectConversation('community-bot');
    const reloaded = new ChatModel();
    assert.equal(reloaded.isMinimalist, true);
    assert.equal(reloaded.activeContact, 'genesis-node');
  });
});

describe('passphrase verifier', () => {
  /** The reason of a refusal, or "accepted". */
  async function outcome(passphrase) {
    try {
      await checkPassphrase(passphrase);
      return 'accepted';
    } catch (error) {
      assert.ok(error instanceof PassphraseRefused, String(error));
      return error.reason;
    }
  }

  test('the first passphrase yields a salted PBKDF2 verifier; later ones must match it', async () => {
    const storage = new MemoryStorage();
    useStorage(storage);
    const passphrase = 'correct horse battery staple';
    const { newVerifier } = await checkPassphrase(passphrase);
    const record = JSON.parse(newVerifier);
    assert.deepEqual(Object.keys(record), ['algorithm', 'iterations', 'salt', 'hash']);
    assert.equal(record.algorithm, 'PBKDF2-SHA-256');
    assert.ok(record.iterations >= 600000 && record.iterations === PBKDF2_ITERATIONS);
    assert.equal(Buffer.from(record.salt, 'base64').length, 16);
    assert.equal(Buffer.from(record.hash, 'base64').length, 32);
    assert.ok(!newVerifier.includes(passphrase) && !newVerifier.includes(Buffer.from(passphrase).toString('base64')));
    assert.deepEqual(storage.entries(), {}, 'the caller stores it once it opens the session');

    // The salt is random: the same passphrase gives another verifier.
    const again = JSON.parse((await checkPassphrase(passphrase)).newVerifier);
    assert.notEqual(again.salt, record.salt);
    assert.notEqual(again.hash, record.hash);

    keepVerifier(newVerifier);
    assert.deepEqual(storage.entries(), { [VERIFIER_KEY]: newVerifier });
    assert.deepEqual(await checkPassphrase(passphrase), { newVerifier: null });
    assert.equal(await outcome('correct horse battery stapl'), 'wrong');
    assert.deepEqual(storage.entries(), { [VERIFIER_KEY]: newVerifier }, 'a check changes nothing');
  });

  test('an empty or blank passphrase is refused before any derivation, with a message in the language', async () => {
    useStorage(new MemoryStorage());
    for (const passphrase of ['', '   ', undefined]) assert.equal(await outcome(passphrase), 'empty');
    State.language = 'en';
    await assert.rejects(checkPassphrase(''), { message: 'Enter a passphrase.' });
    State.language = 'zh';
    await assert.rejects(checkPassphrase(''), { message: '请输入口令。' });
  });

  test('a stored record that cannot be used refuses every passphrase', async () => {
    const salt = Buffer.alloc(16, 1).toString('base64');
    const hash = Buffer.alloc(32, 2).toString('base64');
    const good = { algorithm: 'PBKDF2-SHA-256', iterations: 600000, salt, hash };
    const cases = [
      // [name, stored text]
      ['not JSON', 'hunter2'],
      ['not an object', '"PBKDF2"'],
      ['another algorithm', JSON.stringify({ ...good, algorithm: 'PBKDF2-SHA-1' })],
      ['too few iterations', JSON.stringify({ ...good, iterations: 1000 })],
      ['iterations as text', JSON.stringify({ ...good, iterations: '600000' })],
      ['iterations that would hang the page', JSON.stringify({ ...good, iterations: 1e12 })],
      ['a short salt', JSON.stringify({ ...good, salt: Buffer.alloc(8).toString('base64') })],
      ['a hash of another length', JSON.stringify({ ...good, hash: Buffer.alloc(16).toString('base64') })],
      ['a hash that is not base64', JSON.stringify({ ...good, hash: '%%%' })],
    ];
    for (const [name, text] of cases) {
      useStorage(new MemoryStorage({ [VERIFIER_KEY]: text }));
      assert.equal(await outcome('anything'), 'damaged', name);
    }
  });
});
