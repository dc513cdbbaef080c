// Which gateway the client works against: the active remote node and the
// local node's gate.
import { ACTIVE_NODE_KEY, DEFAULT_NODE_ID, defaultRemoteNodes, getRemoteNodes } from './nodes.js';
import { State } from './state.js';
import { getStorage } from './storage.js';

/**
 * The active remote node from the live list; falls back to the first node,
 * then to the default node. Never empty.
 * @returns {import('./nodes.js').RemoteNode}
 */
export function getActiveRemoteNode() {
  const nodes = State.remoteNodes ?? getRemoteNodes();
  const wanted = State.activeRemoteNodeId || getStorage(ACTIVE_NODE_KEY, DEFAULT_NODE_ID);
  return nodes.find((node) => node.id === wanted) ?? nodes[0] ?? defaultRemoteNodes()[0];
}

/**
 * True exactly when the mode is local and the local node is offline.
 * @returns {boolean}
 */
export function isLocalNodeOffline() {
  return State.runtimeMode === 'local' && State.localNodeStatus === 'offline';
}
