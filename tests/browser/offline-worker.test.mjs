// The offline cache worker in headless Chromium: the built interface is served
// on 127.0.0.1 by a server that can change an answer or cut every connection
// (what a lost network looks like to the worker). Each test has its own server,
// so its own origin, worker and caches.
import assert from 'node:assert/strict';
import { readFile } from 'node:fs/promises';
import path from 'node:path';
import { after, afterEach, before, beforeEach, test } from 'node:test';
import { buildInterface, launchBrowser, startStaticServer } from '../support/browser.mjs';
import { startFakeGateway } from '../support/fake-gateway.mjs';
import { waitForFirstRender } from '../support/shell-page.mjs';

const CACHE_NAME = 'tavix-gui-cache-v1.1.0-real';
const STATIC_ASSETS = [
  '/', '/index.html', '/app.js', '/style.css', '/manifest.json',
  '/icons/icon-192.png', '/icons/icon-512.png', '/icons/icon.svg',
  '/i18n/zh.json', '/i18n/en.json', '/i18n/zh-CN.json', '/i18n/en-US.json',
];

let dist;
let browser;
let site;
let page;
let consoleLines;

const onConsole = (message) => consoleLines.push({ type: message.type(), text: message.text() });

before(async () => {
  dist = await buildInterface();
  browser = await launchBrowser();
  browser.context.on('console', onConsole); // the worker's lines arrive here too
});
after(async () => {
  await browser?.close();
});
beforeEach(async () => {
  consoleLines = [];
  site = await startStaticServer({ roots: [dist] });
  page = await browser.newPage();
});
afterEach(async () => {
  await page?.close();
  await site?.close();
});

/** Waits until a console line (of the page or the worker) starts with `prefix`. */
async function consoleLine(prefix) {
  const found = () => consoleLines.find((line) => line.text.startsWith(prefix));
  if (found()) return found();
  await browser.context.waitForEvent('console', { predicate: (message) => message.text().startsWith(prefix) });
  return found();
}

/** Resolves once the page's origin has an active worker that controls the page. */
function workerControls(target) {
  return target.evaluate(async () => {
    await navigator.serviceWorker.ready;
    if (navigator.serviceWorker.controller) return;
    await new Promise((resolve) => navigator.serviceWorker.addEventListener('controllerchange', resolve, { once: true }));
  });
}

/** The interface page registers the worker after load, as a user's first visit does. */
async function installByFirstLoad() {
  await page.goto(`${site.url}/index.html`);
  await workerControls(page);
}

/** A blank page registers the worker: no page script sends requests of its own. */
async function installFromBlankPage({ beforeRegister } = {}) {
  await page.goto(`${site.url}/__blank`);
  if (beforeRegister) await page.evaluate(beforeRegister);
  await page.evaluate(() => navigator.serviceWorker.register('sw.js?v=1.0.3'));
  await workerControls(page);
}

function cacheNames() {
  return page.evaluate(() => caches.keys());
}

/** Paths of the worker cache's entries, in the cache's order. */
function cachedPaths() {
  return page.evaluate(async (name) => {
    const cache = await caches.open(name);
    return (await cache.keys()).map((request) => new URL(request.url).pathname);
  }, CACHE_NAME);
}

/** The cached body of `pathname` as text, or null. */
function cachedText(pathname) {
  return page.evaluate(async ({ name, pathname }) => {
    const response = await (await caches.open(name)).match(new URL(pathname, location.origin).href);
    return response ? response.text() : null;
  }, { name: CACHE_NAME, pathname });
}

function putInCache(pathname, body, contentType) {
  return page.evaluate(async ({ name, pathname, body, contentType }) => {
    const cache = await caches.open(name);
    await cache.put(new URL(pathname, location.origin).href, new Response(body, { headers: { 'Content-Type': contentType } }));
  }, { name: CACHE_NAME, pathname, body, contentType });
}

/** Fetches from the controlled page: {status, body} or {error}. */
function pageFetch(pathname, init = {}) {
  return page.evaluate(async ({ pathname, init }) => {
    try {
      const response = await fetch(pathname, init);
      return { status: response.status, body: await response.text() };
    } catch (error) {
      return { error: String(error) };
    }
  }, { pathname, init });
}

/**
 * Background cache writes are not awaited by the page. A 200 answer for a
 * fresh script path is written after any write started before it, so once it
 * is in the cache an earlier wrong write would be there too.
 */
async function settleCacheWrites(marker) {
  site.override(marker, { status: 200, body: 'marker', contentType: 'text/javascript' });
  assert.equal((await pageFetch(marker)).status, 200);
  await page.waitForFunction(async ({ name, url }) => Boolean(await (await caches.open(name)).match(url)),
    { name: CACHE_NAME, url: `${site.url}${marker}` }, { polling: 50 });
}

test('the first load of the page pre-caches the shell files, and nothing else of the folder', async () => {
  await installByFirstLoad();
  await consoleLine('[Tavix PWA] Pre-caching app shell and core assets...');
  assert.deepEqual(await cacheNames(), [CACHE_NAME]);
  const paths = await cachedPaths();
  // Every shell file, in whatever order: the page's own requests may be cached while the list is fetched.
  assert.deepEqual(STATIC_ASSETS.filter((asset) => !paths.includes(asset)), []);
  for (const excluded of ['/sw.js', '/core.js', '/modules/home.js', '/tavix-launcher.sh', '/tavix-launcher.bat']) {
    assert.ok(!paths.some((cached) => cached.startsWith(excluded)), `${excluded} was cached`);
  }
  assert.equal(await cachedText('/app.js'), await readFile(path.join(dist, 'app.js'), 'utf8'));
});

for (const pathname of ['/never-cached.html', '/tools?tab=network']) {
  test(`offline, a navigation to a page never cached (${pathname}) gets the cached shell, which starts`, async () => {
    await installByFirstLoad();
    await putInCache('/gateway-assets/gui/index.html', '<!DOCTYPE html><title>gateway copy</title>', 'text/html');
    site.setOffline(true);
    const response = await page.goto(`${site.url}${pathname}`);
    assert.ok(response.fromServiceWorker());
    assert.equal(await response.text(), await readFile(path.join(dist, 'index.html'), 'utf8'));
    await waitForFirstRender(page);
    assert.ok(site.requests.includes(`GET ${pathname.split('?')[0]}`), 'the network was asked first');
  });
}

test('offline, with only the gateway\'s copy of the page cached, a navigation gets that copy', async () => {
  await installFromBlankPage();
  await page.evaluate(async (name) => {
    const cache = await caches.open(name);
    for (const request of await cache.keys()) await cache.delete(request);
  }, CACHE_NAME);
  await putInCache('/gateway-assets/gui/index.html', '<!DOCTYPE html><title>gateway copy</title>', 'text/html');
  site.setOffline(true);
  await page.goto(`${site.url}/settings`);
  assert.equal(await page.title(), 'gateway copy');
});

test('offline, a cached image is served and an image never cached fails', async () => {
  await installFromBlankPage();
  site.setOffline(true);
  const icon = await page.evaluate(async () => {
    const response = await fetch('icons/icon-192.png');
    return { status: response.status, size: (await response.arrayBuffer()).byteLength };
  });
  const onDisk = await readFile(path.join(dist, 'icons', 'icon-192.png'));
  assert.deepEqual(icon, { status: 200, size: onDisk.length });
  assert.match((await pageFetch('icons/never-cached.png')).error ?? '', /Failed to fetch/);
});

test('a 404 for app.js reaches the page as it came and the cached app.js stays', async () => {
  await installFromBlankPage();
  const original = await cachedText('/app.js');
  site.override('/app.js', { status: 404, body: 'no such script', contentType: 'text/plain' });
  assert.deepEqual(await pageFetch('app.js'), { status: 404, body: 'no such script' });
  await settleCacheWrites('/settle-404.js');
  assert.equal(await cachedText('/app.js'), original);

  // A good answer does replace it, so the check above could have failed.
  site.override('/app.js', { status: 200, body: 'refreshed', contentType: 'text/javascript' });
  assert.deepEqual(await pageFetch('app.js'), { status: 200, body: 'refreshed' });
  await page.waitForFunction(async ({ name, url }) => (await (await caches.open(name)).match(url))?.text() === 'refreshed',
    { name: CACHE_NAME, url: `${site.url}/app.js` }, { polling: 50 });
});

/** How the worker's routes sent the page's requests to `pathname`: "network" past the fetch handler, "" through it. */
function routedSources(pathname) {
  return page.evaluate((pathname) => performance.getEntriesByType('resource')
    .filter((entry) => new URL(entry.name).pathname === pathname)
    .map((entry) => entry.workerFinalSourceType), pathname);
}

// The fetch handler lets a tool call pass; the route skips even the trip
// through it (and the copy of the call's body that trip makes).
test('a POST to the tool-call path is routed past the worker; a GET of gateway data goes through it', async () => {
  await installFromBlankPage();
  site.override('/api/gateway/tools/call', { status: 200, body: '{"content":[],"isError":false}' });
  site.override('/api/gateway/status', { status: 200, body: '{"version":"1.1.0"}' });
  const answers = new Map();
  page.on('response', (response) => answers.set(`${response.request().method()} ${new URL(response.url()).pathname}`, response));

  const call = await pageFetch('/api/gateway/tools/call', { method: 'POST', body: '{"name":"x","arguments":{}}' });
  assert.equal(call.status, 200);
  const status = await pageFetch('/api/gateway/status');
  assert.equal(status.status, 200);

  assert.equal(answers.get('POST /api/gateway/tools/call').fromServiceWorker(), false);
  assert.equal(answers.get('GET /api/gateway/status').fromServiceWorker(), true);
  assert.equal(site.requests.filter((line) => line === 'POST /api/gateway/tools/call').length, 1);
  assert.deepEqual(await routedSources('/api/gateway/tools/call'), ['network']);
  assert.deepEqual(await routedSources('/api/gateway/status'), ['']);
});

// Gateway data, even a script under /api/, is never cached: offline it fails.
for (const pathname of ['/api/gateway/status', '/api/plugins/widget.js', '/app/feed.json']) {
  test(`${pathname} is network only: answered online, not cached, failing offline`, async () => {
    await installFromBlankPage();
    site.override(pathname, { status: 200, body: 'live answer' });
    assert.deepEqual(await pageFetch(pathname), { status: 200, body: 'live answer' });
    await settleCacheWrites('/settle-network-only.js');
    assert.equal(await cachedText(pathname), null);
    site.setOffline(true);
    assert.match((await pageFetch(pathname)).error ?? '', /Failed to fetch/);
  });
}

/** A gateway's tool listing that admits one token only, as a node's authentication check sees it. */
function toolsForToken(token) {
  return (headers) => (headers['x-tavix-auth'] === token
    ? { status: 200, body: '{"tools":[],"count":0}' }
    : { status: 401, body: '{"error":"refused"}' });
}

/** Asks `url` with a token, as the node check and the API client do. */
function askWithToken(url, token) {
  return pageFetch(url, { headers: { Authorization: `Bearer ${token}`, 'X-Tavix-Auth': token } });
}

// Regression: a gateway whose address has a path fell under stale while
// revalidate, so the cache kept the answer to a request with credentials and
// answered a later request with a wrong token 200 from the cache.
test('a gateway under a path: requests with credentials, and any to another origin, go to the network only and are never cached', async () => {
  await installFromBlankPage();
  const listing = toolsForToken('right-token');
  site.override('/tavix/api/gateway/tools', (req) => listing(req.headers));
  const gateway = await startFakeGateway();
  try {
    gateway.route('GET', '/tavix/api/gateway/tools', (request) => {
      const { status, body } = listing(request.headers);
      return { status, json: JSON.parse(body) };
    });
    const remote = `${gateway.url}/tavix/api/gateway/tools`;
    for (const url of ['/tavix/api/gateway/tools', remote]) {
      assert.equal((await askWithToken(url, 'right-token')).status, 200, url);
      await settleCacheWrites('/settle-credentials.js');
      assert.equal((await askWithToken(url, 'wrong-token')).status, 401, url);
    }
    // Another origin without credentials is not cached either.
    const plain = `${gateway.url}/tavix/logo.png`;
    gateway.route('GET', '/tavix/logo.png', { text: 'logo' });
    assert.equal((await pageFetch(plain)).status, 200);
    await settleCacheWrites('/settle-other-origin.js');

    const cached = await page.evaluate(async (name) => (await (await caches.open(name)).keys()).map((request) => request.url), CACHE_NAME);
    assert.deepEqual(cached.filter((url) => url.includes('/tavix/')), []);
    assert.equal(site.requests.filter((line) => line === 'GET /tavix/api/gateway/tools').length, 2, 'both reached the network');
    assert.equal(gateway.received('GET', '/tavix/api/gateway/tools').length, 2);
  } finally {
    await gateway.close();
  }
});

test('network only falls back to a copy an earlier release left in the cache', async () => {
  await installFromBlankPage();
  await putInCache('/api/gateway/status', '{"version":"old"}', 'application/json');
  site.setOffline(true);
  assert.deepEqual(await pageFetch('/api/gateway/status'), { status: 200, body: '{"version":"old"}' });
});

test('a changed style sheet is seen from the second load after the change', async () => {
  await installByFirstLoad();
  const original = await readFile(path.join(dist, 'style.css'), 'utf8');
  const changed = `${original}\n/* changed on the server */\n`;
  site.override('/style.css', { status: 200, body: changed, contentType: 'text/css' });

  const styleOfNextLoad = async () => {
    const answer = page.waitForResponse((response) => new URL(response.url()).pathname === '/style.css');
    await page.reload();
    return (await answer).text();
  };
  assert.equal(await styleOfNextLoad(), original, 'the first load after the change is answered from the cache');
  await page.waitForFunction(async ({ name, url }) => (await (await caches.open(name)).match(url))?.text()
    .then((text) => text.includes('changed on the server')), { name: CACHE_NAME, url: `${site.url}/style.css` }, { polling: 50 });
  assert.equal(await styleOfNextLoad(), changed);
});

test('activation deletes every other cache of the origin', async () => {
  await installFromBlankPage({
    beforeRegister: async () => {
      await (await caches.open('tavix-gui-cache-v1.0.9')).put('/old', new Response('old'));
      await caches.open('someone-elses-cache');
    },
  });
  assert.deepEqual(await cacheNames(), [CACHE_NAME]);
  await consoleLine('[Tavix PWA] Purging superseded cache: tavix-gui-cache-v1.0.9');
  await consoleLine('[Tavix PWA] Purging superseded cache: someone-elses-cache');
});

test('a pre-cache with one entry missing logs the warning, caches nothing and the worker still runs', async () => {
  site.override('/i18n/en-US.json', { status: 404, body: '' });
  await installFromBlankPage();
  const warning = await consoleLine('[Tavix PWA] Some assets could not be pre-cached:');
  assert.equal(warning.type, 'warning');
  assert.deepEqual(await cachedPaths(), []);
  // The worker fills the cache through use instead.
  assert.equal((await pageFetch('style.css')).status, 200);
  await page.waitForFunction(async (name) => (await (await caches.open(name)).keys()).length > 0, CACHE_NAME, { polling: 50 });
  assert.deepEqual(await cachedPaths(), ['/style.css']);
});
