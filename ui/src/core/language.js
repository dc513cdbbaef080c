import { getStorage } from './storage.js';

export const LANGUAGE_KEY = 'tavix_lang';

/**
 * "en" when the first non-empty of the stored value and the browser's tag
 * begins with "en" in any case, else "zh".
 * @param {string|null|undefined} stored
 * @param {string|null|undefined} browserLanguage
 * @returns {'en'|'zh'}
 */
export function detectLanguage(stored, browserLanguage) {
  const value = stored || browserLanguage || 'zh';
  return String(value).toLowerCase().startsWith('en') ? 'en' : 'zh';
}

/**
 * The language to start in.
 * @returns {'en'|'zh'}
 */
export function getInitialLang() {
  return detectLanguage(getStorage(LANGUAGE_KEY), globalThis.navigator?.language);
}
