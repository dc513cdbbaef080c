// The one source of the served dictionary files; the bundle's built-in
// dictionaries come from the same texts.
import { BUILTIN_I18N, servedDictionary } from '../src/core/i18n-texts.js';

/**
 * The four dictionary files by name: the fetched `zh.json` and `en.json` and
 * the pre-cached `zh-CN.json` and `en-US.json`, each the built-in set of its
 * language (195 keys).
 * @returns {Record<string, object>}
 */
export function dictionaryFiles() {
  return {
    'zh.json': servedDictionary('zh'),
    'en.json': servedDictionary('en'),
    'zh-CN.json': BUILTIN_I18N.zh,
    'en-US.json': BUILTIN_I18N.en,
  };
}
