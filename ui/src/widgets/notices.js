// Toasts and the two dialogs that share the page's one modal overlay.
// Callers' texts are always inserted as text.
import { Events } from '../core/events.js';
import { t } from '../core/i18n.js';

export const TOAST_VISIBLE_MS = 3500;
export const TOAST_FADE_MS = 250;

const TOAST_MARKS = { success: '✓', error: '✕', info: 'ℹ', warning: 'ℹ' };

/**
 * Shows a toast and returns at once; it fades after 3500 ms and is gone 250 ms later.
 * @param {unknown} message
 * @param {string} [type] "success", "error", "info" or "warning"
 */
export function showToast(message, type = 'info') {
  if (typeof document === 'undefined') return;
  const container = document.getElementById('toast-container');
  if (!container) return;
  const toast = document.createElement('div');
  toast.className = `toast ${type}`;
  const mark = document.createElement('span');
  mark.textContent = Object.hasOwn(TOAST_MARKS, type) ? TOAST_MARKS[type] : 'ℹ';
  const text = document.createElement('span');
  text.textContent = String(message);
  // A message of several lines shows them as lines.
  text.style.whiteSpace = 'pre-line';
  toast.append(mark, ' ', text);
  const alert = type === 'error' ? announceAlert(toast, String(message)) : null;
  container.append(toast);
  setTimeout(() => {
    toast.style.opacity = '0';
    setTimeout(() => {
      toast.remove();
      alert?.remove();
    }, TOAST_FADE_MS);
  }, TOAST_VISIBLE_MS);
}

/**
 * The toast container is a polite live region; an error must interrupt, so
 * its text goes to the page's assertive region as well and the toast itself is
 * hidden from screen readers, which would otherwise read it twice.
 * @param {HTMLElement} toast
 * @param {string} message
 * @returns {HTMLElement|null} the announcement, removed with its toast
 */
function announceAlert(toast, message) {
  const region = document.getElementById('toast-alerts');
  if (!region) return null;
  const line = document.createElement('p');
  line.textContent = message;
  region.append(line);
  toast.setAttribute('aria-hidden', 'true');
  return line;
}

// The confirmation waiting for an answer, if any: settled with false when the
// overlay is hidden from outside (Escape) or another dialog takes its place.
let pendingConfirm = null;
let overlayWatch = null;
// Where the keyboard was before a dialog opened; it returns there when the
// dialog is hidden, however that happens.
/** @type {HTMLElement|null} */
let focusBeforeDialog = null;

function settlePending(answer) {
  const pending = pendingConfirm;
  pendingConfirm = null;
  if (pending) pending(answer);
}

function dialogParts() {
  if (typeof document === 'undefined') return null;
  const overlay = document.getElementById('modal-overlay');
  const title = document.getElementById('modal-title');
  const body = document.getElementById('modal-body');
  const footer = document.getElementById('modal-footer');
  return overlay && body && footer ? { overlay, title, body, footer } : null;
}

function watchOverlay(overlay) {
  if (overlayWatch || typeof MutationObserver === 'undefined') return;
  overlayWatch = new MutationObserver(() => {
    if (overlay.style.display !== 'none') return;
    settlePending(false);
    returnFocus(overlay);
  });
  overlayWatch.observe(overlay, { attributes: true, attributeFilter: ['style', 'class'] });
}

function button(id, classes, label) {
  const element = document.createElement('button');
  element.type = 'button';
  element.id = id;
  element.className = classes;
  element.textContent = label;
  return element;
}

/**
 * Replaces the dialog's content, shows the overlay and puts the keyboard on
 * `focusTarget`, so the dialog can be answered without a pointer.
 */
function openDialog(parts, title, content, buttons, focusTarget) {
  settlePending(false);
  const active = document.activeElement;
  if (active instanceof HTMLElement && !parts.overlay.contains(active)) focusBeforeDialog = active;
  if (parts.title) parts.title.textContent = String(title);
  parts.body.replaceChildren(content);
  parts.footer.replaceChildren(...buttons);
  parts.overlay.style.display = 'flex';
  focusTarget.focus();
}

/** Gives the focus back unless the user has put it somewhere else meanwhile. */
function returnFocus(overlay) {
  const target = focusBeforeDialog;
  focusBeforeDialog = null;
  const active = document.activeElement;
  const focusLost = !active || active === document.body || overlay.contains(active);
  if (target?.isConnected && focusLost) target.focus();
}

function hide(overlay) {
  overlay.style.display = 'none';
}

/**
 * Asks a yes/no question. True only when the user confirms; cancel, Escape or
 * another dialog opening in its place give false.
 * @param {unknown} title
 * @param {unknown} message
 * @returns {Promise<boolean>}
 */
export function showConfirm(title, message) {
  const parts = dialogParts();
  if (!parts) return Promise.resolve(false);
  watchOverlay(parts.overlay);

  const paragraph = document.createElement('p');
  paragraph.style.lineHeight = '1.6';
  paragraph.style.color = 'var(--text-main)';
  paragraph.textContent = String(message);
  const cancel = button('modal-cancel', 'btn btn-secondary', t('common.cancel'));
  const ok = button('modal-ok', 'btn btn-primary', t('common.confirm'));
  // Enter on the first focused button must not confirm a destructive action.
  openDialog(parts, title, paragraph, [cancel, ok], cancel);

  return new Promise((resolve) => {
    const handlers = new AbortController();
    pendingConfirm = (answer) => {
      handlers.abort();
      resolve(answer);
    };
    const answer = (value) => {
      settlePending(value);
      hide(parts.overlay);
    };
    cancel.addEventListener('click', () => answer(false), { signal: handlers.signal });
    ok.addEventListener('click', () => answer(true), { signal: handlers.signal });
  });
}

/**
 * Shows text, or any JSON value indented by two spaces, with Copy and Close.
 * @param {unknown} title
 * @param {unknown} data
 */
export function showJsonModal(title, data) {
  const parts = dialogParts();
  if (!parts) return;
  watchOverlay(parts.overlay);

  const text = typeof data === 'string' ? data : (JSON.stringify(data, null, 2) ?? String(data));
  const pre = document.createElement('pre');
  Object.assign(pre.style, {
    background: 'var(--bg-input)',
    padding: '14px',
    borderRadius: '6px',
    fontFamily: 'var(--font-mono)',
    fontSize: '0.8rem',
    color: 'var(--accent-cyan)',
    overflow: 'auto',
    maxHeight: '55vh',
    whiteSpace: 'pre-wrap',
    overflowWrap: 'anywhere',
  });
  pre.textContent = text;
  const copy = button('modal-copy', 'btn btn-secondary', t('common.copy'));
  const close = button('modal-close', 'btn btn-primary', t('common.close'));
  openDialog(parts, title, pre, [copy, close], close);

  copy.addEventListener('click', () => {
    let written;
    try {
      written = navigator.clipboard.writeText(text);
    } catch {
      // No clipboard interface (an insecure page): saying "copied" would be false.
      showToast(t('notice.clipboard_unavailable'), 'warning');
      return;
    }
    written.catch((error) => console.warn('[Notices] Clipboard write failed:', error));
    showToast(t('common.copied'), 'success');
  });
  close.addEventListener('click', () => hide(parts.overlay));
}

// The error boundary of the API client: a request it refuses is shown here,
// whoever made it.
Events.on('request_refused', (message) => showToast(message, 'error'));
