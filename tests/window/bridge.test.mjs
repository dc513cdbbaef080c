// The host bridge in the real host window: each command called through
// `tavixHost.invoke`, its records and its rejection texts, slow calls not holding up
// quick ones, and pages of other origins refused.
import assert from 'node:assert/strict';
import { chmod, mkdtemp, rm, writeFile } from 'node:fs/promises';
import { createServer } from 'node:net';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { after, before, describe, test } from 'node:test';
import client from '../../config/client.json' with { type: 'json' };
import { openHostWindow } from '../support/host-window.mjs';

/**
 * A fake `systemctl`, handed to the automation build through TAVIX_TEST_SYSTEMCTL (the
 * release build reads no such setting): hxp's query takes two seconds; brisle cannot be
 * started; every other unit is inactive.
 */
const FAKE_SYSTEMCTL = `#!/bin/sh
case "$1 $2" in
  "is-active tavix-hxp.service") /bin/sleep 2; echo active ;;
  "is-active "*) echo inactive; exit 3 ;;
  "start tavix-brisle.service") echo "Failed to start tavix-brisle.service: Access denied" >&2; exit 4 ;;
esac
`;

const ARCH_WORDS = { x64: 'x86_64', arm64: 'aarch64' };

/** Calls `tavixHost.invoke` in the page and reports how the promise settled. */
function invoke(win, command, args) {
  return win.executeAsync(
    `const [command, args, done] = arguments;
     const started = performance.now();
     tavixHost.invoke(command, args).then(
       (value) => done({ ok: true, value, keys: Object.keys(value), ms: performance.now() - started }),
       (error) => done({ ok: false, type: typeof error, error, ms: performance.now() - started }));`,
    [command, args],
  );
}

describe('host bridge in the host window', () => {
  let win;
  let fakeDir;
  let listener;

  before(async () => {
    fakeDir = await mkdtemp(path.join(tmpdir(), 'tavix-systemctl-'));
    await writeFile(path.join(fakeDir, 'systemctl'), FAKE_SYSTEMCTL);
    await chmod(path.join(fakeDir, 'systemctl'), 0o755);
    listener = createServer((socket) => socket.destroy());
    await new Promise((resolve) => listener.listen(0, '127.0.0.1', resolve));
    win = await openHostWindow({ env: { TAVIX_TEST_SYSTEMCTL: path.join(fakeDir, 'systemctl') } });
  });

  after(async () => {
    await win?.close();
    listener?.close();
    if (fakeDir) await rm(fakeDir, { recursive: true, force: true });
  });

  test('gives the page one global object with invoke', async () => {
    assert.equal(await win.execute('return typeof tavixHost.invoke'), 'function');
    // The page cannot replace it.
    assert.equal(
      await win.execute('try { window.tavixHost = null; } catch {} return typeof window.tavixHost'),
      'object',
    );
  });

  test('get_system_info resolves with the record in member order', async () => {
    const settled = await invoke(win, 'get_system_info', { extra: 1 });
    assert.equal(settled.ok, true, settled.error);
    assert.deepEqual(settled.keys, ['os', 'arch', 'client_version', 'cores', 'native_engine']);
    assert.equal(settled.value.os, 'linux');
    assert.equal(settled.value.arch, ARCH_WORDS[process.arch] ?? settled.value.arch);
    assert.equal(settled.value.client_version, client.version);
    assert.ok(Number.isInteger(settled.value.cores) && settled.value.cores >= 1);
    assert.equal(settled.value.native_engine, 'WebKitGTK');
  });

  test('rejects with plain error texts', async () => {
    const cases = [
      ['Get_System_Info', {}, 'command "Get_System_Info" not found'],
      // A NUL in the name must not cut the text short on its way to the page.
      ['get_system_info\u0000x', {}, 'command "get_system_info\\u0000x" not found'],
      ['send_native_notification', { title: 't' },
        'invalid argument "body" of command "send_native_notification": missing required key "body"'],
      ['send_native_notification', { body: 'b' },
        'invalid argument "title" of command "send_native_notification": missing required key "title"'],
      ['send_native_notification', { title: 't', body: 'b' }, 'Native notification provider is not configured'],
      ['ping_gateway', {}, 'invalid argument "endpoint" of command "ping_gateway": missing required key "endpoint"'],
      ['ping_gateway', { endpoint: 8185 },
        'invalid argument "endpoint" of command "ping_gateway": type must be string, but is number'],
      ['ping_gateway', { endpoint: 'ftp://127.0.0.1/' }, 'HTTP(S) URL without embedded credentials required'],
      ['ping_gateway', { endpoint: 'http://user@127.0.0.1/' }, 'HTTP(S) URL without embedded credentials required'],
      ['ping_gateway', { endpoint: 'no url' }, 'Invalid gateway URL'],
      ['manage_component', { name: 'HXP', action: 'status' }, 'Unknown component'],
      ['manage_component', { name: 'hxp', action: 'restart' }, 'Invalid action'],
      ['manage_component', { name: 'brisle', action: 'start' },
        'Service operation rejected; verify installed unit and local privileges'],
    ];
    for (const [command, args, text] of cases) {
      const settled = await invoke(win, command, args);
      assert.equal(settled.ok, false, `${command} ${JSON.stringify(args)} resolved`);
      assert.equal(settled.type, 'string', `${command}: the rejection is a plain text`);
      assert.equal(settled.error, text, `${command} ${JSON.stringify(args)}`);
    }
  });

  test('ping_gateway reaches a loopback listener and echoes the endpoint', async () => {
    const endpoint = `HTTP://127.0.0.1:${listener.address().port}/status`;
    const settled = await invoke(win, 'ping_gateway', { endpoint });
    assert.equal(settled.ok, true, settled.error);
    assert.deepEqual(settled.keys, ['endpoint', 'latency_ms', 'reachable']);
    assert.equal(settled.value.endpoint, endpoint);
    assert.equal(settled.value.reachable, true);
    assert.ok(Number.isInteger(settled.value.latency_ms));
  });

  test('manage_component resolves with the unit state in member order', async () => {
    const settled = await invoke(win, 'manage_component', { name: 'nrs', action: 'status' });
    assert.equal(settled.ok, true, settled.error);
    assert.deepEqual(settled.keys, ['name', 'status', 'port', 'message']);
    assert.deepEqual(settled.value, {
      name: 'nrs', status: 'inactive', port: 8185, message: 'Observed systemd unit tavix-gateway.service',
    });
  });

  test('a slow manage_component does not delay a get_system_info sent after it', async () => {
    const order = await win.executeAsync(`
      const done = arguments[0];
      const settled = [];
      const started = performance.now();
      const slow = tavixHost.invoke('manage_component', { name: 'hxp', action: 'status' })
        .then((v) => settled.push({ call: 'manage_component', status: v.status, ms: performance.now() - started }));
      const quick = tavixHost.invoke('get_system_info', {})
        .then(() => settled.push({ call: 'get_system_info', ms: performance.now() - started }));
      Promise.all([slow, quick]).then(() => done(settled), (e) => done(String(e)));`);
    assert.ok(Array.isArray(order), order);
    assert.deepEqual(order.map((s) => s.call), ['get_system_info', 'manage_component']);
    assert.ok(order[0].ms < 1000, `get_system_info took ${order[0].ms} ms`);
    assert.ok(order[1].ms >= 1900, `the slow call really was slow: ${order[1].ms} ms`);
    assert.equal(order[1].status, 'active');
  });

  test('a page of another origin gets no bridge and its messages are refused', async () => {
    await win.navigate('about:blank');
    await win.waitFor('return location.href === "about:blank"');
    assert.equal(await win.execute('return typeof window.tavixHost'), 'undefined');
    const refused = await win.executeAsync(`
      const done = arguments[0];
      window.webkit.messageHandlers.tavix
        .postMessage(JSON.stringify({ command: 'get_system_info', args: {} }))
        .then((v) => done('resolved: ' + v), (e) => done('rejected: ' + e.message));`);
    assert.equal(refused, "rejected: The host bridge serves only the application's own pages");
  });
});
