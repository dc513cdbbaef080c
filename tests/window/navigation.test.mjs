// The window keeps to the application's own pages: a script cannot move it to another
// origin, frames of other origins load nothing, and links meant for the browser (a
// clicked http(s) or mailto link, target=_blank, window.open) open in the desktop's
// default program, here a fake one, instead of inside the window.
import assert from 'node:assert/strict';
import { chmod, mkdir, mkdtemp, readFile, rm, writeFile } from 'node:fs/promises';
import { createServer } from 'node:http';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { setTimeout as delay } from 'node:timers/promises';
import { after, before, describe, test } from 'node:test';
import { makeUserDirs, openHostWindow } from '../support/host-window.mjs';

/**
 * Registers a fake opener as the desktop's default program for http, https and mailto
 * in a fresh XDG configuration (GIO reads mimeapps.list there), recording every address
 * it is given in `opened.log`.
 */
async function fakeDesktopOpener(root) {
  const log = path.join(root, 'opened.log');
  const script = path.join(root, 'fake-opener');
  await writeFile(script, `#!/bin/sh\nprintf '%s\\n' "$1" >> '${log}'\n`);
  await chmod(script, 0o755);
  const applications = path.join(root, 'data', 'applications');
  await mkdir(applications, { recursive: true });
  const schemes = ['http', 'https', 'mailto'].map((s) => `x-scheme-handler/${s}`);
  await writeFile(
    path.join(applications, 'tavix-test-opener.desktop'),
    `[Desktop Entry]\nType=Application\nName=Tavix test opener\nExec=${script} %u\nNoDisplay=true\nMimeType=${schemes.join(';')};\n`,
  );
  const config = path.join(root, 'config');
  await mkdir(config, { recursive: true });
  await writeFile(
    path.join(config, 'mimeapps.list'),
    `[Default Applications]\n${schemes.map((s) => `${s}=tavix-test-opener.desktop`).join('\n')}\n`,
  );
  return {
    env: { XDG_CONFIG_HOME: config },
    /** Waits until the opener has been given `address`, and returns everything it got. */
    async waitFor(address, timeout = 15000) {
      const deadline = Date.now() + timeout;
      for (;;) {
        const lines = (await readFile(log, 'utf8').catch(() => '')).split('\n').filter(Boolean);
        if (lines.includes(address)) return lines;
        if (Date.now() > deadline) throw new Error(`the opener never got ${address}; it got ${lines}`);
        await delay(50);
      }
    },
  };
}

describe('navigation in the host window', () => {
  let win;
  let userDirs;
  let opener;
  let server;
  let serverUrl;
  const requests = [];

  before(async () => {
    userDirs = await makeUserDirs();
    opener = await fakeDesktopOpener(userDirs.root);
    server = createServer((request, response) => {
      requests.push(request.url);
      response.writeHead(200, { 'Content-Type': 'text/html' });
      response.end('<!doctype html><title>outside</title><p>outside');
    });
    await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
    serverUrl = `http://127.0.0.1:${server.address().port}`;
    win = await openHostWindow({ userDirs, env: opener.env });
  });

  after(async () => {
    await win?.close();
    server?.close();
    await userDirs?.dispose();
  });

  /**
   * Adds a link or button to the page and returns its selector; with `openOnClick`, a
   * click calls window.open with that address.
   */
  function addControl(id, markup, openOnClick = '') {
    return win.execute(
      `const [id, markup, script] = arguments;
       document.getElementById(id)?.remove();
       const holder = document.createElement('div');
       holder.innerHTML = markup;
       const control = holder.firstElementChild;
       control.id = id;
       control.style.cssText = 'position:fixed;top:10px;left:10px;z-index:99999;padding:20px;background:#fff';
       // Bound by script: the page's policy runs no handler written as text.
       if (script) control.addEventListener('click', () => { window.__opened = window.open(script); });
       document.body.append(control);
       return '#' + id;`,
      [id, markup, openOnClick],
    );
  }

  test('a script setting location to an http address leaves the page where it is', async () => {
    await win.execute(`window.__stillHere = true; location.href = arguments[0];`, [`${serverUrl}/by-script`]);
    // A later click that the desktop does receive shows the window went on working.
    const selector = await addControl('after-script', `<a href="${serverUrl}/clicked-after">go</a>`);
    await win.click(selector);
    await opener.waitFor(`${serverUrl}/clicked-after`);
    assert.equal(await win.execute('return location.origin + ":" + window.__stillHere'), 'tavix://app:true');
    assert.deepEqual(requests, [], 'nothing was loaded from outside');
  });

  test('a clicked target=_blank link and window.open reach the desktop opener and open no view', async () => {
    const link = await addControl('blank-link', `<a href="https://example.invalid/blank" target="_blank">blank</a>`);
    await win.click(link);
    await opener.waitFor('https://example.invalid/blank');

    const button = await addControl(
      'open-button',
      '<button type="button">open</button>',
      'https://example.invalid/popup',
    );
    await win.click(button);
    await opener.waitFor('https://example.invalid/popup');
    assert.equal(await win.execute('return window.__opened'), null, 'window.open gave the page no window');
    assert.equal((await win.windowHandles()).length, 1);
    assert.equal(await win.execute('return location.origin'), 'tavix://app');
  });

  test('a clicked mailto link reaches the desktop opener', async () => {
    const link = await addControl('mail-link', '<a href="mailto:ops@example.invalid?subject=x">mail</a>');
    await win.click(link);
    await opener.waitFor('mailto:ops@example.invalid?subject=x');
    assert.equal(await win.execute('return location.origin'), 'tavix://app');
  });

  test('a clicked link of another scheme is dropped', async () => {
    const link = await addControl('ftp-link', '<a href="ftp://example.invalid/file">ftp</a>');
    await win.click(link);
    const marker = await addControl('marker-link', '<a href="https://example.invalid/marker">marker</a>');
    await win.click(marker);
    const opened = await opener.waitFor('https://example.invalid/marker');
    assert.ok(!opened.some((address) => address.startsWith('ftp:')), opened.join(', '));
    assert.equal(await win.execute('return location.origin'), 'tavix://app');
  });

  test('an iframe pointing outside our origin loads nothing', async () => {
    // The frame is refused before it loads: the policy reports the violation, or, were
    // the frame let through, its load event says what it holds.
    const outcome = await win.executeAsync(
      `const [outside, done] = arguments;
       const frame = document.createElement('iframe');
       const finish = (how) => {
         let shown;
         try { shown = frame.contentWindow.location.href; } catch { shown = 'cross-origin document'; }
         done({ how, shown });
         frame.remove();
       };
       document.addEventListener('securitypolicyviolation', (event) => {
         if (event.blockedURI.startsWith(outside)) finish('refused: ' + event.effectiveDirective);
       });
       frame.addEventListener('load', () => finish('load'));
       frame.src = outside;
       document.body.append(frame);`,
      [`${serverUrl}/framed`],
    );
    assert.notEqual(outcome.shown, `${serverUrl}/framed`, JSON.stringify(outcome));
    assert.deepEqual(requests, [], 'nothing was loaded from outside');
  });

  test('hash changes and reloads within our origin still work', async () => {
    // The router may move on to another route (the offline gate forces #settings), but
    // the hash change itself must happen.
    const changed = await win.executeAsync(
      `const done = arguments[0];
       window.addEventListener('hashchange', (event) => done(event.newURL), { once: true });
       location.hash = '#network';`,
    );
    assert.equal(changed, 'tavix://app/index.html#network');
    await win.execute('window.__beforeReload = true; location.reload()');
    await win.waitFor('return document.readyState === "complete" && window.__beforeReload === undefined');
    assert.equal(await win.execute('return location.origin'), 'tavix://app');
  });

  test("the tool panel's downloads link opens in the desktop browser, not in the window", async () => {
    // Remote mode: no local node is needed for the home tab's panel to show.
    await win.execute(`localStorage.setItem('tavix_mode', 'remote'); location.hash = '#home'; location.reload()`);
    await win.waitFor('return document.querySelector("#content-container a[href$=\\"/downloads/\\"]")');
    const address = await win.execute('return document.querySelector("#content-container a[href$=\\"/downloads/\\"]").href');
    assert.equal(address, 'https://app.tavix.example/downloads/');
    await win.click('#content-container a[href$="/downloads/"]');
    await opener.waitFor(address);
    assert.equal(await win.execute('return location.origin + location.hash'), 'tavix://app#home');
    assert.equal((await win.windowHandles()).length, 1);
  });
});
