import { renderToolPanel, toolNameFilter } from '../core.js';

/** The network tab's tool panel. */
export const networkPanel = Object.freeze({
  title: 'Kavren8 / HXP 实时网络能力',
  filter: toolNameFilter({ prefixes: ['kavren8_', 'hxp_'] }),
  fileOperations: false,
});

/**
 * Draws the network tab.
 * @param {HTMLElement} container
 * @param {{signal?: AbortSignal}} [context]
 */
export function renderNetwork(container, { signal } = {}) {
  renderToolPanel(container, networkPanel.title, networkPanel.filter, networkPanel.fileOperations, { signal });
}
