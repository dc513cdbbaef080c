// A remote node that the desktop window's content policy cannot reach, in the
// real host window: the node is added, its check ends offline with WebKit's own
// error text, and a line says why (the window reaches only the local gateway and
// the hosted origins; the browser version reaches any node).
import assert from 'node:assert/strict';
import { after, before, test } from 'node:test';
import { startFakeGateway } from '../support/fake-gateway.mjs';
import { openHostWindow, reopenRemoteSettings } from '../support/host-window.mjs';

const WHY = 'The desktop window reaches only the local gateway and the hosted origins; the browser version (make serve) reaches any node.';
const TOKEN = 'window-remote-token';

let win;
let remote;

before(async () => {
  remote = await startFakeGateway();
  remote.script({ tokens: { valid: [TOKEN] } });
  win = await openHostWindow();
  await reopenRemoteSettings(win, '#add-node-btn');
});

after(async () => {
  await win?.close();
  await remote?.close();
});

// Regression: the check ended "offline" with only the engine's "Load failed",
// which says nothing of the window's content policy.
test('a node out of the window\'s reach is added; its check ends offline with the engine\'s text and a line saying why', async () => {
  await win.execute(`document.getElementById('new-node-name').value = 'far node';
    document.getElementById('new-node-url').value = arguments[0];
    document.getElementById('new-node-token').value = arguments[1];
    document.getElementById('add-node-btn').click();`, [remote.url, TOKEN]);
  await win.waitFor('return window.__notices.length >= 2', { timeout: 20000 });
  const [added, outcome] = await win.execute('return window.__notices');
  assert.deepEqual(added, { type: 'info', text: 'Custom remote node added, testing authentication...' });
  // WebKit's text for a request it did not send, then the reason.
  assert.deepEqual(outcome, { type: 'error', text: `Node added but auth failed: Load failed\n${WHY}` });
  assert.equal(remote.requests.length, 0, 'the content policy kept the request from leaving the page');

  const row = await win.waitFor(`const row = [...document.querySelectorAll('.remote-node-row')]
      .find((candidate) => candidate.querySelector('.remote-node-url').textContent === arguments[0]);
    return row && {
      name: row.querySelector('.remote-node-name').textContent,
      status: row.querySelector('.remote-node-status').textContent,
      why: row.querySelector('.remote-node-reach')?.textContent ?? null,
    };`, { args: [remote.url] });
  assert.deepEqual(row, { name: 'far node', status: '● Disconnected', why: WHY });
});
