/**
 * Drives the real host window in the window tests.
 *
 * The test-only build `tavix-client-automation` allows WebKit automation; Debian's
 * WebKitWebDriver starts it and speaks W3C WebDriver to it. Each window gets a fresh
 * XDG data directory unless one is passed in, so tests never share local storage.
 *
 *   const win = await openHostWindow();            // window shown, page loaded
 *   await win.execute('return document.title');    // synchronous script
 *   await win.executeAsync('const done = arguments[0]; ...');
 *   await win.chooseFiles('#real-file', [file]);    // a file input's choice, without the dialog
 *   await win.click('#some-link');                 // a real click, a user gesture
 *   await win.close();                              // closes the window, ends the host
 *
 * Tests run under xvfb-run (see the Makefile); TAVIX_BUILD_DIR names the build.
 */
import { spawn } from 'node:child_process';
import { mkdir, mkdtemp, readdir, readFile, rm, writeFile } from 'node:fs/promises';
import { createServer } from 'node:net';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { setTimeout as delay } from 'node:timers/promises';
import { startFakeGateway } from './fake-gateway.mjs';

const repoDir = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '..', '..');
export const buildDir = process.env.TAVIX_BUILD_DIR || path.join(repoDir, 'build');
export const APP_ORIGIN = 'tavix://app';

/** A loopback port that was free a moment ago. */
export async function freePort() {
  const server = createServer();
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
  const { port } = server.address();
  await new Promise((resolve) => server.close(resolve));
  return port;
}

/**
 * Fresh XDG data, cache and config homes; the config names `downloadDir` as the user's
 * download directory (GLib reads it from user-dirs.dirs). `dispose()` removes them all.
 */
export async function makeUserDirs() {
  const root = await mkdtemp(path.join(tmpdir(), 'tavix-window-'));
  const configDir = path.join(root, 'config');
  const downloadDir = path.join(root, 'downloads');
  await mkdir(configDir);
  await writeFile(path.join(configDir, 'user-dirs.dirs'), `XDG_DOWNLOAD_DIR="${downloadDir}"\n`);
  return {
    root,
    downloadDir,
    env: {
      XDG_DATA_HOME: path.join(root, 'data'),
      XDG_CACHE_HOME: path.join(root, 'cache'),
      XDG_CONFIG_HOME: configDir,
    },
    // WebKit's helper processes may still be writing caches for a moment after the host ends.
    dispose: () => rm(root, { recursive: true, force: true, maxRetries: 20, retryDelay: 250 }),
  };
}

/** Waits until `file` holds exactly `bytes`; fails with what it holds after `timeout`. */
export async function waitForFileContent(file, bytes, timeout = 20000) {
  const deadline = Date.now() + timeout;
  for (;;) {
    const content = await readFile(file).catch(() => null);
    if (content?.equals(bytes)) return;
    if (Date.now() > deadline) {
      const listing = await readdir(path.dirname(file)).catch((error) => error.code);
      throw new Error(`${file} never held the ${bytes.length} bytes (holds ${content?.length ?? 'nothing'}; `
        + `directory: ${JSON.stringify(listing)})`);
    }
    await delay(50);
  }
}

// The W3C WebDriver key of an element reference.
const ELEMENT_KEY = 'element-6066-11e4-a52e-4f735466cecf';

/** The one local address the host window's content policy lets the page reach. */
export const LOCAL_GATEWAY_PORT = 8185;

/**
 * Starts the fake gateway on the local gateway's port. Window tests of other checkouts
 * on the same machine may hold the port for a while: wait for it to be released, and
 * fail with a clear message when it is not.
 */
export async function startLocalGateway({ timeout = 120000 } = {}) {
  const deadline = Date.now() + timeout;
  for (;;) {
    try {
      return await startFakeGateway({ port: LOCAL_GATEWAY_PORT });
    } catch (error) {
      if (error.code !== 'EADDRINUSE') throw error;
      if (Date.now() > deadline) throw new Error(`port ${LOCAL_GATEWAY_PORT} stayed in use by another process`);
      await delay(250);
    }
  }
}

class WebDriverError extends Error {}

async function command(base, method, route, body) {
  const response = await fetch(base + route, {
    method,
    headers: { 'Content-Type': 'application/json' },
    body: body === undefined ? undefined : JSON.stringify(body),
  });
  const payload = await response.json().catch(() => ({}));
  if (!response.ok) {
    const { error, message } = payload.value ?? {};
    throw new WebDriverError(`${method} ${route}: ${error ?? response.status} ${message ?? ''}`.trim());
  }
  return payload.value;
}

async function waitForDriver(base, driver) {
  for (let attempt = 0; attempt < 100; attempt += 1) {
    if (driver.exitCode !== null) throw new Error(`WebKitWebDriver exited with ${driver.exitCode}`);
    try {
      await command(base, 'GET', '/status');
      return;
    } catch {
      await delay(100);
    }
  }
  throw new Error('WebKitWebDriver did not start');
}

/**
 * Starts the automation build of the host in a window and waits for its page.
 * @param {{ userDirs?: Awaited<ReturnType<typeof makeUserDirs>>, env?: Record<string,string> }} [options]
 */
export async function openHostWindow(options = {}) {
  const ownDirs = options.userDirs ? null : await makeUserDirs();
  const userDirs = options.userDirs ?? ownDirs;
  const port = await freePort();
  const base = `http://127.0.0.1:${port}`;
  const driver = spawn('WebKitWebDriver', [`--port=${port}`], {
    env: { ...process.env, ...userDirs.env, ...options.env },
    stdio: ['ignore', 'ignore', 'pipe'],
  });
  let driverLog = '';
  driver.stderr.on('data', (chunk) => { driverLog += chunk; });

  try {
    await waitForDriver(base, driver);
    const session = await command(base, 'POST', '/session', {
      capabilities: {
        alwaysMatch: {
          'webkitgtk:browserOptions': { binary: path.join(buildDir, 'tavix-client-automation'), args: [] },
        },
      },
    });
    const win = new HostWindow(base, session.sessionId, driver, ownDirs);
    await win.waitFor('return document.readyState === "complete" && location.href.startsWith("tavix://app/")');
    return win;
  } catch (error) {
    driver.kill();
    await ownDirs?.dispose();
    error.message += driverLog ? `\n${driverLog}` : '';
    throw error;
  }
}

class HostWindow {
  constructor(base, sessionId, driver, ownDirs) {
    this.base = base;
    this.route = `/session/${sessionId}`;
    this.driver = driver;
    this.ownDirs = ownDirs;
  }

  /** Runs `script` (a function body) in the page and returns its result. */
  execute(script, args = []) {
    return command(this.base, 'POST', `${this.route}/execute/sync`, { script, args });
  }

  /** Like `execute`, but the script calls its last argument with the result. */
  executeAsync(script, args = []) {
    return command(this.base, 'POST', `${this.route}/execute/async`, { script, args });
  }

  /** Polls `script` until it returns a truthy value. */
  async waitFor(script, { timeout = 10000, args = [] } = {}) {
    const deadline = Date.now() + timeout;
    for (;;) {
      const value = await this.execute(script, args).catch(() => undefined);
      if (value) return value;
      if (Date.now() > deadline) throw new Error(`timed out waiting for: ${script}`);
      await delay(50);
    }
  }

  /** The WebDriver reference of the first element that matches the CSS `selector`. */
  async findElement(selector) {
    const found = await command(this.base, 'POST', `${this.route}/element`, { using: 'css selector', value: selector });
    return found[ELEMENT_KEY];
  }

  /**
   * Chooses `files` (absolute paths) in the file input `selector`, as the user does in
   * the file chooser; WebKitWebDriver hands them to the input without showing the dialog.
   */
  async chooseFiles(selector, files) {
    const element = await this.findElement(selector);
    await command(this.base, 'POST', `${this.route}/element/${element}/value`, { text: files.join('\n') });
  }

  /** Sets the session's time limit for scripts, in milliseconds (WebDriver's default is 30 s). */
  setScriptTimeout(ms) {
    return command(this.base, 'POST', `${this.route}/timeouts`, { script: ms });
  }

  /** Clicks the first element matching `selector` as the user would (a user gesture). */
  async click(selector) {
    const element = await this.findElement(selector);
    return command(this.base, 'POST', `${this.route}/element/${element}/click`, {});
  }

  /** Presses each key in turn, as the keyboard does (WebDriver key codes: Tab is \uE004, Enter \uE007). */
  pressKeys(keys) {
    const actions = [...keys].flatMap((value) => [{ type: 'keyDown', value }, { type: 'keyUp', value }]);
    return command(this.base, 'POST', `${this.route}/actions`, { actions: [{ type: 'key', id: 'keyboard', actions }] });
  }

  /** The handles of the session's windows: one per view the host has. */
  windowHandles() {
    return command(this.base, 'GET', `${this.route}/window/handles`);
  }

  navigate(url) {
    return command(this.base, 'POST', `${this.route}/url`, { url });
  }

  windowRect() {
    return command(this.base, 'GET', `${this.route}/window/rect`);
  }

  setWindowRect(rect) {
    return command(this.base, 'POST', `${this.route}/window/rect`, rect);
  }

  /** Ends the session (the driver closes the window and the host) and the driver. */
  async close() {
    await command(this.base, 'DELETE', this.route).catch(() => {});
    if (this.driver.exitCode === null) {
      const exited = new Promise((resolve) => this.driver.once('exit', resolve));
      this.driver.kill();
      await exited;
    }
    await this.ownDirs?.dispose();
  }
}

/**
 * Reloads the window's page in English and remote mode on the settings tab and
 * starts a log of every notice in `window.__notices` ({type, text}), since a
 * toast itself is gone after 3.75 s.
 * @param {HostWindow} win an opened host window
 * @param {string} ready a selector that is drawn once the settings page is up
 */
export async function reopenRemoteSettings(win, ready) {
  await win.execute(`
    localStorage.setItem('tavix_lang', 'en');
    localStorage.setItem('tavix_mode', 'remote');
    window.__beforeReload = true;
    history.replaceState(null, '', '#settings');
    setTimeout(() => location.reload(), 0);`);
  await win.waitFor('return !window.__beforeReload && Boolean(document.querySelector(arguments[0]))', { args: [ready] });
  await win.execute(`
    window.__notices = [];
    new MutationObserver((records) => {
      for (const record of records) {
        for (const toast of record.addedNodes) {
          window.__notices.push({ type: toast.classList[1], text: toast.lastElementChild.textContent });
        }
      }
    }).observe(document.getElementById('toast-container'), { childList: true });`);
}
