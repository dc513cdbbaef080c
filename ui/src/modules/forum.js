import { renderToolPanel, toolNameFilter } from '../core.js';

/** The forum tab's tool panel. */
export const forumPanel = Object.freeze({
  title: '真实社区论坛',
  filter: toolNameFilter({ words: ['forum', 'cbb', 'wiki'] }),
  fileOperations: false,
});

/**
 * Draws the forum tab.
 * @param {HTMLElement} container
 * @param {{signal?: AbortSignal}} [context]
 */
export function renderForum(container, { signal } = {}) {
  renderToolPanel(container, forumPanel.title, forumPanel.filter, forumPanel.fileOperations, { signal });
}
