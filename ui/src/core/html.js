// Markup that is safe by construction: every interpolated value is escaped
// unless it was explicitly marked trusted.

const ESCAPES = { '&': '&amp;', '<': '&lt;', '>': '&gt;', '"': '&quot;', "'": '&#39;', '`': '&#96;' };

/** A fragment of markup that is inserted as it is. */
export class TrustedHtml {
  /** @param {string} markup */
  constructor(markup) {
    this.markup = markup;
  }

  toString() {
    return this.markup;
  }
}

/**
 * Escapes text for use in element content and quoted attribute values.
 * @param {unknown} value
 * @returns {string}
 */
export function escapeHtml(value) {
  return String(value).replace(/[&<>"'`]/g, (character) => ESCAPES[character]);
}

/**
 * Marks markup as trusted. Only for fragments the program wrote itself.
 * @param {string} markup
 * @returns {TrustedHtml}
 */
export function trusted(markup) {
  return new TrustedHtml(String(markup));
}

function render(value) {
  if (value === null || value === undefined || value === false) return '';
  if (value instanceof TrustedHtml) return value.markup;
  if (Array.isArray(value)) return value.map(render).join('');
  return escapeHtml(value);
}

/**
 * Tagged template: `html\`<b>${name}</b>\`` escapes `name`; nested `html`
 * results and `trusted` fragments stay markup; arrays are joined; null,
 * undefined and false give nothing.
 * @param {TemplateStringsArray} strings
 * @param {...unknown} values
 * @returns {TrustedHtml} assign it to `innerHTML` (its text is the markup)
 */
export function html(strings, ...values) {
  let markup = strings[0];
  for (let index = 0; index < values.length; index += 1) {
    markup += render(values[index]) + strings[index + 1];
  }
  return new TrustedHtml(markup);
}
