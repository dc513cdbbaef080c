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
  checkLocalNodeHealth,
  updateAppNodeBadge,
  getActiveRemoteNode,
} from '../core.js';
import { failureText, settingsPage, whileBusy } from './settings-page.js';
import { remoteNodeCard, bindRemoteNodeCard } from './settings-nodes.js';
import { launcherCard, bindLauncherCard } from './settings-launcher.js';

/** @typedef {import('./settings-page.js').SettingsPage} SettingsPage */

/** The delay between the reset's notice and the reload. */
export const RESET_RELOAD_DELAY_MS = 800;

const MODES = [
  { value: 'local', key: 'app.mode_local', zh: '纯本地私有节点环境', en: 'Local Private Environment' },
  { value: 'remote', key: 'app.mode_remote', zh: '连接远程主网关', en: 'Remote Gateway Node' },
  { value: 'hybrid', key: 'app.mode_hybrid', zh: '本地存储 + 远程共识中继', en: 'Local Storage + Remote Relay' },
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

const LANGUAGES = [
  { code: 'zh', label: '🇨🇳 简体中文' },
  { code: 'en', label: '🇬🇧 English' },
];

/** The shortcut card's entries, in the order of the digit shortcuts (the tab registry's order). */
const SHORTCUTS = [
  ['首页总览', 'Home Overview'],
  ['Brisle 通讯', 'Brisle Comms'],
  ['社区论坛', 'Community Forum'],
  ['安全存储', 'Safe Storage'],
  ['应用中心', 'App Store'],
  ['网络节点', 'Mesh Nodes'],
  ['身份与贡献', 'Identity & Stake'],
  ['开发工具', 'Dev Tools'],
  ['系统设置', 'System Settings'],
];

// ---- Markup ----

/** @param {SettingsPage} page */
function warningBanner(page) {
  return html`
    <div id="settings-warning-banner" style="display: flex; gap: 16px; align-items: flex-start; background: rgba(239, 68, 68, 0.12); border: 1.5px solid var(--accent-red); border-radius: var(--radius-md); padding: 18px 20px;">
      <div style="font-size: 2rem; line-height: 1;">⚠️</div>
      <div style="flex: 1; min-width: 0;">
        <div style="color: var(--accent-red); font-weight: 700; margin-bottom: 6px;">${page.say('本地真实节点未运行 — 当前仅开放系统设置', 'Local Node Required — Only Settings Accessible')}</div>
        <p style="font-size: 0.85rem; color: var(--text-main); line-height: 1.6; margin-bottom: 12px;">${page.say(
          '当前客户端处于【本地节点】模式，但未在本地检测到运行中的 Tavix 节点服务 (http://127.0.0.1:8185)。在本地真实节点启动前，总览、聊天、文件存储、身份等其他选项卡已锁定。您可以启动本地节点后重试探测，或在此直接切换至远程网关。',
          'You are currently in Local Node Mode, but no Tavix daemon is detected at http://127.0.0.1:8185. All other tabs (Home, Chat, Files, Apps, Identity, etc.) are locked until a real node is verified, or until you switch to a remote gateway.',
        )}</p>
        <div style="display: flex; gap: 10px; flex-wrap: wrap;">
          <button type="button" id="settings-probe-top-btn" class="btn btn-primary btn-sm">⚡ ${page.say('立即探测本地节点 (8185)', 'Probe Local Node (8185)')}</button>
          <button type="button" id="settings-switch-remote-top-btn" class="btn btn-secondary btn-sm">🌐 ${page.say('一键切换至远程网关', 'One-Click Switch to Remote Gateway')}</button>
        </div>
      </div>
    </div>`;
}

/** @param {SettingsPage} page */
function header(page) {
  return html`
    <div>
      <h2 style="font-size: 1.25rem; font-weight: 700; color: var(--accent-cyan); margin-bottom: 4px;">${t('settings.title')}</h2>
      <p style="font-size: 0.82rem; color: var(--text-muted);">${page.say(
        '配置本地/远程节点拓扑、身份鉴权凭证、组件按需生命周期、外观主题与无障碍交互',
        'Configure local/remote node topology, authentication credentials, component lifecycle, themes and accessibility',
      )}</p>
    </div>`;
}

/** The address the endpoint field shows: the local one in local mode, else the active node's. */
function endpointAddress() {
  if (State.runtimeMode === 'local') return State.localGatewayUrl;
  return getActiveRemoteNode().url || State.gatewayUrl;
}

const LABEL_STYLE = 'display: flex; flex-direction: column; gap: 6px; font-size: 0.8rem; color: var(--text-muted);';

/** @param {SettingsPage} page */
function runtimeModeCard(page) {
  const local = State.runtimeMode === 'local';
  const options = MODES.map(
    ({ value, key, zh, en }) =>
      html`<option value="${value}"${State.runtimeMode === value ? html` selected` : ''}>${t(key)} (${page.say(zh, en)})</option>`,
  );
  return html`
    <div class="card" id="runtime-mode-card">
      <div class="card-title">${t('settings.runtime_mode')}</div>
      <div style="display: grid; grid-template-columns: repeat(auto-fit, minmax(260px, 1fr)); gap: 14px; margin: 10px 0;">
        <label style="${LABEL_STYLE}">
          ${page.say('客户端运行模式', 'Runtime Mode')}
          <select id="setting-mode-select" class="input-select">${options}</select>
        </label>
        <label style="${LABEL_STYLE}">
          ${page.say('当前生效网关端点', 'Active Gateway Endpoint')}
          <input type="text" id="setting-gateway-input" class="input-text" value="${endpointAddress()}">
        </label>
      </div>
      <p id="runtime-mode-hint" style="font-size: 0.78rem; color: var(--text-muted);">${
        local
          ? page.say('💡 本地模式将所有 RPC 与交互直接打入本地主机。本机必须真实运行有 Tavix 节点服务。', '💡 Local mode routes all RPC and transactions directly to localhost. A real running Tavix node is required.')
          : page.say('💡 远程模式通过云端可信网关中继访问，必须配置有效的访问鉴权 Token。', '💡 Remote mode routes traffic through an authenticated cloud gateway. Authentication token is mandatory.')
      }</p>
    </div>`;
}

/** The network name of the local node's status answer, "tavix-main" when it has none. */
function localNetworkName() {
  const network = State.localNodeDetails?.network;
  return network === undefined || network === null || network === '' ? 'tavix-main' : String(network);
}

/** @param {SettingsPage} page */
function localNodeCard(page) {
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
        <input type="text" id="setting-local-url-input" class="input-text" value="${State.localGatewayUrl}" style="font-family: var(--font-mono); max-width: 300px;">
        <button type="button" id="probe-local-node-btn" class="btn btn-secondary btn-sm">⚡ ${t('settings.local_node_probe')}</button>
        ${status === 'online' && html`<span id="local-node-online-note" style="font-size: 0.78rem; color: var(--accent-green);">✓ HTTP 200 OK (${localNetworkName()})</span>`}
      </div>
      ${status === 'offline' && html`
        <div id="local-node-help" style="margin-top: 12px; padding: 10px 12px; border: 1px dashed rgba(239, 68, 68, 0.4); background: rgba(239, 68, 68, 0.08); border-radius: var(--radius-sm); font-size: 0.78rem; color: var(--accent-red);">
          <b>${page.say('节点未就绪提示:', 'Notice:')}</b> ${t('settings.local_node_help')}
        </div>`}
    </div>`;
}

/** @param {SettingsPage} page */
function appearanceCards(page) {
  const themeButtons = THEMES.map(
    ({ name, icon, key }) =>
      html`<button type="button" class="theme-btn btn btn-sm ${State.theme === name ? 'btn-primary' : 'btn-secondary'}" data-theme="${name}">${icon} ${t(key)}</button>`,
  );
  const languageButtons = LANGUAGES.map(
    ({ code, label }) =>
      html`<button type="button" class="lang-btn btn btn-sm ${State.language === code ? 'btn-primary' : 'btn-secondary'}" data-lang="${code}">${label}</button>`,
  );
  return html`
    <div class="grid-cards" style="margin-bottom: 0;">
      <div class="card" id="theme-card">
        <div class="card-title">${page.say('外观主题', 'Appearance Theme')}</div>
        <div style="display: flex; gap: 8px; flex-wrap: wrap; margin-top: 10px;">${themeButtons}</div>
      </div>
      <div class="card" id="language-card">
        <div class="card-title">语言 / Language</div>
        <div style="display: flex; gap: 8px; flex-wrap: wrap; margin-top: 10px;">${languageButtons}</div>
      </div>
    </div>`;
}

/** @param {SettingsPage} page */
function shortcutCard(page) {
  const entries = SHORTCUTS.map(([zh, en], index) => html`<div>[${index + 1}] ${page.say(zh, en)}</div>`);
  return html`
    <div class="card" id="shortcut-card">
      <div class="card-title">${t('settings.accessibility')}</div>
      <p style="font-size: 0.82rem; color: var(--text-muted); margin-bottom: 10px;">${t('settings.keyboard_shortcuts')}</p>
      <div style="display: grid; grid-template-columns: repeat(auto-fill, minmax(200px, 1fr)); gap: 8px; font-family: var(--font-mono); font-size: 0.78rem; color: var(--accent-cyan);">${entries}</div>
    </div>`;
}

/** @param {SettingsPage} page */
function resetCard(page) {
  return html`
    <div class="card" id="reset-card" style="border-color: rgba(239, 68, 68, 0.4);">
      <div class="card-title" style="color: var(--accent-red);">${page.say('危险操作 / 缓存清理', 'Danger Zone / Cache Reset')}</div>
      <p style="font-size: 0.8rem; color: var(--text-muted); margin-bottom: 12px;">${page.say(
        '重置本地缓存、断开网关会话，但不会删除您存储在 NRS/Cofrex 中的链上物理密文：',
        'Reset local client cache and session state. On-chain ciphertext in NRS/Cofrex will not be deleted:',
      )}</p>
      <button type="button" id="clear-cache-btn" class="btn btn-danger btn-sm">${page.say('清除客户端本地缓存并重置会话', 'Clear Local Cache & Reset Session')}</button>
    </div>`;
}

// ---- Handlers ----

/**
 * Runs the local probe and reports it.
 * @param {SettingsPage} page
 * @param {string} onlineText the success notice (the two buttons word it differently)
 */
async function probeAndReport(page, onlineText) {
  const result = await checkLocalNodeHealth();
  if (result.ok) showToast(onlineText, 'success');
  else showToast(`${page.say('本地真实节点未响应: ', 'Local node unreachable: ')}${/** @type {{error: string}} */ (result).error}`, 'error');
}

/**
 * @param {HTMLElement} root
 * @param {SettingsPage} page
 */
function bindLocalNode(root, page) {
  const probeTop = /** @type {HTMLButtonElement | null} */ (root.querySelector('#settings-probe-top-btn'));
  probeTop?.addEventListener('click', async () => {
    await whileBusy(probeTop, '...', () =>
      probeAndReport(page, page.say('本地真实节点检测通过，状态在线！', 'Local node verified online!')),
    );
    page.redraw();
  });

  root.querySelector('#settings-switch-remote-top-btn')?.addEventListener('click', () => {
    State.runtimeMode = 'remote';
    setStorage('tavix_mode', 'remote');
    updateAppNodeBadge();
    showToast(page.say('已切换至远程网关模式', 'Switched to Remote Gateway mode'), 'success');
    page.redraw();
  });

  const probeCard = /** @type {HTMLButtonElement} */ (root.querySelector('#probe-local-node-btn'));
  probeCard.addEventListener('click', async () => {
    State.localGatewayUrl = /** @type {HTMLInputElement} */ (root.querySelector('#setting-local-url-input')).value.trim();
    await whileBusy(probeCard, page.say('正在探测...', 'Probing...'), () =>
      probeAndReport(page, page.say('本地真实节点检测通过，状态在线！', 'Local node verified successfully!')),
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
    State.runtimeMode = mode;
    setStorage('tavix_mode', mode);
    if (mode === 'local') await checkLocalNodeHealth();
    updateAppNodeBadge();
    showToast(`${page.say('客户端运行模式已切换为: ', 'Runtime mode switched to ')}${mode.toUpperCase()}`, 'info');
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
    showToast(page.say('端点已更新', 'Endpoint saved'), 'success');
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
      showToast(`${page.say('主题已切换为: ', 'Theme switched to: ')}${drawn}`, 'info');
      page.redraw();
    });
  }
  for (const button of /** @type {NodeListOf<HTMLButtonElement>} */ (root.querySelectorAll('.lang-btn'))) {
    const drawn = button.textContent;
    button.addEventListener('click', async () => {
      await setLanguage(/** @type {"zh" | "en"} */ (button.dataset.lang));
      showToast(`Language switched to: ${drawn}`, 'info');
      page.redraw();
    });
  }
}

/** @param {SettingsPage} page */
async function resetClient(page) {
  const confirmed = await showConfirm(
    page.say('重置确认', 'Reset Confirmation'),
    page.say('确定要清空本地所有会话与缓存吗？应用将恢复初始设置。', 'Are you sure you want to clear all local sessions and caches? The app will reset to defaults.'),
  );
  if (confirmed !== true) return;
  try {
    clearStorage();
  } catch (error) {
    // Nothing was reset: say so, and keep the page so the notice can be read.
    console.warn('[Settings] Local storage could not be cleared:', error);
    showToast(`${t('settings.reset_failed')}${failureText(error)}`, 'error');
    return;
  }
  showToast(page.say('缓存已清空，正在重置客户端...', 'Cache cleared, resetting client...'), 'success');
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
  const page = settingsPage(State.language === 'en', signal, () => renderSettings(container, { signal }), drawLatest);
  const showBanner = State.runtimeMode === 'local' && State.localNodeStatus !== 'online';

  container.innerHTML = html`
    <div id="settings-page" style="max-width: 950px; margin: 0 auto; display: flex; flex-direction: column; gap: 20px;">
      ${showBanner && warningBanner(page)}
      ${header(page)}
      ${runtimeModeCard(page)}
      ${localNodeCard(page)}
      ${remoteNodeCard(page)}
      ${launcherCard(page)}
      ${appearanceCards(page)}
      ${shortcutCard(page)}
      ${resetCard(page)}
    </div>`.markup;

  const root = /** @type {HTMLElement} */ (container.querySelector('#settings-page'));
  bindLocalNode(root, page);
  bindRuntimeMode(root, page);
  bindRemoteNodeCard(root, page);
  bindLauncherCard(root, page);
  bindAppearance(root, page);
  root.querySelector('#clear-cache-btn').addEventListener('click', () => resetClient(page));
}
