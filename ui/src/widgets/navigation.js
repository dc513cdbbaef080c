// The navigation lists, drawn from the tab table: every tab in the sidebar,
// the tabs with a short label in the bottom bar. The page as served carries
// the same lists in Chinese, so they show before the script has run.
import { html } from '../core/html.js';
import { t } from '../core/i18n.js';
import { State } from '../core/state.js';

/** @typedef {import('../tabs.js').Tab} Tab */

/**
 * @param {'nav'|'bottom'} kind
 * @param {Tab} tab
 * @param {string} label
 */
function item(kind, tab, label) {
  const active = tab.name === State.currentTab ? ' active' : '';
  return html`<a class="${kind}-item${active}" href="#${tab.name}" data-tab="${tab.name}"><span class="${kind}-icon">${tab.icon}</span><span class="${kind}-label">${label}</span></a>`;
}

/**
 * Draws both lists. The bottom bar shows its short labels in Chinese, and
 * the titles in English, as it does after every language switch.
 * @param {readonly Tab[]} tabs
 */
export function drawNavigation(tabs) {
  const menu = document.querySelector('#sidebar .nav-menu');
  const bar = document.getElementById('bottombar');
  const short = State.language !== 'en';
  if (menu) menu.innerHTML = html`${tabs.map((tab) => item('nav', tab, t(tab.titleKey)))}`.markup;
  if (bar) {
    const shown = tabs.filter((tab) => tab.bottomKey !== null);
    bar.innerHTML = html`${shown.map((tab) => item('bottom', tab, t(short ? tab.bottomKey : tab.titleKey)))}`.markup;
  }
}

/**
 * Gives every navigation label the title of its tab; an item whose tab is
 * not in the table is left alone.
 * @param {readonly Tab[]} tabs
 */
export function relabelNavigation(tabs) {
  /** @type {NodeListOf<HTMLElement>} */
  const items = document.querySelectorAll('.nav-item, .bottom-item');
  for (const element of items) {
    const tab = tabs.find((candidate) => candidate.name === element.dataset.tab);
    const label = element.querySelector('.nav-label, .bottom-label');
    if (tab && label) label.textContent = t(tab.titleKey);
  }
}
