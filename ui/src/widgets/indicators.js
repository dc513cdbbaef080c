// The indicators view: the node badge, the DID pill and the lock marks on the
// navigation items. It subscribes once, to the events that change what it
// shows, and draws; the modules that change the state only announce it.
// Every text here is set as text; node names and DIDs come from outside.
import { Events } from '../core/events.js';
import { t } from '../core/i18n.js';
import { LOCAL_GATEWAY_PORT } from '../core/local-gateway.js';
import { getActiveRemoteNode, isLocalNodeOffline } from '../core/selection.js';
import { State } from '../core/state.js';

/**
 * A DID of more than 24 characters as its first 14, "..." and its last 6.
 * @param {string} did
 * @returns {string}
 */
export function shortenDid(did) {
  const text = String(did ?? '');
  return text.length > 24 ? `${text.slice(0, 14)}...${text.slice(-6)}` : text;
}

function element(id) {
  return typeof document === 'undefined' ? null : document.getElementById(id);
}

/**
 * The node badge's text and dot colour for the current mode and node.
 * @returns {{text: string, color: string}}
 */
export function nodeBadge() {
  if (State.runtimeMode === 'local') {
    if (State.localNodeStatus === 'online') {
      return { text: `${t('badge.local_online')} (${LOCAL_GATEWAY_PORT})`, color: 'var(--accent-green)' };
    }
    if (State.localNodeStatus === 'checking') return { text: t('badge.local_checking'), color: 'var(--accent-amber)' };
    return { text: t('badge.local_offline'), color: 'var(--accent-red)' };
  }
  const node = getActiveRemoteNode();
  if (node.status === 'online') {
    return { text: `${t('badge.remote')}${node.name} (${node.latency})`, color: 'var(--accent-green)' };
  }
  if (node.status === 'unauthenticated') return { text: t('badge.remote_auth_required'), color: 'var(--accent-amber)' };
  return { text: t('badge.remote_disconnected'), color: 'var(--accent-red)' };
}

/**
 * The DID pill's text and colours.
 * @returns {{text: string, color: string, border: string}}
 */
export function didPill() {
  if (isLocalNodeOffline()) {
    return { text: t('badge.did_offline'), color: 'var(--accent-red)', border: 'rgba(239, 68, 68, 0.4)' };
  }
  if (State.runtimeMode === 'local' && State.localNodeStatus === 'online') {
    const identity = State.localNodeDetails?.identity;
    const did = (typeof identity === 'string' && identity) || State.userDid || 'did:tavix:local:node0';
    return { text: shortenDid(did), color: 'var(--accent-green)', border: 'rgba(16, 185, 129, 0.4)' };
  }
  let did = State.userDid;
  if (!did) {
    const node = getActiveRemoteNode();
    did = `did:tavix:${node.name || node.id}`;
  }
  return { text: shortenDid(did), color: 'var(--accent-cyan)', border: 'var(--border-subtle)' };
}

/** Refreshes the lock marks of the navigation items and the DID pill. */
export function updateNavLockState() {
  if (typeof document === 'undefined') return;
  const offline = isLocalNodeOffline();
  const title = t('badge.locked');
  /** @type {NodeListOf<HTMLElement>} */
  const items = document.querySelectorAll('.nav-item, .bottom-item');
  for (const item of items) {
    if (item.dataset.tab === 'settings') continue;
    if (offline) {
      item.classList.add('nav-locked');
      item.title = title;
    } else {
      item.classList.remove('nav-locked');
      item.removeAttribute('title');
    }
  }
  const pill = element('user-did-pill');
  if (pill) {
    const { text, color, border } = didPill();
    pill.textContent = text;
    pill.style.color = color;
    pill.style.borderColor = border;
  }
}

/** Refreshes the node badge, then the lock marks and the DID pill. */
export function updateAppNodeBadge() {
  const label = element('sidebar-node-label');
  if (label) {
    const { text, color } = nodeBadge();
    label.textContent = text;
    /** @type {HTMLElement|null} */
    const dot = document.querySelector('#sidebar .status-dot');
    if (dot) dot.style.backgroundColor = color;
  }
  updateNavLockState();
}

// What the indicators show changes with these, and only with these.
for (const event of ['local_node_status_changed', 'active_node_changed', 'remote_nodes_changed', 'mode_changed', 'language_changed']) {
  Events.on(event, () => updateAppNodeBadge());
}
