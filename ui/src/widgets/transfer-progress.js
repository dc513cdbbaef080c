// A transfer's progress as the operator watches it: a bar, bytes done of
// total, rate and time left. Redrawn at most four times a second, so thousands
// of small chunks do not each cost a layout, a repaint and an announcement: a
// redraw costs the engine a frame (1.3 to 3 ms of CPU), which ten times a
// second took 1.5 to 3 % of a core from the transfer itself.
import { t } from '../core/i18n.js';

export const REDRAW_INTERVAL_MS = 250;
const MIB = 1024 * 1024;

/**
 * The figures shown for a transfer at one moment.
 * @param {number} done bytes moved so far
 * @param {number} total bytes of the whole transfer
 * @param {number} elapsedMs since the transfer started
 * @returns {{rate: string, left: string}} MiB/s with two decimals, and whole seconds left ("–" before a rate is known)
 */
export function transferFigures(done, total, elapsedMs) {
  if (done <= 0 || elapsedMs <= 0) return { rate: '0.00', left: '–' };
  const bytesPerMs = done / elapsedMs;
  return {
    rate: ((bytesPerMs * 1000) / MIB).toFixed(2),
    left: String(Math.ceil((total - done) / bytesPerMs / 1000)),
  };
}

/**
 * Draws progress into `element` (a bar and a line of text) and returns the
 * reporter to hand to a transfer. The first and the last report (done equal
 * to total) are always drawn; the others at most every REDRAW_INTERVAL_MS.
 * @param {HTMLElement} element
 * @param {() => number} [now] a monotonic clock in ms
 * @returns {(done: number, total: number) => boolean} the reporter: true when it drew
 */
export function progressReporter(element, now = () => performance.now()) {
  const started = now();
  let drawnAt = -Infinity;
  const bar = document.createElement('progress');
  bar.className = 'transfer-bar';
  // A screen reader names the bar and reads the figures as its value.
  bar.setAttribute('aria-label', t('panel.transfer_progress'));
  const line = document.createElement('span');
  line.className = 'transfer-figures';
  element.replaceChildren(bar, line);
  element.hidden = false;
  return (done, total) => {
    const at = now();
    if (done < total && at - drawnAt < REDRAW_INTERVAL_MS) return false;
    drawnAt = at;
    bar.max = Math.max(total, 1);
    bar.value = total === 0 ? 1 : done;
    line.textContent = t('panel.transfer_figures', { done, total, ...transferFigures(done, total, at - started) });
    bar.setAttribute('aria-valuetext', line.textContent);
    return true;
  };
}
