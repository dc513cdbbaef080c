// The settings tab: the way out when local mode has no node. It keeps no state
// of its own: every drawing reads State, every action changes State, the store
// or the node registry and then draws the whole page again.
import {
  State,
  t,
  html,
  setStorage,
  clearStorage,
  showToast,
  showConfirm,
  setTheme,
  setLanguage,
  setRuntimeMode,
  checkLocalNodeHealth,
  getActiveRemoteNode,
  errorText,
  whileBusy,
} from '../core.js';
import { settingsPage } from './settings-page.js';
import { remoteNodeCard, bindRemoteNodeCard } from './settings-nodes.js';
import { launcherCard, bindLauncherCard } from './settings-launcher.js';

/** @typedef {import('./settings-page.js').SettingsPage} SettingsPage */

/** The delay between the reset's notice and the reload. */
export const RESET_RELOAD_DELAY_MS = 800;

const MODES = [
  { value: 'local', key: 'app.mode_local', detailKey: 'settings_page.mode_local' },
  { value: 'remote', key: 'app.mode_remote', detailKey: 'settings_page.mode_remote' },
  { value: 'hybrid', key: 'app.mode_hybrid', detailKey: 'settings_page.mode_hybrid' },
];

const LOCAL_NODE_LOOK = {
  checking: { key: 'settings.local_node_checking', color: 'var(--accent-amber)' },
  online: { key: 'settings.local_node_online', color: 'var(--accent-green)' },
  offline: { key: 'settings.local_node_offline', color: 'var(--accent-red)' },
};

const THEMES = [
  { name: 'dark', icon: '🌙', key: 'app.theme_dark' },
  { name: 'light', icon: '☀️', key: 'app.theme_light' },
  { name: 'contrast', icon: '⚡', key: 'app.theme_contrast' },
];

/** The shortcut card's entries, in the order of the digit shortcuts (the tab table's order). */
const SHORTCUTS = ['home', 'chat', 'forum', 'files', 'apps', 'network', 'identity', 'devtools', 'settings'];

const LANGUAGES = [
  { code: 'zh', key: 'settings_page.language_zh' },
  { code: 'en', key: 'settings_page.language_en' },
];

// ---- Markup ----

function warningBanner() {
  return html`
    <div id="settings-warning-banner" style="display: flex; gap: 16px; align-items: flex-start; background: rgba(239, 68, 68, 0.12); border: 1.5px solid var(--accent-red); border-radius: var(--radius-md); padding: 18px 20px;">
      <div style="font-size: 2rem; line-height: 1;">⚠️</div>
      <div style="flex: 1; min-width: 0;">
        <div style="color: var(--accent-red); font-weight: 700; margin-bottom: 6px;">${t('settings_page.banner_title')}</div>
        <p style="font-size: 0.85rem; color: var(--text-main); line-height: 1.6; margin-bottom: 12px;">${t('settings_page.banner_text')}</p>
        <div style="display: flex; gap: 10px; flex-wrap: wrap;">
          <button type="button" id="settings-probe-top-btn" class="btn btn-primary btn-sm">⚡ ${t('settings_page.banner_probe')}</button>
          <button type="button" id="settings-switch-remote-top-btn" class="btn btn-secondary btn-sm">🌐 ${t('settings_page.banner_switch')}</button>
        </div>
      </div>
    </div>`;
}

function header() {
  return html`
    <div>
      <h2 style="font-size: 1.25rem; font-weight: 700; color: var(--accent-cyan); margin-bottom: 4px;">${t('settings.title')}</h2>
      <p style="font-size: 0.82rem; color: var(--text-muted);">${t('settings_page.subtitle')}</p>
    </div>`;
}

/** The address the endpoint field shows: the local one in local mode, else the active node's. */
function endpointAddress() {
  if (State.runtimeMode === 'local') return State.localGatewayUrl;
  return getActiveRemoteNode().url || State.gatewayUrl;
}

const LABEL_STYLE = 'display: flex; flex-direction: column; gap: 6px; font-size: 0.8rem; color: var(--text-muted);';

function runtimeModeCard() {
  const local = State.runtimeMode === 'local';
  const options = MODES.map(
    ({ value, key, detailKey }) =>
      html`<option value="${value}"${State.runtimeMode === value ? html` selected` : ''}>${t(key)} (${t(detailKey)})</option>`,
  );
  return html`
    <div class="card" id="runtime-mode-card">
      <div class="card-title">${t('settings.runtime_mode')}</div>
      <div style="display: grid; grid-template-columns: repeat(auto-fit, minmax(260px, 1fr)); gap: 14px; margin: 10px 0;">
        <label style="${LABEL_STYLE}">
          ${t('settings_page.mode_label')}
          <select id="setting-mode-select" class="input-select">${options}</select>
        </label>
        <label style="${LABEL_STYLE}">
          ${t('settings_page.endpoint_label')}
          <input type="text" id="setting-gateway-input" class="input-text" value="${endpointAddress()}">
        </label>
      </div>
      <p id="runtime-mode-hint" style="font-size: 0.78rem; color: var(--text-muted);">${
        local
          ? t('settings_page.hint_local')
          : t('settings_page.hint_remote')
      }</p>
    </div>`;
}

/** The network name of the local node's status answer, "tavix-main" when it has none. */
function localNetworkName() {
  const network = State.localNodeDetails?.network;
  return network === undefined || network === null || network === '' ? 'tavix-main' : String(network);
}

function localNodeCard() {
  const status = State.localNodeStatus;
  const look = LOCAL_NODE_LOOK[status] ?? LOCAL_NODE_LOOK.offline;
  return html`
    <div class="card" id="local-node-card" style="border-left: 4px solid ${look.color};">
      <div class="card-title">
        <span>${t('settings.local_node_title')}</span>
        <span class="status-badge" id="local-node-status" style="color: ${look.color};">
          <span class="status-dot" style="background: ${look.color}; box-shadow: 0 0 8px ${look.color};"></span>
          <span>${t(look.key)}</span>
        </span>
      </div>
      <p style="font-size: 0.82rem; color: var(--text-muted); margin-bottom: 12px;">${t('settings.local_node_desc')}</p>
      <div style="display: flex; align-items: center; gap: 10px; flex-wrap: wrap;">
        <input type="text" id="setting-local-url-input" class="input-text" value="${State.localGatewayUrl}" aria-label="${t('settings.local_node_title')}" style="font-family: var(--font-mono); max-width: 300px;">
        <button type="button" id="probe-local-node-btn" class="btn btn-secondary btn-sm">⚡ ${t('settings.local_node_probe')}</button>
        ${status === 'online' && html`<span id="local-node-online-note" style="font-size: 0.78rem; color: var(--accent-green);">✓ HTTP 200 OK (${localNetworkName()})</span>`}
      </div>
      ${status === 'offline' && html`
        <div id="local-node-help" style="margin-top: 12px; padding: 10px 12px; border: 1px dashed rgba(239, 68, 68, 0.4); background: rgba(239, 68, 68, 0.08); border-radius: var(--radius-sm); font-size: 0.78rem; color: var(--accent-red);">
          <b>${t('settings_page.help_notice')}</b> ${t('settings.local_node_help')}
        </div>`}
    </div>`;
}

function appearanceCards() {
  const themeButtons = THEMES.map(
    ({ name, icon, key }) =>
      html`<button type="button" class="theme-btn btn btn-sm ${State.theme === name ? 'btn-primary' : 'btn-secondary'}" data-theme="${name}">${icon} ${t(key)}</button>`,
  );
  const languageButtons = LANGUAGES.map(
    ({ code, key }) =>
      html`<button type="button" class="lang-btn btn btn-sm ${State.language === code ? 'btn-primary' : 'btn-secondary'}" data-lang="${code}">${t(key)}</button>`,
  );
  return html`
    <div class="grid-cards" style="margin-bottom: 0;">
      <div class="card" id="theme-card">
        <div class="card-title">${t('settings_page.theme_title')}</div>
        <div style="display: flex; gap: 8px; flex-wrap: wrap; margin-top: 10px;">${themeButtons}</div>
      </div>
      <div class="card" id="language-card">
        <div class="card-title">${t('settings_page.language_title')}</div>
        <div style="display: flex; gap: 8px; flex-wrap: wrap; margin-top: 10px;">${languageButtons}</div>
      </div>
    </div>`;
}

function shortcutCard() {
  const entries = SHORTCUTS.map((name, index) => html`<div>[${index + 1}] ${t(`shortcut.${name}`)}</div>`);
  return html`
    <div class="card" id="shortcut-card">
      <div class="card-title">${t('settings.accessibility')}</div>
      <p style="font-size: 0.82rem; color: var(--text-muted); margin-bottom: 10px;">${t('settings.keyboard_shortcuts')}</p>
      <div style="display: grid; grid-template-columns: repeat(auto-fill, minmax(200px, 1fr)); gap: 8px; font-family: var(--font-mono); font-size: 0.78rem; color: var(--accent-cyan);">${entries}</div>
    </div>`;
}

function resetCard() {
  return html`
    <div class="card" id="reset-card" style="border-color: rgba(239, 68, 68, 0.4);">
      <div class="card-title" style="color: var(--accent-red);">${t('settings_page.reset_title')}</div>
      <p style="font-size: 0.8rem; color: var(--text-muted); margin-bottom: 12px;">${t('settings_page.reset_text')}</p>
      <button type="button" id="clear-cache-btn" class="btn btn-danger btn-sm">${t('settings_page.reset_button')}</button>
    </div>`;
}

// ---- Handlers ----

/**
 * Runs the local probe and reports it.
 * @param {string} onlineText the success notice (the two buttons word it differently)
 */
async function probeAndReport(onlineText) {
  const result = await checkLocalNodeHealth();
  if (result.ok) showToast(onlineText, 'success');
  else showToast(`${t('settings_page.probe_failed')}${/** @type {{error: string}} */ (result).error}`, 'error');
}

/**
 * @param {HTMLElement} root
 * @param {SettingsPage} page
 */
function bindLocalNode(root, page) {
  const probeTop = /** @type {HTMLButtonElement | null} */ (root.querySelector('#settings-probe-top-btn'));
  probeTop?.addEventListener('click', async () => {
    await whileBusy(probeTop, '...', () =>
      probeAndReport(t('settings_page.probe_online')),
    );
    page.redraw();
  });

  root.querySelector('#settings-switch-remote-top-btn')?.addEventListener('click', () => {
    setRuntimeMode('remote');
    showToast(t('settings_page.switched_remote'), 'success');
    page.redraw();
  });

  const probeCard = /** @type {HTMLButtonElement} */ (root.querySelector('#probe-local-node-btn'));
  probeCard.addEventListener('click', async () => {
    State.localGatewayUrl = /** @type {HTMLInputElement} */ (root.querySelector('#setting-local-url-input')).value.trim();
    await whileBusy(probeCard, t('settings_page.probing'), () =>
      probeAndReport(t('settings_page.probe_verified')),
    );
    page.redraw();
  });
}

/**
 * @param {HTMLElement} root
 * @param {SettingsPage} page
 */
function bindRuntimeMode(root, page) {
  const select = /** @type {HTMLSelectElement} */ (root.querySelector('#setting-mode-select'));
  select.addEventListener('change', async () => {
    const mode = select.value;
    setRuntimeMode(mode);
    if (mode === 'local') await checkLocalNodeHealth();
    showToast(`${t('settings_page.mode_switched')}${mode.toUpperCase()}`, 'info');
    page.redraw();
  });

  const endpoint = /** @type {HTMLInputElement} */ (root.querySelector('#setting-gateway-input'));
  endpoint.addEventListener('change', () => {
    const address = endpoint.value.trim();
    if (State.runtimeMode === 'local') {
      State.localGatewayUrl = address;
    } else {
      State.gatewayUrl = address;
      setStorage('tavix_gateway', address);
    }
    showToast(t('settings_page.endpoint_saved'), 'success');
  });
}

/**
 * @param {HTMLElement} root
 * @param {SettingsPage} page
 */
function bindAppearance(root, page) {
  for (const button of /** @type {NodeListOf<HTMLButtonElement>} */ (root.querySelectorAll('.theme-btn'))) {
    const drawn = button.textContent;
    button.addEventListener('click', () => {
      // The shell draws the tab again on the theme event; that drawing then stays.
      setTheme(button.dataset.theme);
      showToast(`${t('settings_page.theme_switched')}${drawn}`, 'info');
      page.redraw();
    });
  }
  for (const button of /** @type {NodeListOf<HTMLButtonElement>} */ (root.querySelectorAll('.lang-btn'))) {
    const drawn = button.textContent;
    button.addEventListener('click', async () => {
      await setLanguage(/** @type {"zh" | "en"} */ (button.dataset.lang));
      showToast(`${t('settings_page.language_switched')}${drawn}`, 'info');
      page.redraw();
    });
  }
}

async function resetClient() {
  const confirmed = await showConfirm(
    t('settings_page.reset_confirm_title'),
    t('settings_page.reset_confirm_text'),
  );
  if (confirmed !== true) return;
  try {
    clearStorage();
  } catch (error) {
    // Nothing was reset: say so, and keep the page so the notice can be read.
    console.warn('[Settings] Local storage could not be cleared:', error);
    showToast(`${t('settings.reset_failed')}${errorText(error)}`, 'error');
    return;
  }
  showToast(t('settings_page.reset_done'), 'success');
  setTimeout(() => location.reload(), RESET_RELOAD_DELAY_MS);
}

// ---- Page ----

/**
 * The latest drawing: where an action that ends after the shell drew the page
 * afresh shows its result, while its signal says the page is still shown.
 * @type {{ container: HTMLElement, signal: AbortSignal } | null}
 */
let latestDrawing = null;

function drawLatest() {
  const latest = latestDrawing;
  if (latest && !latest.signal.aborted) renderSettings(latest.container, { signal: latest.signal });
}

/**
 * Draws the settings page into `container` and binds its handlers; does
 * nothing without a container. The page's own actions draw it again when they
 * end: into the same container with the same signal, or, when the shell has
 * drawn the page afresh meanwhile (language, theme, a second click on
 * Settings), into that drawing; nothing once the tab was left.
 * @param {HTMLElement} container
 * @param {{ signal?: AbortSignal }} [context]
 */
export function renderSettings(container, { signal = new AbortController().signal } = {}) {
  if (!container) return;
  latestDrawing = { container, signal };
  const page = settingsPage(signal, () => renderSettings(container, { signal }), drawLatest);
  const showBanner = State.runtimeMode === 'local' && State.localNodeStatus !== 'online';

  container.innerHTML = html`
    <div id="settings-page" style="max-width: 950px; margin: 0 auto; display: flex; flex-direction: column; gap: 20px;">
      ${showBanner && warningBanner()}
      ${header()}
      ${runtimeModeCard()}
      ${localNodeCard()}
      ${remoteNodeCard()}
      ${launcherCard()}
      ${appearanceCards()}
      ${shortcutCard()}
      ${resetCard()}
    </div>`.markup;

  const root = /** @type {HTMLElement} */ (container.querySelector('#settings-page'));
  bindLocalNode(root, page);
  bindRuntimeMode(root, page);
  bindRemoteNodeCard(root, page);
  bindLauncherCard(root, page);
  bindAppearance(root, page);
  root.querySelector('#clear-cache-btn').addEventListener('click', () => resetClient());
}
