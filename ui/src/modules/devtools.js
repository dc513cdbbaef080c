import { renderToolPanel, toolNameFilter } from '../core.js';

/** The developer tools tab's tool panel. */
export const devtoolsPanel = Object.freeze({
  title: '原生开发工具与 MCP 目录',
  filter: toolNameFilter({ prefixes: ['ostrel_', 'vex_', 'kqm_', 'rq12_', 'tavix_'] }),
  fileOperations: false,
});

/**
 * Draws the developer tools tab.
 * @param {HTMLElement} container
 * @param {{signal?: AbortSignal}} [context]
 */
export function renderDevtools(container, { signal } = {}) {
  renderToolPanel(container, devtoolsPanel.title, devtoolsPanel.filter, devtoolsPanel.fileOperations, { signal });
}
