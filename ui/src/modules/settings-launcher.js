// The settings page's component launcher: starts and stops the node's local
// services through the host bridge. It never asks for statuses by itself, so a
// row reads UNVERIFIED until its component has been switched once.
import { State, t, html, showToast, errorText, whileBusy } from '../core.js';

/** @typedef {import('./settings-page.js').SettingsPage} SettingsPage */

/**
 * How a component's status is shown: lower-cased, "offline" when empty;
 * running exactly when "online".
 * @param {unknown} status
 * @returns {{running: boolean, text: string, color: string}}
 */
export function componentStatusView(status) {
  const word = String(status || 'offline').toLowerCase();
  const running = word === 'online';
  return { running, text: word.toUpperCase(), color: running ? 'var(--accent-green)' : 'var(--accent-red)' };
}

function componentRow(key, record) {
  const status = componentStatusView(record.status);
  const port = record.port === undefined || record.port === null || record.port === '' ? 'N/A' : record.port;
  const switchClass = status.running ? 'btn-danger' : 'btn-primary';
  const switchLabel = status.running
    ? t('launcher.stop')
    : t('launcher.start');
  return html`
    <div class="component-row" data-key="${key}" style="display: flex; justify-content: space-between; align-items: center; gap: 12px; background: var(--bg-input); border: 1px solid var(--border-subtle); border-radius: var(--radius-sm); padding: 12px 16px;">
      <div style="min-width: 0;">
        <div class="component-name" style="font-weight: 600; font-size: 0.9rem;">${record.name || key}</div>
        <div style="font-family: var(--font-mono); font-size: 0.75rem; color: var(--text-dim);">${t('launcher.port')}: ${port} • ${t('launcher.status')}: <span class="component-status" style="color: ${status.color};">${status.text}</span></div>
      </div>
      <button type="button" class="toggle-comp-btn btn btn-sm ${switchClass}" data-key="${key}">${switchLabel}</button>
    </div>`;
}

/** The card's markup. */
export function launcherCard() {
  const rows = Object.entries(State.components ?? {}).map(([key, record]) => componentRow(key, record ?? {}));
  return html`
    <div class="card" id="component-launcher-card">
      <div class="card-title">
        <span>${t('settings.components_lifecycle')}</span>
        <span style="font-size: 0.72rem; color: var(--accent-cyan); font-weight: normal;">${t('launcher.subtitle')}</span>
      </div>
      <p style="font-size: 0.82rem; color: var(--text-muted); margin-bottom: 14px;">${t('launcher.intro')}</p>
      <div style="display: flex; flex-direction: column; gap: 10px;">${rows}</div>
    </div>`;
}

/** The host bridge's invoke, or null in a plain browser. */
function hostInvoke() {
  const host = globalThis.tavixHost;
  return host && typeof host.invoke === 'function' ? host.invoke.bind(host) : null;
}

/**
 * The row's status for a host record: "online" for an active unit, else what
 * the host reported.
 * @param {{status?: string} | undefined} record
 */
function recordedStatus(record) {
  return record?.status === 'active' ? 'online' : record?.status;
}

/**
 * Does what the button says: a start button starts, a stop button stops. The
 * host is asked for the unit's state first; when it already is what the click
 * asks for, the row records that state and says so, and nothing is started or
 * stopped.
 * @param {HTMLButtonElement} button
 * @param {SettingsPage} page
 */
async function toggleComponent(button, page) {
  const invoke = hostInvoke();
  if (!invoke) {
    showToast(t('launcher.no_host'), 'error');
    return;
  }
  const name = button.dataset.key;
  const wanted = componentStatusView(State.components[name]?.status).running ? 'stop' : 'start';
  let reported;
  let notice;
  try {
    await whileBusy(button, null, async () => {
      const observed = await invoke('manage_component', { name, action: 'status' });
      const running = observed?.status === 'active';
      if (running === (wanted === 'start')) {
        reported = observed;
        notice = t(running ? 'settings.component_already_running' : 'settings.component_already_stopped');
        return;
      }
      reported = await invoke('manage_component', { name, action: wanted });
      notice = String(reported?.message ?? '');
    });
  } catch (error) {
    showToast(errorText(error), 'error');
    return;
  }
  const record = State.components[name];
  if (record) record.status = recordedStatus(reported);
  showToast(notice, 'info');
  page.redraw();
}

/**
 * Binds the component switches.
 * @param {HTMLElement} root the page's element
 * @param {SettingsPage} page
 */
export function bindLauncherCard(root, page) {
  for (const button of /** @type {NodeListOf<HTMLButtonElement>} */ (root.querySelectorAll('.toggle-comp-btn'))) {
    button.addEventListener('click', () => toggleComponent(button, page));
  }
}
