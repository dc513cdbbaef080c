// Offline cache worker: lets the interface start, and serves its static files,
// without a network connection when it runs in a browser. One named cache,
// filled with the shell at installation; every other cache of the origin is
// deleted at activation. Changing CACHE_NAME is how a release replaces it.
'use strict';

// The client's version, from config/client.json: ui/build.mjs writes it in place of
// the placeholder when it builds the served copy of this file.
const CLIENT_VERSION = '@CLIENT_VERSION@';
const CACHE_NAME = `tavix-gui-cache-v${CLIENT_VERSION}-real`;

// Relative to this worker's folder, which is its scope.
const STATIC_ASSETS = [
  './',
  './index.html',
  './app.js',
  './style.css',
  './manifest.json',
  './icons/icon-192.png',
  './icons/icon-512.png',
  './icons/icon.svg',
  './i18n/zh.json',
  './i18n/en.json',
  './i18n/zh-CN.json',
  './i18n/en-US.json',
];

// Where a gateway serves the interface's page: the last navigation fallback.
const GATEWAY_SHELL_PATH = '/gateway-assets/gui/index.html';

// The requests the fetch handler leaves to the network, routed there before it
// where the engine can (Chromium's static routing). Each fetch event is a trip
// through this worker with a copy of the request's body: a 64 MiB upload's 4096
// chunk calls took some 40 % longer with them, and the page held 60 to 120 MiB
// more while they ran.
const NETWORK_ROUTES = ['POST', 'PUT', 'PATCH', 'DELETE'].map((requestMethod) => ({ condition: { requestMethod }, source: 'network' }));

self.addEventListener('install', (event) => {
  self.skipWaiting();
  event.waitUntil(Promise.all([routeAroundWorker(event), precache()]));
});

self.addEventListener('activate', (event) => {
  event.waitUntil(purgeOtherCaches().then(() => self.clients.claim()));
});

self.addEventListener('fetch', (event) => {
  const { request } = event;
  // Anything but GET (tool calls, uploads) goes to the network unaided.
  if (request.method !== 'GET') return;
  // So do requests with credentials and every request to another origin (a
  // gateway, wherever its path): a cached copy would keep an answer given to
  // one token and hand it to the next request, whatever token that carries.
  if (carriesCredentials(request) || new URL(request.url).origin !== self.location.origin) return;

  const { pathname } = new URL(request.url);
  if (pathname.startsWith('/api/') || pathname.startsWith('/app/')) {
    event.respondWith(networkOnly(request));
  } else if (pathname.endsWith('.js') || pathname.endsWith('.html') || request.mode === 'navigate') {
    event.respondWith(networkFirst(event));
  } else {
    event.respondWith(staleWhileRevalidate(event));
  }
});

function carriesCredentials(request) {
  return request.headers.has('Authorization') || request.headers.has('X-Tavix-Auth');
}

/** Without the routes every request still meets the fetch handler, which passes these by. */
async function routeAroundWorker(event) {
  if (typeof event.addRoutes !== 'function') return;
  try {
    await event.addRoutes(NETWORK_ROUTES);
  } catch (error) {
    console.warn('[Tavix PWA] Requests could not be routed around the worker:', error);
  }
}

/** All or nothing: a missing entry leaves the cache empty, to be filled by use. */
async function precache() {
  try {
    const cache = await caches.open(CACHE_NAME);
    console.log('[Tavix PWA] Pre-caching app shell and core assets...');
    await cache.addAll(STATIC_ASSETS);
  } catch (error) {
    console.warn('[Tavix PWA] Some assets could not be pre-cached:', error);
  }
}

async function purgeOtherCaches() {
  const names = await caches.keys();
  await Promise.all(names.filter((name) => name !== CACHE_NAME).map((name) => {
    console.log('[Tavix PWA] Purging superseded cache:', name);
    return caches.delete(name);
  }));
}

async function cachedResponse(request) {
  const cache = await caches.open(CACHE_NAME);
  return cache.match(request);
}

/**
 * The network's answer, whatever its status. A 200 answer is copied into the
 * cache in the background, so a failed or partial answer never replaces a good copy.
 */
async function fetchAndStore(event) {
  const { request } = event;
  const response = await fetch(request);
  if (response.status === 200) event.waitUntil(store(request, response.clone()));
  return response;
}

async function store(request, response) {
  try {
    const cache = await caches.open(CACHE_NAME);
    await cache.put(request, response);
  } catch (error) {
    console.warn('[Tavix PWA] Could not cache', request.url, error);
  }
}

/** Gateway data: never cached here, so an old copy is only what an earlier release left. */
async function networkOnly(request) {
  try {
    return await fetch(request);
  } catch (error) {
    const cached = await cachedResponse(request);
    if (cached) return cached;
    throw error;
  }
}

/** Code and documents: fresh when the network answers, the cached copy when it does not. */
async function networkFirst(event) {
  const { request } = event;
  try {
    return await fetchAndStore(event);
  } catch (error) {
    const cached = await cachedResponse(request)
      ?? (request.mode === 'navigate' ? await navigationFallback() : undefined);
    if (cached) return cached;
    throw error;
  }
}

/** A page never cached still starts the interface: the shell page, else the gateway's copy of it. */
async function navigationFallback() {
  const cache = await caches.open(CACHE_NAME);
  return (await cache.match(new URL('./index.html', self.location).href))
    ?? cache.match(new URL(GATEWAY_SHELL_PATH, self.location.origin).href);
}

/** Style sheet, images, dictionaries, manifest: the cached copy at once, refreshed for next time. */
async function staleWhileRevalidate(event) {
  const network = fetchAndStore(event);
  // The refresh outlives the answer; its failure only matters when nothing is cached.
  event.waitUntil(network.catch(() => undefined));
  return (await cachedResponse(event.request)) ?? network;
}
