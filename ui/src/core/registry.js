// The remote node list: saving, activation, adding and removing nodes.
import { Events } from './events.js';
import { ACTIVE_NODE_KEY, DEFAULT_NODE_ID, defaultRemoteNodes, getRemoteNodes, nodeSecrets, REMOTE_NODES_KEY } from './nodes.js';
import { getActiveRemoteNode } from './selection.js';
import { State } from './state.js';
import { getStorage, setStorage } from './storage.js';

/**
 * Makes `nodes` the live list: tokens go to memory, the list without them to
 * storage; announces `remote_nodes_changed` with the whole list.
 * @param {import('./nodes.js').RemoteNode[]} nodes
 */
export function saveRemoteNodes(nodes) {
  for (const node of nodes) nodeSecrets.set(node.id, node.authToken || '');
  const stored = nodes.map(({ authToken, ...rest }) => rest);
  setStorage(REMOTE_NODES_KEY, JSON.stringify(stored));
  State.remoteNodes = nodes;
  Events.emit('remote_nodes_changed', nodes);
}

/**
 * Activates a node of the live list: requests in the remote modes go to its
 * address with its token. The local gateway's token is not touched.
 * @param {string} id
 * @returns {boolean} false when no such node (nothing changes)
 */
export function setActiveRemoteNode(id) {
  const node = State.remoteNodes.find((candidate) => candidate.id === id);
  if (!node) return false;
  State.activeRemoteNodeId = id;
  State.gatewayUrl = node.url;
  setStorage(ACTIVE_NODE_KEY, id);
  setStorage('tavix_gateway', node.url);
  Events.emit('active_node_changed', node);
  return true;
}

/** "node-", the time in base 36, "-", five random base-36 characters. */
function newNodeId() {
  const random = crypto.getRandomValues(new Uint8Array(5));
  const suffix = Array.from(random, (byte) => (byte % 36).toString(36)).join('');
  return `node-${Date.now().toString(36)}-${suffix}`;
}

/**
 * Appends a node to the stored list. The URL loses surrounding blanks and
 * trailing slashes; an empty name takes the cleaned URL.
 * @param {{name?: string, url?: string, authToken?: string}} input
 * @returns {import('./nodes.js').RemoteNode}
 */
export function addRemoteNode({ name, url, authToken } = {}) {
  const nodes = getRemoteNodes();
  const cleanUrl = String(url ?? '').trim().replace(/\/+$/, '');
  const token = String(authToken ?? '').trim();
  const node = {
    id: newNodeId(),
    name: String(name ?? '').trim() || cleanUrl,
    url: cleanUrl,
    authToken: token,
    isDefault: false,
    status: token ? 'unverified' : 'unauthenticated',
    latency: '--',
    verifiedAt: null,
  };
  nodes.push(node);
  saveRemoteNodes(nodes);
  return node;
}

/**
 * Removes a node; when it was active, the first remaining node takes over.
 * @param {string} id
 * @returns {boolean} false when no such node
 * @throws {Error} for the default node
 */
export function removeRemoteNode(id) {
  const nodes = getRemoteNodes();
  const node = nodes.find((candidate) => candidate.id === id);
  if (!node) return false;
  if (node.isDefault === true || node.id === DEFAULT_NODE_ID) {
    throw new Error('Default system node cannot be deleted');
  }
  const activeId = State.activeRemoteNodeId || getStorage(ACTIVE_NODE_KEY, DEFAULT_NODE_ID);
  let remaining = nodes.filter((candidate) => candidate !== node);
  // Only a hand-edited list lacks the default node; never leave it empty, or
  // the removed node's token would stay in force for the fallback node.
  if (remaining.length === 0) remaining = defaultRemoteNodes();
  saveRemoteNodes(remaining);
  if (id === activeId) setActiveRemoteNode(remaining[0].id);
  return true;
}

export { getActiveRemoteNode };
