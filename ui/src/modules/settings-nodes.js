// The settings page's remote node card: the node list with its tests, the
// activation, the in-memory tokens and deletion, and the form that adds a node.
// Tokens are never drawn: every token field starts empty.
import {
  State,
  t,
  html,
  showToast,
  showConfirm,
  getRemoteNodes,
  saveRemoteNodes,
  getActiveRemoteNode,
  setActiveRemoteNode,
  addRemoteNode,
  removeRemoteNode,
  verifyRemoteNodeAuth,
  travelsUnencrypted,
  outOfWindowReach,
  errorText,
  whileBusy,
} from '../core.js';

/** @typedef {import('./settings-page.js').SettingsPage} SettingsPage */

/**
 * A node's status as the row shows it. An untested node reads "未验证" in
 * both languages.
 * @param {import('../core/nodes.js').RemoteNode} node
 * @returns {{text: string, color: string}}
 */
export function nodeStatusView(node) {
  switch (node.status) {
    case 'online':
      return { text: `${t('settings.auth_valid')} (${node.latency || '--'})`, color: 'var(--accent-green)' };
    case 'unauthenticated':
      return { text: t('settings.auth_required'), color: 'var(--accent-amber)' };
    case 'auth_failed':
      return { text: t('settings.auth_invalid'), color: 'var(--accent-red)' };
    case 'offline':
      return { text: t('app.status_offline'), color: 'var(--text-dim)' };
    default:
      return { text: t('node_card.unverified'), color: 'var(--text-dim)' };
  }
}

function nodeRow(node, activeId) {
  const active = node.id === activeId;
  const status = nodeStatusView(node);
  const testLabel = t('settings.test_auth');
  return html`
    <div class="remote-node-row" data-id="${node.id}" style="background: var(--bg-input); border: 1px solid ${active ? 'var(--accent-cyan)' : 'var(--border-subtle)'}; border-radius: var(--radius-sm); padding: 14px 16px;">
      <div style="display: flex; justify-content: space-between; align-items: flex-start; gap: 12px; flex-wrap: wrap;">
        <div style="min-width: 0;">
          <div style="display: flex; align-items: center; gap: 8px; flex-wrap: wrap;">
            <span class="remote-node-name" style="font-weight: 600; font-size: 0.92rem; color: var(--text-main);">${node.name}</span>
            ${active && html`<span class="badge remote-node-active" style="background: rgba(2,132,199,0.2); color: var(--accent-cyan); font-size: 0.68rem; padding: 2px 6px; border-radius: 4px;">${t('settings.active_badge')}</span>`}
            ${node.isDefault === true && html`<span class="badge remote-node-default" style="background: rgba(147,51,234,0.15); color: var(--accent-purple); font-size: 0.68rem; padding: 2px 6px; border-radius: 4px;">${t('node_card.default_badge')}</span>`}
          </div>
          <div class="remote-node-url" style="font-family: var(--font-mono); font-size: 0.78rem; color: var(--text-dim); overflow-wrap: anywhere; margin-top: 4px;">${node.url}</div>
          ${node.status === 'offline' && outOfWindowReach(node.url) && html`<div class="remote-node-reach" style="font-size: 0.75rem; color: var(--accent-amber); margin-top: 4px;">${t('settings.window_cannot_reach')}</div>`}
        </div>
        <div style="display: flex; align-items: center; gap: 8px; flex-wrap: wrap;">
          <span class="remote-node-status" style="font-size: 0.75rem; font-weight: 600; color: ${status.color};">● ${status.text}</span>
          <button type="button" class="test-node-btn btn btn-secondary btn-sm" data-id="${node.id}" title="${testLabel}">⚡ ${testLabel}</button>
          ${!active && html`<button type="button" class="activate-node-btn btn btn-primary btn-sm" data-id="${node.id}">${t('settings.set_active')}</button>`}
          ${node.isDefault !== true && html`<button type="button" class="delete-node-btn btn btn-danger btn-sm" data-id="${node.id}" title="${t('settings.delete_node')}">🗑️</button>`}
        </div>
      </div>
      <div style="display: flex; align-items: center; gap: 8px; margin-top: 10px; flex-wrap: wrap;">
        <span style="font-size: 0.78rem; color: var(--text-muted);">${t('settings.auth_token')}:</span>
        <input type="password" class="node-token-input input-text" data-id="${node.id}" value="" autocomplete="off" placeholder="${t('settings.auth_token_tip')}" style="flex: 1; min-width: 160px; height: 30px;">
        <button type="button" class="save-token-btn btn btn-secondary btn-sm" data-id="${node.id}" style="height: 30px;">${t('common.save')}</button>
      </div>
    </div>`;
}

/** The card's markup. */
export function remoteNodeCard() {
  const nodes = State.remoteNodes ?? getRemoteNodes();
  const activeId = getActiveRemoteNode().id;
  return html`
    <div class="card" id="remote-node-card">
      <div class="card-title">
        <span>${t('settings.remote_nodes_title')}</span>
        <span style="font-size: 0.72rem; color: var(--accent-purple); font-weight: normal;">${t('node_card.subtitle')}</span>
      </div>
      <p style="font-size: 0.82rem; color: var(--text-muted); margin-bottom: 14px;">${t('settings.remote_nodes_desc')}</p>
      <div id="remote-node-list" style="display: flex; flex-direction: column; gap: 12px;">
        ${nodes.map((node) => nodeRow(node, activeId))}
      </div>
      <div style="border-top: 1px solid var(--border-subtle); margin-top: 16px; padding-top: 14px;">
        <div style="font-size: 0.88rem; font-weight: 600; margin-bottom: 10px;">+ ${t('settings.add_node')}</div>
        <div style="display: grid; grid-template-columns: repeat(auto-fit, minmax(220px, 1fr)); gap: 12px; margin-bottom: 12px;">
          <label style="display: flex; flex-direction: column; gap: 6px; font-size: 0.78rem; color: var(--text-muted);">
            ${t('settings.node_name')}
            <input type="text" id="new-node-name" class="input-text" placeholder="${t('node_card.name_example')}">
          </label>
          <label style="display: flex; flex-direction: column; gap: 6px; font-size: 0.78rem; color: var(--text-muted);">
            ${t('settings.node_url')}
            <input type="text" id="new-node-url" class="input-text" placeholder="${t('node_card.url_example')}">
          </label>
          <label style="display: flex; flex-direction: column; gap: 6px; font-size: 0.78rem; color: var(--text-muted);">
            ${t('settings.auth_token')}
            <input type="password" id="new-node-token" class="input-text" autocomplete="off" placeholder="${t('node_card.token_example')}">
          </label>
        </div>
        <button type="button" id="add-node-btn" class="btn btn-primary btn-sm">+ ${t('settings.add_node_btn')}</button>
      </div>
    </div>`;
}

/** The row's token field, found by comparing ids (an id is outside text). */
function tokenFieldOf(root, id) {
  return [...root.querySelectorAll('.node-token-input')].find((field) => field.dataset.id === id) ?? null;
}

/**
 * Tests a node. A node that has left the stored list since the page was drawn
 * (another window of the client removed it, or the store could not keep it)
 * ends as a failure, and the live list is read again so the page shows the
 * list as it now is.
 * @param {string} id
 * @returns {Promise<{ok: true, latency: string} | {ok: false, error: string}>}
 */
async function checkNode(id) {
  try {
    return await verifyRemoteNodeAuth(id);
  } catch (error) {
    State.remoteNodes = getRemoteNodes();
    return { ok: false, error: errorText(error) };
  }
}

/**
 * A failed check's notice: the prefix and the error, and, where the desktop
 * window's content policy kept the page from the node, a line saying so.
 * @param {string} prefix
 * @param {{error: string}} outcome
 * @param {string} url the node's address
 */
function checkFailureText(prefix, outcome, url) {
  const text = `${prefix}${outcome.error}`;
  return outOfWindowReach(url) ? `${text}\n${t('settings.window_cannot_reach')}` : text;
}

/** Warns when the node's token would travel unencrypted; the node is kept all the same. */
function warnIfUnencrypted(node) {
  if (node && travelsUnencrypted(node.url)) showToast(t('settings.insecure_node_warning'), 'warning');
}

/**
 * @param {HTMLButtonElement} button
 * @param {SettingsPage} page
 */
async function testNode(button, page) {
  const id = button.dataset.id;
  const url = getRemoteNodes().find((node) => node.id === id)?.url ?? '';
  const outcome = await whileBusy(button, '...', () => checkNode(id));
  if (outcome.ok) showToast(`${t('node_card.check_ok')}${outcome.latency}`, 'success');
  else showToast(checkFailureText(t('node_card.check_failed'), /** @type {{error: string}} */ (outcome), url), 'error');
  page.redraw();
}

/**
 * @param {string} id
 * @param {SettingsPage} page
 */
function activateNode(id, page) {
  if (setActiveRemoteNode(id)) {
    showToast(t('node_card.activated'), 'success');
    warnIfUnencrypted(getActiveRemoteNode());
  } else {
    // Not in the live list any more: nothing was switched, so say so.
    showToast(t('node_card.not_found') + id, 'error');
  }
  page.redraw();
}

/**
 * @param {HTMLElement} root
 * @param {string} id
 * @param {SettingsPage} page
 */
function saveToken(root, id, page) {
  const field = tokenFieldOf(root, id);
  if (!field) return;
  const token = field.value.trim();
  const nodes = getRemoteNodes();
  const node = nodes.find((candidate) => candidate.id === id);
  if (!node) return;
  node.authToken = token;
  saveRemoteNodes(nodes);
  showToast(t('node_card.token_saved'), 'success');
  page.redraw();
}

/**
 * @param {string} id
 * @param {SettingsPage} page
 */
async function deleteNode(id, page) {
  const confirmed = await showConfirm(
    t('node_card.delete_title'),
    t('node_card.delete_text'),
  );
  if (confirmed !== true) return;
  try {
    removeRemoteNode(id);
  } catch (error) {
    showToast(errorText(error), 'error');
    return;
  }
  showToast(t('node_card.deleted'), 'success');
  page.redraw();
}

/**
 * @param {HTMLElement} root
 * @param {SettingsPage} page
 */
async function addNode(root, page) {
  const name = /** @type {HTMLInputElement} */ (root.querySelector('#new-node-name')).value.trim();
  const url = /** @type {HTMLInputElement} */ (root.querySelector('#new-node-url')).value.trim();
  const token = /** @type {HTMLInputElement} */ (root.querySelector('#new-node-token')).value.trim();
  if (url === '') {
    showToast(t('node_card.url_required'), 'error');
    return;
  }
  if (!url.startsWith('http://') && !url.startsWith('https://')) {
    showToast(t('node_card.url_scheme'), 'error');
    return;
  }
  if (token === '') {
    showToast(t('node_card.token_required'), 'error');
    return;
  }
  const node = addRemoteNode({ name: name || url, url, authToken: token });
  showToast(t('node_card.added'), 'info');
  warnIfUnencrypted(node);
  const outcome = await checkNode(node.id);
  if (outcome.ok) showToast(t('node_card.added_ok'), 'success');
  else showToast(checkFailureText(t('node_card.added_failed'), /** @type {{error: string}} */ (outcome), node.url), 'error');
  page.redraw();
}

/**
 * Binds the card's handlers.
 * @param {HTMLElement} root the page's element
 * @param {SettingsPage} page
 */
export function bindRemoteNodeCard(root, page) {
  for (const button of /** @type {NodeListOf<HTMLButtonElement>} */ (root.querySelectorAll('.test-node-btn'))) {
    button.addEventListener('click', () => testNode(button, page));
  }
  for (const button of /** @type {NodeListOf<HTMLButtonElement>} */ (root.querySelectorAll('.activate-node-btn'))) {
    button.addEventListener('click', () => activateNode(button.dataset.id, page));
  }
  for (const button of /** @type {NodeListOf<HTMLButtonElement>} */ (root.querySelectorAll('.save-token-btn'))) {
    button.addEventListener('click', () => saveToken(root, button.dataset.id, page));
  }
  for (const button of /** @type {NodeListOf<HTMLButtonElement>} */ (root.querySelectorAll('.delete-node-btn'))) {
    button.addEventListener('click', () => deleteNode(button.dataset.id, page));
  }
  // Disabled until the new node's check ends: a second click would add it twice.
  const add = /** @type {HTMLButtonElement} */ (root.querySelector('#add-node-btn'));
  add.addEventListener('click', () => whileBusy(add, null, () => addNode(root, page)));
}
