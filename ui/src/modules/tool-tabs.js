// The seven tool tabs, as rows of data: each is the one tool panel with its
// heading, the tool names it lists (case-sensitive tests; a name may pass
// several) and whether it moves files. A tab's module only names its row.
import { renderToolPanel, toolNameFilter } from '../core.js';

/** @typedef {import('../widgets/tool-panel.js').ToolPanel} ToolPanel */

/** @type {Readonly<Record<string, ToolPanel>>} */
export const TOOL_TABS = Object.freeze({
  home: { titleKey: 'panel.title_home', filter: toolNameFilter({ words: ['status', 'components', 'stats'] }), fileOperations: false },
  forum: { titleKey: 'panel.title_forum', filter: toolNameFilter({ words: ['forum', 'cbb', 'wiki'] }), fileOperations: false },
  files: { titleKey: 'panel.title_files', filter: toolNameFilter({ prefixes: ['cofrex_', 'nrs_'] }), fileOperations: true },
  apps: { titleKey: 'panel.title_apps', filter: toolNameFilter({ prefixes: ['pakro_'], words: ['package_'] }), fileOperations: true },
  network: { titleKey: 'panel.title_network', filter: toolNameFilter({ prefixes: ['kavren8_', 'hxp_'] }), fileOperations: false },
  identity: {
    titleKey: 'panel.title_identity',
    filter: toolNameFilter({ words: ['registration', 'identity', 'zkn', 'zkc', 'recovery'] }),
    fileOperations: false,
  },
  devtools: {
    titleKey: 'panel.title_devtools',
    filter: toolNameFilter({ prefixes: ['ostrel_', 'vex_', 'kqm_', 'rq12_', 'tavix_'] }),
    fileOperations: false,
  },
});

/**
 * The renderer of a tool tab: its row's panel, drawn as the router asks.
 * @param {keyof typeof TOOL_TABS} name
 * @returns {(container: HTMLElement, context?: {signal?: AbortSignal}) => void}
 */
export function toolTabRenderer(name) {
  const panel = TOOL_TABS[name];
  return (container, context = {}) => renderToolPanel(container, panel, context);
}
