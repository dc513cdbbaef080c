// The tab registry: the nine tabs in route order, which is also the order of the
// digit shortcuts 1 to 9. The router, the keyboard, the command prompt and the
// build's list of tab modules all read this one list; a tab's module is
// `modules/<name>.js`.
//
// A tab is `render(container, { signal })`. The router aborts `signal` when the
// tab is left or drawn again (navigation, language, theme): a tab ends its
// subscriptions with it (`Events.on(event, callback, { signal })`) and keeps it
// when it redraws itself after its own actions. An operation that ends after
// its drawing's signal was aborted shows its result in the tab's latest
// drawing while that one is still shown (its signal not aborted), and nowhere
// once the tab was left. A promise returned by `render` that rejects before
// the signal is aborted brings up the render-error panel.
import { renderHome } from './modules/home.js';
import { renderChat } from './modules/chat.js';
import { renderForum } from './modules/forum.js';
import { renderFiles } from './modules/files.js';
import { renderApps } from './modules/apps.js';
import { renderNetwork } from './modules/network.js';
import { renderIdentity } from './modules/identity.js';
import { renderDevtools } from './modules/devtools.js';
import { renderSettings } from './modules/settings.js';

/**
 * @typedef {(container: HTMLElement, context: { signal: AbortSignal }) => unknown} TabRenderer
 * @typedef {{ name: string, titleKey: string, render: TabRenderer }} Tab
 */

/** @type {readonly Tab[]} */
export const TABS = Object.freeze([
  { name: 'home', titleKey: 'nav.home', render: renderHome },
  { name: 'chat', titleKey: 'nav.chat', render: renderChat },
  { name: 'forum', titleKey: 'nav.forum', render: renderForum },
  { name: 'files', titleKey: 'nav.files', render: renderFiles },
  { name: 'apps', titleKey: 'nav.apps', render: renderApps },
  { name: 'network', titleKey: 'nav.network', render: renderNetwork },
  { name: 'identity', titleKey: 'nav.identity', render: renderIdentity },
  { name: 'devtools', titleKey: 'nav.devtools', render: renderDevtools },
  { name: 'settings', titleKey: 'nav.settings', render: renderSettings },
].map((tab) => Object.freeze(tab)));

/** The tab names in route order. */
export const TAB_NAMES = Object.freeze(TABS.map((tab) => tab.name));
