// The list of this page's tool calls, newest first, drawn from the history
// kept in memory; picking an entry hands it back to the panel.
import { callHistory } from '../core/tool-history.js';
import { t } from '../core/i18n.js';

/**
 * Draws the history into `list`, one button per call.
 * @param {HTMLElement} list
 * @param {(record: import('../core/tool-history.js').CallRecord) => void} onPick
 */
export function drawCallHistory(list, onPick) {
  const rows = callHistory().map((record) => {
    const row = document.createElement('li');
    const pick = document.createElement('button');
    pick.type = 'button';
    pick.className = record.ok ? 'history-entry' : 'history-entry history-failed';
    pick.textContent = t('panel.history_entry', {
      at: record.at,
      tool: record.tool,
      ms: record.elapsedMs,
      outcome: t(record.ok ? 'panel.history_ok' : 'panel.history_error'),
    });
    pick.title = record.args;
    pick.addEventListener('click', () => onPick(record));
    row.append(pick);
    return row;
  });
  list.replaceChildren(...rows);
}
