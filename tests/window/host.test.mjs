// The real host window: the page served from the embedded catalogue under its
// content policy, local storage that outlives a restart, the window's size limits,
// and how the release executable ends.
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import { readFile } from 'node:fs/promises';
import { createServer } from 'node:http';
import path from 'node:path';
import { after, before, describe, test } from 'node:test';
import client from '../../config/client.json' with { type: 'json' };
import { APP_ORIGIN, buildDir, makeUserDirs, openHostWindow } from '../support/host-window.mjs';
import { descendants } from '../support/processes.mjs';

const WINDOW_TITLE = 'Tavix 统一图形客户端';

/** A loopback HTTP server answering every request with CORS allowed; `null` when the port is taken. */
async function listen(port) {
  const server = createServer((request, response) => {
    response.writeHead(200, { 'Access-Control-Allow-Origin': '*', 'Content-Type': 'text/plain' });
    response.end('reached');
  });
  const listening = await new Promise((resolve) => {
    server.once('error', () => resolve(false));
    server.listen(port, '127.0.0.1', () => resolve(true));
  });
  return listening ? server : null;
}

/** Runs a fetch in the page and reports its outcome as text. */
function fetchFromPage(win, url) {
  return win.executeAsync(
    `const [url, done] = arguments;
     fetch(url).then((r) => r.text()).then((text) => done('ok:' + text), (e) => done('failed:' + e.name));`,
    [url],
  );
}

describe('page in the host window', () => {
  let win;
  before(async () => { win = await openHostWindow(); });
  after(async () => { await win?.close(); });

  test('is served from the app origin with the window title', async () => {
    assert.equal(await win.execute('return location.origin'), 'tavix://app');
    assert.match(await win.execute('return document.title'), /Tavix/);
  });

  test('runs its hashed inline script: an early script error shows the load-error panel', async () => {
    const panel = await win.execute(`
      const container = document.getElementById('content-container');
      const placeholder = document.createElement('div');
      placeholder.id = 'app-loading-placeholder';
      container.replaceChildren(placeholder);
      window.dispatchEvent(new ErrorEvent('error', { message: 'probe <b>failure</b>' }));
      return container.textContent;`);
    assert.match(panel, /客户端加载异常 \/ Application Load Error/);
    assert.match(panel, /probe <b>failure<\/b>/, 'the message is shown as text');
  });

  test('does not run inline event-handler attributes', async () => {
    const ran = await win.executeAsync(`
      const done = arguments[0];
      window.__inlineHandlerRan = false;
      const holder = document.createElement('div');
      holder.innerHTML = '<button id="inline-probe" onclick="window.__inlineHandlerRan = true">x</button>';
      document.body.append(holder);
      document.getElementById('inline-probe').click();
      setTimeout(() => { holder.remove(); done(window.__inlineHandlerRan); }, 100);`);
    assert.equal(ran, false);
  });

  test('reaches the local gateway address but no origin outside connect-src', async () => {
    const outside = await listen(0);
    try {
      const outsideUrl = `http://127.0.0.1:${outside.address().port}/`;
      assert.equal(await fetchFromPage(win, outsideUrl), 'failed:TypeError');
    } finally {
      outside.close();
    }
    const localGateway = await listen(Number(new URL(client.localGateway).port));
    if (!localGateway) return; // a real gateway holds the port; the refusal above is what matters
    try {
      assert.equal(await fetchFromPage(win, `${client.localGateway}/api/gateway/status`), 'ok:reached');
    } finally {
      localGateway.close();
    }
  });

  // Regression: only .html entries carried the policy, so an image opened as a document
  // ran any script put into it.
  test('sends its content policy with every file, so an SVG opened as a document runs no inline script', async () => {
    const header = await win.executeAsync(`
      const done = arguments[0];
      fetch('/i18n/en.json').then((r) => done(r.headers.get('Content-Security-Policy') ?? ''), (e) => done('failed:' + e));`);
    assert.match(header, /script-src 'self' 'sha256-/);
    try {
      await win.navigate(`${APP_ORIGIN}/icons/icon.svg`);
      await win.waitFor("return document.readyState === 'complete' && document.documentElement.localName === 'svg'");
      const outcome = await win.executeAsync(`
        const done = arguments[0];
        window.__svgScriptRan = false;
        document.addEventListener('securitypolicyviolation', (event) => done('refused:' + event.effectiveDirective));
        const script = document.createElementNS('http://www.w3.org/2000/svg', 'script');
        script.textContent = 'window.__svgScriptRan = true;';
        document.documentElement.append(script);
        if (window.__svgScriptRan) done('ran');`);
      assert.match(outcome, /^refused:script-src/);
    } finally {
      await win.navigate(`${APP_ORIGIN}/index.html`);
      await win.waitFor("return document.readyState === 'complete' && !!document.getElementById('content-container')");
    }
  });

  test('runs in a web process that collects its script garbage every 2 MiB', async () => {
    // Set by the host in the environment the web process inherits; it keeps a transfer's
    // dead strings from piling up to the engine's default 32 MiB.
    const web = (await descendants(win.driver.pid)).filter(({ program }) => program === 'WebKitWebProcess');
    assert.ok(web.length > 0, 'the window has a web process');
    for (const { pid } of web) {
      const environment = (await readFile(`/proc/${pid}/environ`, 'utf8')).split('\0');
      assert.ok(environment.includes('JSC_largeHeapSize=2097152'), `web process ${pid}: ${environment.filter((entry) => entry.startsWith('JSC_'))}`);
    }
  });

  test('opens at 1240 × 820 and cannot be made smaller than 360 × 520', async () => {
    const rect = await win.windowRect();
    assert.deepEqual([rect.width, rect.height], [1240, 820]);
    await win.setWindowRect({ width: 100, height: 100 });
    const shrunk = await win.windowRect();
    assert.ok(shrunk.width >= 360 && shrunk.height >= 520, `shrunk to ${shrunk.width} × ${shrunk.height}`);
    await win.setWindowRect({ width: 1240, height: 820 });
  });
});

test('local storage survives a restart with the same data directory', async () => {
  const userDirs = await makeUserDirs();
  try {
    const first = await openHostWindow({ userDirs });
    await first.execute("localStorage.setItem('tavix_window_probe', 'kept')");
    await first.close();
    const second = await openHostWindow({ userDirs });
    try {
      assert.equal(await second.execute("return localStorage.getItem('tavix_window_probe')"), 'kept');
    } finally {
      await second.close();
    }
  } finally {
    await userDirs.dispose();
  }
});

/** Starts an executable in a process group of its own and collects its output. */
function start(file, env, args = []) {
  const child = spawn(file, args, { env, detached: true, stdio: ['ignore', 'pipe', 'pipe'] });
  let stderr = '';
  child.stderr.on('data', (chunk) => { stderr += chunk; });
  const ended = new Promise((resolve) => child.once('exit', (code, signal) => resolve({ code, signal, stderr })));
  return { child, ended };
}

function processGroupAlive(pgid) {
  try {
    process.kill(-pgid, 0);
    return true;
  } catch {
    return false;
  }
}

test('the release host exits 0 when its window is closed, leaving nothing running', async () => {
  const userDirs = await makeUserDirs();
  try {
    const host = start(path.join(buildDir, 'tavix-client'), { ...process.env, ...userDirs.env });
    const closer = start(path.join(buildDir, 'close-window'), process.env, [WINDOW_TITLE]);
    const closed = await closer.ended;
    assert.equal(closed.code, 0, `the window appeared and was asked to close: ${closed.stderr}`);
    const { code, signal, stderr } = await host.ended;
    assert.deepEqual({ code, signal }, { code: 0, signal: null }, stderr);
    // WebKit's helper processes belong to the host's process group; none may linger.
    const deadline = Date.now() + 5000;
    while (processGroupAlive(host.child.pid) && Date.now() < deadline) await new Promise((r) => setTimeout(r, 100));
    assert.equal(processGroupAlive(host.child.pid), false);
  } finally {
    await userDirs.dispose();
  }
});

test('without a display the host fails with status 101 and says why', async () => {
  const env = { ...process.env };
  delete env.DISPLAY;
  delete env.WAYLAND_DISPLAY;
  const { code, stderr } = await start(path.join(buildDir, 'tavix-client'), env).ended;
  assert.equal(code, 101);
  assert.match(stderr, /^error while running tavix client application: /m);
});
