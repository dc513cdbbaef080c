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
 * script(options) merges options into the current script: status, tools, count, toolsReply,
 * tokens {valid, forbidden}, calls {name: reply}, onCall, checkCallTokens.
 * reset() restores the defaults and forgets routes and requests.
 *
 * Recorded request: { method, path, query, headers (lower-case names), body (text),
 * json (parsed body or undefined), at (ms since epoch) }. Preflights are recorded too,
 * with method "OPTIONS"; `gateway.received(method, path)` filters the record.
 */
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

/**
 * Starts a fake gateway.
 * @param {{port?: number, host?: string}} [options]
 */
export async function startFakeGateway({ port = 0, host = '127.0.0.1' } = {}) {
  let script = defaultScript();
  let routes = new Map();
  const requests = [];
  const timers = new Set();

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
      };
      requests.push(request);
      if (req.method === 'OPTIONS') {
        res.writeHead(204, CORS_HEADERS);
        res.end();
        return;
      }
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

    /** Back to the default script; forgets routes and recorded requests. */
    reset() {
      script = defaultScript();
      routes = new Map();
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
