// Standard Base64 with padding (RFC 4648, section 4), as the object tools
// carry chunk bytes. The engine's own codec is used where it exists; the
// fallback works on whole arrays (no string built byte by byte), so a 16 KiB
// chunk costs a few tens of microseconds either way.

const ALPHABET = 'ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/';
const PAD = 61; // "="
const ENCODE = Uint8Array.from(ALPHABET, (character) => character.charCodeAt(0));
const DECODE = new Int16Array(128).fill(-1);
for (let index = 0; index < ENCODE.length; index += 1) DECODE[ENCODE[index]] = index;

const asciiDecoder = new TextDecoder('latin1');

export const INVALID_BASE64 = 'Chunk data is not valid Base64';

/**
 * Encodes bytes with the table, into an ASCII array read back as one string.
 * @param {Uint8Array} bytes
 * @returns {string}
 */
export function encodeBase64Portable(bytes) {
  const length = bytes.length;
  const out = new Uint8Array(Math.ceil(length / 3) * 4);
  const whole = length - (length % 3);
  let at = 0;
  for (let index = 0; index < whole; index += 3) {
    const triple = (bytes[index] << 16) | (bytes[index + 1] << 8) | bytes[index + 2];
    out[at] = ENCODE[triple >>> 18];
    out[at + 1] = ENCODE[(triple >>> 12) & 63];
    out[at + 2] = ENCODE[(triple >>> 6) & 63];
    out[at + 3] = ENCODE[triple & 63];
    at += 4;
  }
  if (length - whole === 1) {
    const single = bytes[whole];
    out[at] = ENCODE[single >>> 2];
    out[at + 1] = ENCODE[(single & 3) << 4];
    out[at + 2] = PAD;
    out[at + 3] = PAD;
  } else if (length - whole === 2) {
    const pair = (bytes[whole] << 8) | bytes[whole + 1];
    out[at] = ENCODE[pair >>> 10];
    out[at + 1] = ENCODE[(pair >>> 4) & 63];
    out[at + 2] = ENCODE[(pair & 15) << 2];
    out[at + 3] = PAD;
  }
  return asciiDecoder.decode(out);
}

/**
 * Decodes padded standard Base64, refusing anything else (white space, the
 * URL alphabet, missing padding, text after the padding).
 * @param {unknown} text
 * @returns {Uint8Array<ArrayBuffer>}
 * @throws {Error} INVALID_BASE64
 */
export function decodeBase64Portable(text) {
  if (typeof text !== 'string' || text.length % 4 !== 0) throw new Error(INVALID_BASE64);
  const length = text.length;
  let padding = 0;
  if (length > 0 && text.charCodeAt(length - 1) === PAD) padding = text.charCodeAt(length - 2) === PAD ? 2 : 1;
  const out = new Uint8Array((length / 4) * 3 - padding);
  const body = length - (padding > 0 ? 4 : 0);
  let at = 0;
  // Bits above the sixth: set by a code unit outside ASCII, or by a table entry of -1.
  let invalid = 0;
  for (let index = 0; index < body; index += 4) {
    const c0 = text.charCodeAt(index);
    const c1 = text.charCodeAt(index + 1);
    const c2 = text.charCodeAt(index + 2);
    const c3 = text.charCodeAt(index + 3);
    const a = DECODE[c0 & 127];
    const b = DECODE[c1 & 127];
    const c = DECODE[c2 & 127];
    const d = DECODE[c3 & 127];
    invalid |= a | b | c | d | ((c0 | c1 | c2 | c3) & ~127);
    out[at] = (a << 2) | (b >> 4);
    out[at + 1] = (b << 4) | (c >> 2);
    out[at + 2] = (c << 6) | d;
    at += 3;
  }
  if (padding > 0) {
    const c0 = text.charCodeAt(body);
    const c1 = text.charCodeAt(body + 1);
    const c2 = padding === 1 ? text.charCodeAt(body + 2) : 65; // "A" stands in for the padding
    const a = DECODE[c0 & 127];
    const b = DECODE[c1 & 127];
    const c = DECODE[c2 & 127];
    invalid |= a | b | c | ((c0 | c1 | c2) & ~127);
    out[at] = (a << 2) | (b >> 4);
    if (padding === 1) out[at + 1] = (b << 4) | (c >> 2);
  }
  if (invalid & ~63) throw new Error(INVALID_BASE64);
  return out;
}

/**
 * The engine's own codec (Uint8Array.prototype.toBase64 and Uint8Array.fromBase64),
 * where it has one.
 * @type {{encode: ((bytes: Uint8Array) => string) | null, decode: ((text: string) => Uint8Array<ArrayBuffer>) | null,
 *   decodeInto: ((text: string, target: Uint8Array) => number) | null}}
 */
const native = (() => {
  const typed = /** @type {any} */ (Uint8Array);
  return {
    encode: typeof typed.prototype.toBase64 === 'function' ? (bytes) => /** @type {any} */ (bytes).toBase64() : null,
    decode: typeof typed.fromBase64 === 'function' ? (text) => typed.fromBase64(text, { lastChunkHandling: 'strict' }) : null,
    // Returns the number of bytes written.
    decodeInto:
      typeof typed.prototype.setFromBase64 === 'function'
        ? (text, target) => /** @type {any} */ (target).setFromBase64(text, { lastChunkHandling: 'strict' }).written
        : null,
  };
})();

/**
 * Standard Base64 with padding.
 * @param {Uint8Array} bytes
 * @returns {string}
 */
export function encodeBase64(bytes) {
  return native.encode ? native.encode(bytes) : encodeBase64Portable(bytes);
}

/**
 * Bytes of padded standard Base64 text.
 * @param {unknown} text
 * @returns {Uint8Array<ArrayBuffer>}
 * @throws {Error} the decoder's message when the text is not padded standard Base64
 */
export function decodeBase64(text) {
  if (!native.decode || typeof text !== 'string') return decodeBase64Portable(text);
  return native.decode(text);
}

/**
 * Bytes of padded standard Base64 text, decoded into the start of `target`
 * where the engine can and they fit (a download decodes each chunk straight
 * into its place in the object), otherwise into an array of their own.
 * @param {unknown} text
 * @param {Uint8Array<ArrayBuffer>} target
 * @returns {Uint8Array<ArrayBuffer>} the decoded bytes: a view of `target`, or a new array
 * @throws {Error} the decoder's message when the text is not padded standard Base64
 */
export function decodeBase64Into(text, target) {
  // Four characters carry three bytes; an estimate that fits guarantees the bytes fit.
  if (!native.decodeInto || typeof text !== 'string' || (text.length / 4) * 3 > target.length) return decodeBase64(text);
  return target.subarray(0, native.decodeInto(text, target));
}
