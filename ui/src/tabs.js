// The tab table: the nine tabs in route order, which is also the order of the
// digit shortcuts 1 to 9. The router, the navigation lists, the keyboard, the
// command prompt and the build's list of tab modules all read this one table;
// a tab's module is `modules/<name>.js` (the seven tool tabs' rows of data are
// in modules/tool-tabs.js).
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
 * A tab: its route, the text key of its title (page title and navigation
 * label), its navigation icon, the text key of its short label in the bottom
 * bar (null: not in the bottom bar) and its renderer.
 * @typedef {(container: HTMLElement, context: { signal: AbortSignal }) => unknown} TabRenderer
 * @typedef {{ name: string, titleKey: string, icon: string, bottomKey: string|null, render: TabRenderer }} Tab
 */

/** @type {readonly Tab[]} */
export const TABS = Object.freeze([
  { name: 'home', titleKey: 'nav.home', icon: '📊', bottomKey: 'bottom.home', render: renderHome },
  { name: 'chat', titleKey: 'nav.chat', icon: '💬', bottomKey: 'bottom.chat', render: renderChat },
  { name: 'forum', titleKey: 'nav.forum', icon: '📜', bottomKey: null, render: renderForum },
  { name: 'files', titleKey: 'nav.files', icon: '🔒', bottomKey: 'bottom.files', render: renderFiles },
  { name: 'apps', titleKey: 'nav.apps', icon: '📦', bottomKey: 'bottom.apps', render: renderApps },
  { name: 'network', titleKey: 'nav.network', icon: '🌐', bottomKey: 'bottom.network', render: renderNetwork },
  { name: 'identity', titleKey: 'nav.identity', icon: '🔑', bottomKey: null, render: renderIdentity },
  { name: 'devtools', titleKey: 'nav.devtools', icon: '🛠️', bottomKey: null, render: renderDevtools },
  { name: 'settings', titleKey: 'nav.settings', icon: '⚙️', bottomKey: 'bottom.settings', render: renderSettings },
].map((tab) => Object.freeze(tab)));

/** The tab names in route order. */
export const TAB_NAMES = Object.freeze(TABS.map((tab) => tab.name));
