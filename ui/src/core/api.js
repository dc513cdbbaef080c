// The gateway API client: one way to the gateway, its credentials and errors.
import { checkLocalNodeHealth, failureMessage } from './connectivity.js';
import { Events } from './events.js';
import { LOCAL_GATEWAY_URL } from './local-gateway.js';
import { digestText } from './sha256.js';
import { t } from './i18n.js';
import { getActiveRemoteNode } from './selection.js';
import { State } from './state.js';

export const RELATIVE_PATH_REQUIRED = 'Same gateway relative path required';

/**
 * A request the client will not send. Announced as `request_refused` (the
 * notices show it to the user whoever made the request), then thrown.
 * @param {'refusal.local_offline'|'refusal.missing_token'} key
 * @returns {Error}
 */
function refuse(key) {
  const error = new Error(t(key, { address: LOCAL_GATEWAY_URL }));
  Events.emit('request_refused', error.message);
  return error;
}

/**
 * The token of the gateway a request goes to: the local gateway's own
 * (`State.authToken`) in local mode, the active remote node's otherwise.
 * Never one for the other: a remote administrator token must not reach
 * whatever answers on the local address, nor the local one a remote node.
 * @param {boolean} local
 * @returns {string}
 */
export function gatewayToken(local) {
  return (local ? State.authToken : getActiveRemoteNode().authToken) || '';
}

/**
 * Request headers: the caller's, with Accept for JSON unless the caller set
 * one, and the credentials in place of any the caller set.
 * @param {HeadersInit|undefined} callerHeaders
 * @param {string} token
 * @returns {Headers}
 */
export function requestHeaders(callerHeaders, token) {
  const headers = new Headers(callerHeaders);
  if (!headers.has('Accept')) headers.set('Accept', 'application/json');
  if (token) {
    headers.set('Authorization', `Bearer ${token}`);
    headers.set('X-Tavix-Auth', token);
  }
  return headers;
}

/**
 * Sends a request to the gateway in force (the local node in local mode, the
 * active remote node otherwise).
 * @param {string} endpoint a path beginning with a single "/"
 * @param {{method?: string, headers?: HeadersInit, body?: BodyInit, signal?: AbortSignal}} [options] `signal` abandons the request
 * @returns {Promise<unknown>} the parsed JSON value, or the text of a non-JSON answer
 * @throws {Error} a message for the user: a refusal, the gateway's `error`, or the HTTP status
 */
export async function apiRequest(endpoint, options = {}) {
  const local = State.runtimeMode === 'local';
  if (local) {
    if (State.localNodeStatus === 'checking') await checkLocalNodeHealth();
    if (State.localNodeStatus === 'offline') throw refuse('refusal.local_offline');
  }
  const token = gatewayToken(local);
  if (!local && token.trim() === '') throw refuse('refusal.missing_token');

  const base = local ? State.localGatewayUrl : getActiveRemoteNode().url || State.gatewayUrl;
  if (typeof endpoint !== 'string' || !endpoint.startsWith('/') || endpoint.startsWith('//')) {
    throw new Error(RELATIVE_PATH_REQUIRED);
  }

  const url = base + endpoint;
  try {
    const response = await fetch(url, {
      method: options.method ?? 'GET',
      headers: requestHeaders(options.headers, token),
      body: options.body,
      signal: options.signal,
    });
    if (!response.ok) throw new Error(await failureMessage(response));
    const type = response.headers.get('Content-Type') ?? '';
    return type.includes('application/json') ? await response.json() : await response.text();
  } catch (error) {
    console.warn('API call failed for', url, error);
    throw error;
  }
}

/**
 * Decodes a tool result envelope: its value, or an Error with its message.
 * @param {unknown} result
 * @returns {unknown}
 * @throws {Error} when the result says the call failed
 */
export function decodeToolResult(result) {
  /** @type {{content?: unknown, isError?: unknown, structuredContent?: unknown}} */
  const envelope = result !== null && typeof result === 'object' ? result : {};
  const items = Array.isArray(envelope.content) ? envelope.content : [];
  const text = items
    .filter((item) => item !== null && typeof item === 'object' && item.type === 'text')
    .map((item) => item.text ?? '')
    .join('\n');
  if (envelope.isError === true) throw new Error(text || 'Tool execution failed');
  if (envelope.structuredContent !== undefined && envelope.structuredContent !== null) {
    return envelope.structuredContent;
  }
  try {
    return JSON.parse(text);
  } catch {
    return { text };
  }
}

/** A random version-4 UUID, also where `crypto.randomUUID` is missing (insecure pages). */
export function randomUuid() {
  if (typeof crypto.randomUUID === 'function') return crypto.randomUUID();
  const bytes = crypto.getRandomValues(new Uint8Array(16));
  bytes[6] = (bytes[6] & 0x0f) | 0x40;
  bytes[8] = (bytes[8] & 0x3f) | 0x80;
  const hex = Array.from(bytes, (byte) => byte.toString(16).padStart(2, '0')).join('');
  return `${hex.slice(0, 8)}-${hex.slice(8, 12)}-${hex.slice(12, 16)}-${hex.slice(16, 20)}-${hex.slice(20)}`;
}

/**
 * Calls a gateway tool and decodes its result.
 * @param {string} name
 * @param {unknown} [args] the tool's arguments
 * @param {{confirm?: boolean, key?: string, signal?: AbortSignal}} [options] `confirm` only when the user explicitly confirmed a write; `signal` abandons the call
 * @returns {Promise<unknown>}
 */
export async function callTool(name, args = {}, options = {}) {
  return callPreparedTool(toolCallBody(name, args, options), options);
}

/**
 * Calls a gateway tool and returns its result envelope undecoded, for a view
 * that shows the content items, the structured content and the error state apart.
 * @param {string} name
 * @param {unknown} [args]
 * @param {{confirm?: boolean, key?: string, signal?: AbortSignal}} [options] as for `callTool`
 * @returns {Promise<unknown>}
 */
export async function callToolEnvelope(name, args = {}, options = {}) {
  return postToolCall(toolCallBody(name, args, options), options.signal);
}

/**
 * The request body of a tool call, made apart from the call: a transfer makes
 * the next chunk's, Base64 and all, while the call before is on the wire.
 * @param {string} name
 * @param {unknown} [args]
 * @param {{confirm?: boolean, key?: string}} [options] as for `callTool`
 * @returns {string}
 */
export function toolCallBody(name, args = {}, options = {}) {
  return JSON.stringify({
    name,
    arguments: args,
    confirm: options.confirm === true,
    idempotency_key: options.key ?? randomUuid(),
  });
}

/**
 * Calls a gateway tool with a body from `toolCallBody` and decodes its result.
 * @param {string} body
 * @param {{signal?: AbortSignal}} [options] `signal` abandons the call
 * @returns {Promise<unknown>}
 */
export async function callPreparedTool(body, { signal } = {}) {
  return decodeToolResult(await postToolCall(body, signal));
}

/**
 * Posts a tool call's body to the gateway in force.
 * @param {string} body
 * @param {AbortSignal} [signal]
 * @returns {Promise<unknown>} the result envelope, undecoded
 */
function postToolCall(body, signal) {
  return apiRequest('/api/gateway/tools/call', { method: 'POST', headers: { 'Content-Type': 'application/json' }, body, signal });
}

/**
 * The digest text of some bytes: "sha256:" and 64 lower-case hex digits.
 * @param {BufferSource} bytes
 * @returns {Promise<string>}
 */
export async function sha256(bytes) {
  return digestText(new Uint8Array(await crypto.subtle.digest('SHA-256', bytes)));
}
