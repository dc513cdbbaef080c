// The node badge, the DID pill and the lock marks on the navigation items.
// Every text here is set as text; node names and DIDs come from outside.
import { LOCAL_GATEWAY_PORT } from './local-gateway.js';
import { getActiveRemoteNode, isLocalNodeOffline } from './selection.js';
import { State } from './state.js';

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

const isEnglish = () => State.language === 'en';

/**
 * The node badge's text and dot colour for the current mode and node.
 * @returns {{text: string, color: string}}
 */
export function nodeBadge() {
  const en = isEnglish();
  if (State.runtimeMode === 'local') {
    if (State.localNodeStatus === 'online') {
      const label = en ? 'Local Node: Online' : '本地节点: 在线';
      return { text: `${label} (${LOCAL_GATEWAY_PORT})`, color: 'var(--accent-green)' };
    }
    if (State.localNodeStatus === 'checking') {
      return { text: en ? 'Local Node: Checking...' : '本地节点: 检测中...', color: 'var(--accent-amber)' };
    }
    return { text: en ? 'Local Node: Offline (Not Running)' : '本地节点: 离线 (未启动)', color: 'var(--accent-red)' };
  }
  const node = getActiveRemoteNode();
  if (node.status === 'online') {
    const label = `${node.name} (${node.latency})`;
    return { text: en ? `Remote: ${label}` : `远程网关: ${label}`, color: 'var(--accent-green)' };
  }
  if (node.status === 'unauthenticated') {
    return { text: en ? 'Remote: Auth Required' : '远程网关: 待鉴权凭证', color: 'var(--accent-amber)' };
  }
  return { text: en ? 'Remote: Disconnected' : '远程网关: 无法连接', color: 'var(--accent-red)' };
}

/**
 * The DID pill's text and colours.
 * @returns {{text: string, color: string, border: string}}
 */
export function didPill() {
  if (isLocalNodeOffline()) {
    return {
      text: isEnglish() ? 'Local: Offline (No Node)' : '本地节点离线 (无可用身份)',
      color: 'var(--accent-red)',
      border: 'rgba(239, 68, 68, 0.4)',
    };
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
  const title = isEnglish() ? 'Locked: Local node is offline (Settings only)' : '已锁定: 本地节点未运行 (仅开放系统设置)';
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
