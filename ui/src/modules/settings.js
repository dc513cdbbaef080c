import { State, t } from '../core.js';

/**
 * Draws the settings tab. A plain panel until the tab itself is built.
 * @param {HTMLElement} container
 */
export function renderSettings(container) {
  const en = State.language === 'en';
  const panel = document.createElement('div');
  panel.className = 'card';
  const title = document.createElement('div');
  title.className = 'card-title';
  title.textContent = t('nav.settings');
  const text = document.createElement('p');
  text.className = 'card-desc';
  text.textContent = en ? 'This tab is not built yet.' : '此页面尚未完成。';
  panel.append(title, text);
  container.append(panel);
}
