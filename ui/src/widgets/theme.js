// Applies the theme to the document root, where the style sheet's token sets
// select on it. Subscribed first, so every later subscriber sees the new look.
import { Events } from '../core/events.js';

/** @param {unknown} name */
function applyTheme(name) {
  if (typeof document !== 'undefined') document.documentElement.setAttribute('data-theme', String(name));
}

Events.on('theme_changed', applyTheme);
