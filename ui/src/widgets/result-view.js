// A tool call's result as the operator reads it: each content item as text,
// the structured content as formatted JSON, the error state marked, and a copy
// button for each. Everything from the gateway is written as text.
import { t } from '../core/i18n.js';

/**
 * One block of the result with its copy button.
 * @param {string} label
 * @param {string} text
 * @param {(error: unknown) => void} onFailure a copy that the clipboard refused
 */
function resultBlock(label, text, onFailure) {
  const block = document.createElement('section');
  block.className = 'result-block';
  const head = document.createElement('div');
  head.className = 'result-head';
  const name = document.createElement('span');
  name.textContent = label;
  const copy = document.createElement('button');
  copy.type = 'button';
  copy.className = 'btn btn-secondary result-copy';
  copy.textContent = t('panel.copy');
  copy.addEventListener('click', () =>
    navigator.clipboard.writeText(text).then(() => {
      copy.textContent = t('panel.copied');
    }, onFailure),
  );
  head.append(name, copy);
  const body = document.createElement('pre');
  body.className = 'result-text';
  body.textContent = text;
  block.append(head, body);
  return block;
}

/**
 * Draws a result envelope into `area`, replacing what was there.
 * @param {HTMLElement} area
 * @param {unknown} envelope the tool call's result as the gateway sent it
 * @param {(error: unknown) => void} onFailure
 */
export function drawResult(area, envelope, onFailure) {
  /** @type {{content?: unknown, isError?: unknown, structuredContent?: unknown}} */
  const result = envelope !== null && typeof envelope === 'object' ? envelope : {};
  const failed = result.isError === true;
  area.classList.toggle('result-error', failed);
  area.replaceChildren();
  if (failed) {
    const state = document.createElement('p');
    state.className = 'result-state';
    state.textContent = t('panel.result_error');
    area.append(state);
  }
  const items = Array.isArray(result.content) ? result.content : [];
  items.forEach((item, index) => {
    const text = item?.type === 'text' ? String(item.text ?? '') : JSON.stringify(item, null, 2);
    area.append(resultBlock(t('panel.result_item', { index: index + 1, type: String(item?.type ?? '?') }), text, onFailure));
  });
  if (result.structuredContent !== undefined && result.structuredContent !== null) {
    area.append(resultBlock(t('panel.result_structured'), JSON.stringify(result.structuredContent, null, 2), onFailure));
  }
}
