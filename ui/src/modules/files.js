import { renderToolPanel, toolNameFilter } from '../core.js';

/** The files tab's tool panel, with object transfer and native package staging. */
export const filesPanel = Object.freeze({
  title: 'Cofrex 分块对象存储',
  filter: toolNameFilter({ prefixes: ['cofrex_', 'nrs_'] }),
  fileOperations: true,
});

/**
 * Draws the files tab.
 * @param {HTMLElement} container
 * @param {{signal?: AbortSignal}} [context]
 */
export function renderFiles(container, { signal } = {}) {
  renderToolPanel(container, filesPanel.title, filesPanel.filter, filesPanel.fileOperations, { signal });
}
