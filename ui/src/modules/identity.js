import { renderToolPanel, toolNameFilter } from '../core.js';

/** The identity tab's tool panel. */
export const identityPanel = Object.freeze({
  title: '身份、所有权与白名单审批',
  filter: toolNameFilter({ words: ['registration', 'identity', 'zkn', 'zkc', 'recovery'] }),
  fileOperations: false,
});

/**
 * Draws the identity tab.
 * @param {HTMLElement} container
 * @param {{signal?: AbortSignal}} [context]
 */
export function renderIdentity(container, { signal } = {}) {
  renderToolPanel(container, identityPanel.title, identityPanel.filter, identityPanel.fileOperations, { signal });
}
