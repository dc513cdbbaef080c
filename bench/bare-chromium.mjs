// Headless Chromium driven over a bare DevTools pipe, for benchmarks that measure
// the page's own cost. Playwright turns DevTools' network domain on for every
// page: each request's body is then copied into an event for the driver and
// each answer kept in the renderer for it to ask for, which in a 64 MiB
// transfer of 4096 calls costs the renderer milliseconds per call and a
// hundred MiB or more. Here only the domains a benchmark asks for are on.
//
//   const browser = await launchBareChromium();
//   const page = await browser.openPage(url, { storage });   // local storage set before the load
//   await page.evaluate(step, arg);                           // a page step, as with Playwright
//   await page.send('HeapProfiler.collectGarbage');
//   const file = await page.nextDownload();                   // {path} once completed
//   await browser.close();
import { spawn } from 'node:child_process';
import { mkdtemp, rm } from 'node:fs/promises';
import os from 'node:os';
import path from 'node:path';
import { CHROMIUM, CHROMIUM_FLAGS, replaceStorage } from '../tests/support/browser.mjs';

/**
 * Starts Chromium with a fresh profile, its downloads going to a folder of the profile.
 * @returns {Promise<{openPage: Function, close: () => Promise<void>}>}
 */
export async function launchBareChromium() {
  const profile = await mkdtemp(path.join(os.tmpdir(), 'tavix-chromium-'));
  const downloads = path.join(profile, 'downloads');
  const args = [
    ...CHROMIUM_FLAGS,
    '--headless',
    '--remote-debugging-pipe',
    `--user-data-dir=${profile}`,
    // A headless page counts as hidden; its timers and tasks must run as a visible one's.
    '--disable-background-timer-throttling',
    '--disable-renderer-backgrounding',
    '--disable-backgrounding-occluded-windows',
    'about:blank',
  ];
  const chromium = spawn(CHROMIUM, args, { stdio: ['ignore', 'ignore', 'ignore', 'pipe', 'pipe'] });
  const exited = new Promise((resolve) => chromium.once('exit', resolve));
  const devtools = pipeConnection(chromium.stdio[3], chromium.stdio[4]);
  await devtools.send('Browser.setDownloadBehavior', { behavior: 'allowAndName', downloadPath: downloads, eventsEnabled: true });

  return {
    /**
     * Opens `url` in a new page after filling its origin's local storage with `storage`.
     * @param {string} url
     * @param {{storage?: Record<string, string>}} [options]
     */
    async openPage(url, { storage = {} } = {}) {
      const { targetId } = await devtools.send('Target.createTarget', { url: 'about:blank' });
      const { sessionId } = await devtools.send('Target.attachToTarget', { targetId, flatten: true });
      const page = pageOf(devtools, sessionId, downloads);
      await page.send('Page.enable');
      await page.navigate(new URL('/__blank', url).href);
      await page.evaluate(replaceStorage, storage);
      await page.navigate(url);
      return page;
    },
    async close() {
      await devtools.send('Browser.close').catch(() => chromium.kill());
      await exited;
      // Its helper processes may still be writing to the profile for a moment.
      await rm(profile, { recursive: true, force: true, maxRetries: 10 });
    },
  };
}

/**
 * A page of the browser, through its DevTools session.
 * @param {{send: Function, events: EventTarget}} devtools
 * @param {string} sessionId
 * @param {string} downloads the browser's download folder
 */
function pageOf(devtools, sessionId, downloads) {
  /** The next event `method` of this session. */
  const nextEvent = (method) =>
    new Promise((resolve) => {
      const listener = ({ detail }) => {
        if (detail.method !== method || detail.sessionId !== sessionId) return;
        devtools.events.removeEventListener('message', listener);
        resolve(detail.params);
      };
      devtools.events.addEventListener('message', listener);
    });
  const send = (method, params = {}) => devtools.send(method, params, sessionId);
  return {
    send,
    async navigate(url) {
      const loaded = nextEvent('Page.loadEventFired');
      const { errorText } = await send('Page.navigate', { url });
      if (errorText) throw new Error(`${url}: ${errorText}`);
      await loaded;
    },
    /**
     * Runs a page step `step(arg)` (self-contained, one serialisable argument) and resolves with its result.
     * @param {Function} step
     * @param {unknown} [arg]
     */
    async evaluate(step, arg) {
      const expression = `(${step})(${arg === undefined ? '' : JSON.stringify(arg)})`;
      const { result, exceptionDetails } = await send('Runtime.evaluate', { expression, awaitPromise: true, returnByValue: true });
      if (exceptionDetails) throw new Error(exceptionDetails.exception?.description ?? exceptionDetails.text);
      return result.value;
    },
    /** Resolves with the path of the next download begun after the call, once it has ended complete. */
    nextDownload() {
      // Both events may come in one read from the pipe, so one listener hears both.
      return new Promise((resolve, reject) => {
        let guid = null;
        const listener = ({ detail: { method, params } }) => {
          if (method === 'Browser.downloadWillBegin' && guid === null) guid = params.guid;
          if (method !== 'Browser.downloadProgress' || params.guid !== guid || params.state === 'inProgress') return;
          devtools.events.removeEventListener('message', listener);
          if (params.state === 'completed') resolve({ path: path.join(downloads, guid) });
          else reject(new Error(`the download ended ${params.state}`));
        };
        devtools.events.addEventListener('message', listener);
      });
    },
  };
}

/**
 * DevTools' pipe protocol: JSON messages, each ended by a NUL byte.
 * @param {import('node:stream').Writable} input
 * @param {import('node:stream').Readable} output
 */
function pipeConnection(input, output) {
  const events = new EventTarget();
  const waiting = new Map();
  let nextId = 1;
  let pending = '';
  output.setEncoding('utf8');
  output.on('data', (data) => {
    pending += data;
    for (let end = pending.indexOf('\0'); end >= 0; end = pending.indexOf('\0')) {
      const message = JSON.parse(pending.slice(0, end));
      pending = pending.slice(end + 1);
      const call = waiting.get(message.id);
      if (!call) {
        events.dispatchEvent(new CustomEvent('message', { detail: message }));
        continue;
      }
      waiting.delete(message.id);
      if (message.error) call.reject(new Error(`${call.method}: ${message.error.message}`));
      else call.resolve(message.result);
    }
  });
  output.on('close', () => {
    for (const call of waiting.values()) call.reject(new Error(`${call.method}: the browser has gone`));
    waiting.clear();
  });
  return {
    events,
    send(method, params = {}, sessionId = undefined) {
      return new Promise((resolve, reject) => {
        const id = nextId++;
        waiting.set(id, { method, resolve, reject });
        input.write(`${JSON.stringify({ id, method, params, sessionId })}\0`);
      });
    },
  };
}
