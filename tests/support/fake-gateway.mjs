/**
 * A scriptable Tavix gateway for tests, on the loopback interface only.
 *
 *   const gateway = await startFakeGateway();          // random port; { port: 8185 } for the host window
 *   gateway.url                                         // "http://127.0.0.1:<port>", no trailing "/"
 *   gateway.script({ tools: [{ name: 'nrs_put' }], tokens: { valid: ['t-ok'], forbidden: ['t-no'] } });
 *   gateway.script({ calls: { nrs_put: { json: { content: [{ type: 'text', text: '42' }] } } } });
 *   gateway.requests                                    // every request received, in order
 *   await gateway.close();
 *
 * A *reply* describes one answer; every field is optional:
 *   { status = 200, statusText, json, text, html, headers, delayMs = 0, bodyDelayMs = 0, bodyAfter }
 *   - `json` sends JSON.stringify(json) as "application/json"; `html` sends text/html;
 *     `text` sends text/plain unless `headers` names another Content-Type.
 *   - `delayMs` holds back the response head (to run into the client's time limits);
 *     `bodyDelayMs` sends the head at once and the body that much later.
 *   - `bodyAfter` (a promise) sends the head at once and the body when the promise
 *     resolves; when it rejects, the connection is cut before the body (an answer that
 *     breaks off). It holds an answer open until the test ends it, past any limit on the head.
 *   A reply may also be a function `(request) => reply` (sync or async), given the
 *   recorded request below.
 *
 * Routes (every answer carries Access-Control-Allow-Origin "*"; OPTIONS preflights
 * are answered 204 allowing GET, POST, OPTIONS and the headers Authorization,
 * X-Tavix-Auth, Content-Type and Accept):
 *   GET  /api/gateway/status      → script.status (default: 200 with a status document
 *                                   { identity, network, version })
 *   GET  /api/gateway/tools       → token check first: the token from X-Tavix-Auth, else from
 *                                   "Authorization: Bearer <t>"; none or not listed → 401
 *                                   { error }, listed in tokens.forbidden → 403 { error };
 *                                   listed in tokens.valid → script.toolsReply when set, else
 *                                   200 { tools, count } (count defaults to tools.length).
 *                                   tokens.valid defaults to ['test-token'].
 *   POST /api/gateway/tools/call  → the same token check, then calls[name] (a reply or a
 *                                   function of the request) or, when absent, script.onCall;
 *                                   an unknown tool answers 404 { error: "Unknown tool: <name>" }.
 *                                   Set `checkCallTokens: false` to skip the check on calls.
 *   any other route added with gateway.route(method, path, reply); else 404 { error }.
 *
 * Object stores and packages. Unless `calls` names them, these tools are served from an
 * in-memory object store per store name (any `<store>`), before `onCall` is consulted:
 *   <store>_object_begin      {params: {upload, size, digest, ttl}} opens an upload
 *   <store>_object_chunk_put  {params: {upload, position, digest, data_base64}}: the upload is open,
 *                             position is the next one, the data is padded standard Base64 of 1 to
 *                             16384 bytes whose digest text matches, only the last chunk is short and
 *                             the total stays within `size`
 *   <store>_object_finish     {params: {upload}}: the total and the whole digest match the begin call;
 *                             answers the receipt {digest, length, manifest_digest} and keeps the object
 *   <store>_object_reference  {params: {object}} → {length, digest}
 *   <store>_object_chunk_get  {params: {object, position}} → {data_base64, digest}
 *   pakro_package_build_references {params: {name, version, files, dependencies}}: every file names
 *                             an object of the pakro store; answers the package record
 *                             {name, version, digest, publisher, files, dependencies}
 *   pakro_package_stage_native {digest, authority}: a built package and its publisher; answers
 *                             {staged: true, digest, authority, signature_verified: true}
 * An answer carries its record as structuredContent and as JSON text; a refusal is a ToolResult
 * with isError true and the reason as its text. A finished upload cannot be written again.
 *   gateway.objects.put(store, bytes)   stores an object directly; returns its receipt
 *   gateway.objects.get(store, object)  the stored object {bytes, digest, length} or undefined
 *   gateway.storeReply(request)         the answer the stores give to a recorded call, for a `calls`
 *                                       function that alters it (a wrong digest, a short chunk)
 *   gateway.toolCalls()                 the bodies of the tool calls received, in order
 *
 * script(options) merges options into the current script: status, tools, count, toolsReply,
 * tokens {valid, forbidden}, calls {name: reply}, onCall, checkCallTokens.
 * reset() restores the defaults and forgets routes, requests and stored objects.
 *
 * Recorded request: { method, path, query, headers (lower-case names), body (text),
 * json (parsed body or undefined), at (ms since epoch), overlapping (how many other
 * requests, preflights excepted, were still unanswered when it arrived) }. Preflights are recorded too,
 * with method "OPTIONS"; `gateway.received(method, path)` filters the record.
 */
import { createHash } from 'node:crypto';
import http from 'node:http';

const CORS_HEADERS = {
  'Access-Control-Allow-Origin': '*',
  'Access-Control-Allow-Methods': 'GET, POST, OPTIONS',
  'Access-Control-Allow-Headers': 'Authorization, X-Tavix-Auth, Content-Type, Accept',
  'Access-Control-Max-Age': '600',
};

function defaultScript() {
  return {
    status: { json: { identity: 'did:tavix:fake-node-0001', network: 'tavix-testnet', version: '1.1.0' } },
    tools: [],
    count: undefined,
    toolsReply: undefined,
    tokens: { valid: ['test-token'], forbidden: [] },
    calls: {},
    onCall: undefined,
    checkCallTokens: true,
  };
}

function tokenOf(headers) {
  if (headers['x-tavix-auth']) return headers['x-tavix-auth'];
  const match = /^Bearer (.*)$/.exec(headers.authorization ?? '');
  return match ? match[1] : '';
}

const CHUNK_BYTES = 16384;
const OBJECT_TOOL = /^([a-z0-9]+)_object_(begin|chunk_put|finish|reference|chunk_get)$/;
const PUBLISHER = 'did:tavix:fake-publisher';

function digestText(bytes) {
  return `sha256:${createHash('sha256').update(bytes).digest('hex')}`;
}

function toolValue(record) {
  return { json: { content: [{ type: 'text', text: JSON.stringify(record) }], structuredContent: record } };
}

function toolRefusal(message) {
  return { json: { content: [{ type: 'text', text: message }], isError: true } };
}

/** Padded standard Base64 only: decoding and encoding again gives the same text. */
function strictBase64(text) {
  if (typeof text !== 'string') return null;
  const bytes = Buffer.from(text, 'base64');
  return bytes.toString('base64') === text ? bytes : null;
}

/**
 * The object stores (one per store name) and the package store behind the
 * object and package tools.
 */
function createObjectStores() {
  const stores = new Map();
  const packages = new Map();
  const storeOf = (name) => {
    if (!stores.has(name)) stores.set(name, { uploads: new Map(), objects: new Map() });
    return stores.get(name);
  };

  function keep(store, bytes, chunkDigests) {
    const digest = digestText(bytes);
    const manifest_digest = digestText(Buffer.from(JSON.stringify({ store, digest, length: bytes.length, chunks: chunkDigests })));
    storeOf(store).objects.set(manifest_digest, { bytes, digest, length: bytes.length });
    return { digest, length: bytes.length, manifest_digest };
  }

  const objectTools = {
    begin(store, { upload, size, digest }) {
      const { uploads } = storeOf(store);
      if (typeof upload !== 'string' || uploads.has(upload)) return toolRefusal(`Upload ${upload} already exists`);
      if (!Number.isSafeInteger(size) || size < 0) return toolRefusal('size must be a whole number of bytes');
      uploads.set(upload, { size, digest, chunks: [], chunkDigests: [], received: 0, finished: false });
      return toolValue({ upload, status: 'open' });
    },
    chunk_put(store, { upload, position, digest, data_base64 }) {
      const open = storeOf(store).uploads.get(upload);
      if (!open || open.finished) return toolRefusal(`No open upload ${upload}`);
      if (position !== open.chunks.length) return toolRefusal(`Expected chunk ${open.chunks.length}, got ${position}`);
      const bytes = strictBase64(data_base64);
      if (!bytes) return toolRefusal('data_base64 is not padded standard Base64');
      if (bytes.length === 0 || bytes.length > CHUNK_BYTES) return toolRefusal(`Chunk of ${bytes.length} bytes`);
      // Every chunk before a short one is whole, so a short one shows in the total.
      if (open.received % CHUNK_BYTES !== 0) return toolRefusal('A short chunk was not the last');
      if (digestText(bytes) !== digest) return toolRefusal('Chunk digest mismatch');
      if (open.received + bytes.length > open.size) return toolRefusal('Upload exceeds its size');
      open.chunks.push(bytes);
      open.chunkDigests.push(digest);
      open.received += bytes.length;
      return toolValue({ upload, position, received: open.received });
    },
    finish(store, { upload }) {
      const open = storeOf(store).uploads.get(upload);
      if (!open || open.finished) return toolRefusal(`No open upload ${upload}`);
      const bytes = Buffer.concat(open.chunks);
      if (bytes.length !== open.size) return toolRefusal(`Received ${bytes.length} of ${open.size} bytes`);
      if (digestText(bytes) !== open.digest) return toolRefusal('Object digest mismatch');
      open.finished = true;
      // A finished upload is only remembered, not kept: a benchmark makes dozens of them.
      open.chunks = [];
      return toolValue(keep(store, bytes, open.chunkDigests));
    },
    reference(store, { object }) {
      const found = storeOf(store).objects.get(object);
      if (!found) return toolRefusal(`Unknown object ${object}`);
      return toolValue({ object, length: found.length, digest: found.digest });
    },
    chunk_get(store, { object, position }) {
      const found = storeOf(store).objects.get(object);
      if (!found) return toolRefusal(`Unknown object ${object}`);
      const start = position * CHUNK_BYTES;
      if (!Number.isSafeInteger(position) || position < 0 || start >= found.length) return toolRefusal(`No chunk ${position}`);
      const chunk = found.bytes.subarray(start, start + CHUNK_BYTES);
      return toolValue({ object, position, data_base64: chunk.toString('base64'), digest: digestText(chunk) });
    },
  };

  const packageTools = {
    pakro_package_build_references({ params = {} }) {
      const { name, version, files, dependencies } = params;
      if (!name || !version) return toolRefusal('name and version are required');
      if (files === null || typeof files !== 'object' || Object.keys(files).length === 0) return toolRefusal('files are required');
      for (const [file, object] of Object.entries(files)) {
        if (!storeOf('pakro').objects.has(object)) return toolRefusal(`File ${file}: unknown pakro object ${object}`);
      }
      const body = { format: 2, name, version, files, dependencies: dependencies ?? [] };
      const record = { name, version, digest: digestText(Buffer.from(JSON.stringify(body))), publisher: PUBLISHER, files, dependencies: body.dependencies };
      packages.set(record.digest, record);
      return toolValue(record);
    },
    pakro_package_stage_native({ digest, authority }) {
      const record = packages.get(digest);
      if (!record) return toolRefusal(`Unknown package ${digest}`);
      if (authority !== record.publisher) return toolRefusal(`Authority ${authority} did not publish ${digest}`);
      return toolValue({ staged: true, digest, authority, signature_verified: true });
    },
  };

  return {
    /** The stores' answer to a tool call body, or null when no store serves that tool. */
    answer(body) {
      const name = body?.name;
      const args = body?.arguments ?? {};
      if (typeof name !== 'string') return null;
      if (Object.hasOwn(packageTools, name)) return packageTools[name](args);
      const match = OBJECT_TOOL.exec(name);
      if (!match) return null;
      return objectTools[match[2]](match[1], args.params ?? {});
    },
    put(store, bytes) {
      const content = Buffer.from(bytes);
      const chunkDigests = [];
      for (let start = 0; start < content.length; start += CHUNK_BYTES) {
        chunkDigests.push(digestText(content.subarray(start, start + CHUNK_BYTES)));
      }
      return keep(store, content, chunkDigests);
    },
    get(store, object) {
      return storeOf(store).objects.get(object);
    },
  };
}

/**
 * Starts a fake gateway.
 * @param {{port?: number, host?: string}} [options]
 */
export async function startFakeGateway({ port = 0, host = '127.0.0.1' } = {}) {
  let script = defaultScript();
  let routes = new Map();
  let objects = createObjectStores();
  const requests = [];
  const timers = new Set();
  let unanswered = 0;

  const wait = (ms) =>
    new Promise((resolve) => {
      const timer = setTimeout(() => {
        timers.delete(timer);
        resolve();
      }, ms);
      timers.add(timer);
    });

  function tokenCheck(request) {
    const token = tokenOf(request.headers);
    if (script.tokens.forbidden?.includes(token)) {
      return { status: 403, json: { error: 'Token is not allowed to use this gateway' } };
    }
    if (!token || !script.tokens.valid?.includes(token)) {
      return { status: 401, json: { error: 'Missing or invalid token' } };
    }
    return null;
  }

  async function replyFor(request) {
    const key = `${request.method} ${request.path}`;
    if (routes.has(key)) return routes.get(key);
    if (key === 'GET /api/gateway/status') return script.status;
    if (key === 'GET /api/gateway/tools') {
      const refused = tokenCheck(request);
      if (refused) return refused;
      if (script.toolsReply) return script.toolsReply;
      return { json: { tools: script.tools, count: script.count ?? script.tools.length } };
    }
    if (key === 'POST /api/gateway/tools/call') {
      if (script.checkCallTokens) {
        const refused = tokenCheck(request);
        if (refused) return refused;
      }
      const name = request.json?.name;
      if (typeof name === 'string' && Object.hasOwn(script.calls, name)) return script.calls[name];
      const stored = objects.answer(request.json);
      if (stored) return stored;
      if (script.onCall) return script.onCall;
      return { status: 404, json: { error: `Unknown tool: ${name}` } };
    }
    return { status: 404, json: { error: `No route for ${key}` } };
  }

  async function answer(req, res, request) {
    let reply = await replyFor(request);
    if (typeof reply === 'function') reply = await reply(request);
    reply = reply ?? {};
    const headers = { ...CORS_HEADERS };
    let body = '';
    if (reply.json !== undefined) {
      headers['Content-Type'] = 'application/json';
      body = JSON.stringify(reply.json);
    } else if (reply.html !== undefined) {
      headers['Content-Type'] = 'text/html; charset=utf-8';
      body = String(reply.html);
    } else if (reply.text !== undefined) {
      headers['Content-Type'] = 'text/plain; charset=utf-8';
      body = String(reply.text);
    }
    Object.assign(headers, reply.headers ?? {});
    if (reply.delayMs) await wait(reply.delayMs);
    if (res.destroyed) return;
    res.writeHead(reply.status ?? 200, reply.statusText, headers);
    if (reply.bodyDelayMs) {
      res.flushHeaders();
      await wait(reply.bodyDelayMs);
      if (res.destroyed) return;
    }
    if (reply.bodyAfter) {
      res.flushHeaders();
      try {
        await reply.bodyAfter;
      } catch {
        res.destroy();
        return;
      }
      if (res.destroyed) return;
    }
    res.end(body);
  }

  const server = http.createServer((req, res) => {
    const chunks = [];
    req.on('data', (chunk) => chunks.push(chunk));
    req.on('end', () => {
      const address = new URL(req.url, 'http://gateway.invalid');
      const body = Buffer.concat(chunks).toString('utf8');
      let json;
      try {
        json = body ? JSON.parse(body) : undefined;
      } catch {
        json = undefined;
      }
      const request = {
        method: req.method,
        path: address.pathname,
        query: address.search,
        headers: { ...req.headers },
        body,
        json,
        at: Date.now(),
        overlapping: unanswered,
      };
      requests.push(request);
      if (req.method === 'OPTIONS') {
        res.writeHead(204, CORS_HEADERS);
        res.end();
        return;
      }
      unanswered += 1;
      let answered = false;
      const settle = () => {
        if (!answered) unanswered -= 1;
        answered = true;
      };
      res.once('finish', settle);
      res.once('close', settle);
      answer(req, res, request).catch((error) => {
        if (!res.headersSent && !res.destroyed) {
          res.writeHead(500, { ...CORS_HEADERS, 'Content-Type': 'application/json' });
          res.end(JSON.stringify({ error: `fake gateway: ${error.message}` }));
        }
      });
    });
  });

  await new Promise((resolve, reject) => {
    server.once('error', reject);
    server.listen(port, host, resolve);
  });
  const actualPort = server.address().port;

  return {
    url: `http://${host}:${actualPort}`,
    port: actualPort,
    requests,

    /** Merges options into the current script (see the header). */
    script(options) {
      const { tokens, calls, ...rest } = options;
      Object.assign(script, rest);
      if (tokens) script.tokens = { ...script.tokens, ...tokens };
      if (calls) script.calls = { ...script.calls, ...calls };
      return this;
    },

    /** Answers `method path` (path without query) with a reply. */
    route(method, path, reply) {
      routes.set(`${method.toUpperCase()} ${path}`, reply);
      return this;
    },

    /** Requests received for `method path`, preflights excluded unless asked for. */
    received(method, path) {
      return requests.filter((r) => r.method === method.toUpperCase() && (path === undefined || r.path === path));
    },

    /** The object stores: put(store, bytes) → receipt, get(store, object) → {bytes, digest, length}. */
    get objects() {
      return { put: (store, bytes) => objects.put(store, bytes), get: (store, object) => objects.get(store, object) };
    },

    /** The answer the stores give to a recorded tool call (null when no store serves it). */
    storeReply(request) {
      return objects.answer(request.json);
    },

    /** The bodies of the tool calls received, in order. */
    toolCalls() {
      return requests.filter((r) => r.method === 'POST' && r.path === '/api/gateway/tools/call').map((r) => r.json);
    },

    /** Back to the default script; forgets routes, recorded requests and stored objects. */
    reset() {
      script = defaultScript();
      routes = new Map();
      objects = createObjectStores();
      requests.length = 0;
    },

    /** Stops listening, drops open connections and pending delays. */
    async close() {
      for (const timer of timers) clearTimeout(timer);
      timers.clear();
      server.closeAllConnections();
      await new Promise((resolve) => server.close(() => resolve()));
    },
  };
}
