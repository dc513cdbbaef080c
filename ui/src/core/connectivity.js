// The local node's probe and the remote node check. Neither fails for a
// network reason: the outcome is their result and the recorded status.
import { errorText } from './errors.js';
import { Events } from './events.js';
import { t } from './i18n.js';
import { getRemoteNodes } from './nodes.js';
import { saveRemoteNodes } from './registry.js';
import { State } from './state.js';

/** Time limits to the answer's head; reading a body afterwards is not limited. */
export const LOCAL_PROBE_LIMIT_MS = 2500;
export const REMOTE_CHECK_LIMIT_MS = 4000;

function timeoutError(limitMs) {
  return new Error(t('probe.no_answer', { ms: limitMs }));
}

/**
 * `fetch` abandoned when no response head has arrived within `limitMs`.
 * @param {string} url
 * @param {RequestInit} init
 * @param {number} limitMs
 * @returns {Promise<Response>}
 */
export async function fetchWithHeadLimit(url, init, limitMs) {
  const controller = new AbortController();
  const timer = setTimeout(() => controller.abort(), limitMs);
  try {
    return await fetch(url, { ...init, signal: controller.signal });
  } catch (error) {
    throw controller.signal.aborted ? timeoutError(limitMs) : error;
  } finally {
    clearTimeout(timer);
  }
}

/**
 * The message of a failure answer: the body's `error` text, else the HTTP form.
 * @param {Response} response
 * @returns {Promise<string>}
 */
export async function failureMessage(response) {
  let body = null;
  try {
    body = JSON.parse(await response.text());
  } catch {
    body = null;
  }
  const error = body !== null && typeof body === 'object' ? body.error : undefined;
  if (typeof error === 'string' && error !== '') return error;
  return `HTTP ${response.status}: ${response.statusText}`;
}

/**
 * Probes the local gateway's status document and records the outcome.
 * @returns {Promise<{ok: true, data: unknown} | {ok: false, error: string}>}
 */
export async function checkLocalNodeHealth() {
  State.localNodeStatus = 'checking';
  Events.emit('local_node_status_changed', { status: 'checking' });

  let outcome;
  try {
    const response = await fetchWithHeadLimit(
      `${State.localGatewayUrl}/api/gateway/status`,
      { method: 'GET', headers: { Accept: 'application/json' } },
      LOCAL_PROBE_LIMIT_MS,
    );
    if (!response.ok) throw new Error(await failureMessage(response));
    outcome = { ok: true, data: JSON.parse(await response.text()) };
  } catch (error) {
    outcome = { ok: false, error: errorText(error) };
  }

  if (outcome.ok) {
    State.localNodeStatus = 'online';
    State.localNodeDetails = outcome.data;
    Events.emit('local_node_status_changed', { status: 'online', data: outcome.data });
  } else {
    State.localNodeStatus = 'offline';
    State.localNodeDetails = { error: outcome.error };
    Events.emit('local_node_status_changed', { status: 'offline', error: outcome.error });
    Events.emit('local_node_offline', { error: outcome.error });
  }
  return outcome;
}

/**
 * Checks a remote node's address and token against its tool listing and
 * records status, latency and time on a fresh read of the list.
 * @param {string} id
 * @returns {Promise<{ok: true, latency: string} | {ok: false, error: string}>}
 * @throws {Error} "Node not found" for an id not in the list
 */
export async function verifyRemoteNodeAuth(id) {
  const nodes = getRemoteNodes();
  const node = nodes.find((candidate) => candidate.id === id);
  if (!node) throw new Error('Node not found');

  const finish = (fields, outcome) => {
    Object.assign(node, fields, { verifiedAt: Date.now() });
    saveRemoteNodes(nodes);
    return outcome;
  };

  const token = node.authToken || '';
  if (token.trim() === '') {
    return finish({ status: 'unauthenticated' }, { ok: false, error: 'Auth Token is empty' });
  }

  const started = performance.now();
  let response;
  try {
    response = await fetchWithHeadLimit(
      `${node.url}/api/gateway/tools`,
      {
        method: 'GET',
        headers: { Accept: 'application/json', Authorization: `Bearer ${token}`, 'X-Tavix-Auth': token },
      },
      REMOTE_CHECK_LIMIT_MS,
    );
  } catch (error) {
    const message = errorText(error);
    return finish({ status: 'offline', latency: '--' }, { ok: false, error: message });
  }
  const latency = `${Math.round(performance.now() - started)}ms`;
  // Only the status matters; release the connection.
  response.body?.cancel().catch(() => {});

  if (response.status === 401 || response.status === 403) {
    return finish(
      { status: 'auth_failed', latency },
      { ok: false, error: `Authentication failed (HTTP ${response.status})` },
    );
  }
  if (response.ok) return finish({ status: 'online', latency }, { ok: true, latency });
  return finish(
    { status: 'error', latency },
    { ok: false, error: `HTTP ${response.status}: ${response.statusText}` },
  );
}
