// The theme switch. The document takes the theme from the view that answers
// `theme_changed` (widgets/theme.js).
import { Events } from './events.js';
import { THEME_KEY, State } from './state.js';
import { setStorage } from './storage.js';

/**
 * Switches the theme: stores it and announces it. No name is refused.
 * @param {string} name
 */
export function setTheme(name) {
  State.theme = name;
  setStorage(THEME_KEY, name);
  Events.emit('theme_changed', name);
}
