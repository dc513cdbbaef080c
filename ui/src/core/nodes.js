// The remote node list as stored, the in-memory token map and the default node.
// Tokens are held in memory only: the stored list never carries them.
import origins from '../../../config/hosted-origins.json' with { type: 'json' };
import { AUTH_TOKEN_KEY, getStorage, readStorage, removeStorage, writeStorage } from './storage.js';

/** The hosted origins this build was configured with: {gateway, mcp, webApp}. */
export const HOSTED_ORIGINS = Object.freeze({ ...origins });

export const REMOTE_NODES_KEY = 'tavix_remote_nodes';
export const ACTIVE_NODE_KEY = 'tavix_active_node_id';
export const DEFAULT_NODE_ID = 'node-official-tokyo';

/**
 * Node id → token, for the life of the page. Never stored; kept also for
 * nodes that were deleted.
 * @type {Map<string, string>}
 */
export const nodeSecrets = new Map();

/**
 * Drops tokens that an earlier run left in storage. Stops silently at the
 * first failure (an unreadable list is not replaced, a refused write is not
 * logged); a stored list that is not a JSON list is left as it was.
 */
export function migrateStoredTokens() {
  try {
    removeStorage(AUTH_TOKEN_KEY);
    const stored = JSON.parse(readStorage(REMOTE_NODES_KEY) ?? '[]');
    if (!Array.isArray(stored)) return;
    const cleaned = stored.map((node) => {
      if (node === null || typeof node !== 'object') return node;
      const { authToken, ...rest } = node;
      return rest;
    });
    writeStorage(REMOTE_NODES_KEY, JSON.stringify(cleaned));
  } catch {
    // what was done stays done
  }
}

migrateStoredTokens();

function originOf(url) {
  try {
    return new URL(url).origin;
  } catch {
    return '';
  }
}

/**
 * The default node's address: the page's own origin when the page is served
 * from one of the hosted origins, else the hosted web app.
 * @param {string} pageOrigin
 * @param {{gateway: string, webApp: string}} [hosted]
 * @returns {string}
 */
export function defaultNodeUrl(pageOrigin, hosted = HOSTED_ORIGINS) {
  const webApp = originOf(hosted.webApp);
  const gateway = originOf(hosted.gateway);
  if (pageOrigin && (pageOrigin === webApp || pageOrigin === gateway)) return pageOrigin;
  return webApp || hosted.webApp;
}

function pageOrigin() {
  try {
    return globalThis.location ? globalThis.location.origin : '';
  } catch {
    return '';
  }
}

/**
 * A new default node list (one node), with the token held for it in memory.
 * @returns {RemoteNode[]}
 */
export function defaultRemoteNodes() {
  return [
    {
      id: DEFAULT_NODE_ID,
      name: 'Tavix Mainnet Gateway (Tokyo)',
      url: defaultNodeUrl(pageOrigin()),
      authToken: nodeSecrets.get(DEFAULT_NODE_ID) ?? '',
      isDefault: true,
      status: 'unverified',
      latency: '--',
      verifiedAt: null,
    },
  ];
}

/**
 * The node list read fresh from storage: every node "unverified", with its
 * token from memory. Absent, empty or unreadable lists give the default list.
 * @returns {RemoteNode[]}
 */
export function getRemoteNodes() {
  let stored;
  try {
    stored = JSON.parse(getStorage(REMOTE_NODES_KEY, ''));
  } catch {
    stored = null;
  }
  if (!Array.isArray(stored) || stored.length === 0) return defaultRemoteNodes();
  return stored.map((node) => {
    const record = node !== null && typeof node === 'object' ? node : {};
    const authToken = nodeSecrets.get(record.id) ?? '';
    // Key order of a RemoteNode; stored extras follow.
    const copy = { id: record.id, name: record.name, url: record.url, authToken: '', ...record };
    copy.authToken = authToken;
    copy.status = 'unverified';
    return copy;
  });
}

/**
 * @typedef {object} RemoteNode
 * @property {string} id
 * @property {string} name
 * @property {string} url base URL without a trailing "/"
 * @property {string} authToken in memory only
 * @property {boolean} isDefault
 * @property {string} status unverified, unauthenticated, online, auth_failed, error or offline
 * @property {string} latency "--" or whole milliseconds followed by "ms"
 * @property {number|null} verifiedAt
 */
