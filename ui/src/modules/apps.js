import { renderToolPanel, toolNameFilter } from '../core.js';

/** The apps tab's tool panel, with object transfer and native package staging. */
export const appsPanel = Object.freeze({
  title: 'Pakro 与原生应用管理',
  filter: toolNameFilter({ prefixes: ['pakro_'], words: ['package_'] }),
  fileOperations: true,
});

/**
 * Draws the apps tab.
 * @param {HTMLElement} container
 * @param {{signal?: AbortSignal}} [context]
 */
export function renderApps(container, { signal } = {}) {
  renderToolPanel(container, appsPanel.title, appsPanel.filter, appsPanel.fileOperations, { signal });
}
