import { renderToolPanel, toolNameFilter } from '../core.js';

/** The home tab's tool panel. */
export const homePanel = Object.freeze({
  title: '节点实时总览',
  filter: toolNameFilter({ words: ['status', 'components', 'stats'] }),
  fileOperations: false,
});

/**
 * Draws the home tab.
 * @param {HTMLElement} container
 * @param {{signal?: AbortSignal}} [context]
 */
export function renderHome(container, { signal } = {}) {
  renderToolPanel(container, homePanel.title, homePanel.filter, homePanel.fileOperations, { signal });
}
