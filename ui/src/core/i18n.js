// Language: the active dictionary, the one lookup of every visible text, and
// the language switch.
import { Events } from './events.js';
import { BUILTIN_I18N } from './i18n-texts.js';
import { LANGUAGE_KEY } from './language.js';
import { State } from './state.js';
import { setStorage } from './storage.js';
import { viewText } from './view-texts.js';

export { BUILTIN_I18N } from './i18n-texts.js';
export { getInitialLang } from './language.js';

/**
 * The dictionary's language for a code: "en" for anything beginning "en".
 * @param {string} code
 * @returns {'en'|'zh'}
 */
export function dictionaryLanguage(code) {
  return String(code ?? '').toLowerCase().startsWith('en') ? 'en' : 'zh';
}

/**
 * A new dictionary: the built-in sections, then every section of the file,
 * which replaces the built-in section of the same name whole.
 * @param {object} builtin
 * @param {unknown} file
 * @returns {object}
 */
export function mergeDictionary(builtin, file) {
  const merged = { ...builtin };
  if (file !== null && typeof file === 'object' && !Array.isArray(file)) Object.assign(merged, file);
  return merged;
}

/**
 * Looks a dotted path up in a dictionary; a missing step gives the path.
 * @param {object} dictionary
 * @param {string} path
 * @returns {unknown}
 */
export function lookup(dictionary, path) {
  let value = dictionary;
  for (const part of String(path).split('.')) {
    if (value === null || typeof value !== 'object' || !Object.hasOwn(value, part)) return path;
    value = value[part];
  }
  return value;
}

/**
 * The text at `section.key`: the active dictionary's, else the views' own
 * text in the current language (view-texts.js), else the path itself. With
 * `values`, each "{name}" in the text becomes the value of that name.
 * @param {string} path
 * @param {Record<string, unknown>} [values]
 * @returns {string}
 */
export function t(path, values) {
  let text = lookup(State.i18nData, path);
  if (text === path) text = viewText(path, State.language === 'en' ? 'en' : 'zh') ?? path;
  if (!values) return /** @type {string} */ (text);
  return String(text).replace(/\{(\w+)\}/g, (whole, name) => (Object.hasOwn(values, name) ? String(values[name]) : whole));
}

// Only the latest load may change the dictionary: a late answer of an earlier
// language switch is dropped.
let latestLoad = 0;

/**
 * Rebuilds the active dictionary for the current language: the built-in set
 * at once, the served file's sections when it answers. Never fails.
 * @returns {Promise<void>}
 */
export async function initI18n() {
  const load = ++latestLoad;
  const language = dictionaryLanguage(State.language);
  State.i18nData = { ...BUILTIN_I18N[language] };
  try {
    const response = await fetch(`i18n/${language}.json`);
    if (!response.ok) return;
    const file = await response.json();
    if (load === latestLoad) State.i18nData = mergeDictionary(BUILTIN_I18N[language], file);
  } catch {
    // the built-in set stays in force
  }
}

let latestSwitch = 0;

/**
 * Switches the language: stores it, loads its texts, announces it.
 * A switch overtaken by a later one completes without announcing.
 * @param {'zh'|'en'} code
 * @returns {Promise<void>}
 */
export async function setLanguage(code) {
  const current = ++latestSwitch;
  State.language = code;
  setStorage(LANGUAGE_KEY, code);
  await initI18n();
  if (current !== latestSwitch) return;
  Events.emit('language_changed', code);
}

