// The messenger's sign-in passphrase. The first accepted sign-in on a device
// sets it; later sign-ins must match it. Only a salted PBKDF2-SHA-256
// verifier is kept, with its parameters, never the passphrase itself. The
// settings reset clears it with the rest of the storage.
import { getStorage, setStorage, t } from '../core.js';

export const VERIFIER_KEY = 'brisle_passphrase_verifier';
export const VERIFIER_ALGORITHM = 'PBKDF2-SHA-256';
/** The current recommendation for PBKDF2-HMAC-SHA-256 (OWASP, 2023). */
export const PBKDF2_ITERATIONS = 600000;
/** A stored count above this is refused, so a tampered record cannot hang the page. */
export const MAX_ITERATIONS = 10000000;
const SALT_BYTES = 16;
const HASH_BYTES = 32;

/** A refused sign-in; its message is for the user. */
export class PassphraseRefused extends Error {
  /** @param {'empty'|'wrong'|'damaged'|'unavailable'} reason */
  constructor(reason) {
    super(t(`messenger.passphrase_${reason}`));
    this.name = 'PassphraseRefused';
    this.reason = reason;
  }
}

function subtleCrypto() {
  const subtle = globalThis.crypto?.subtle;
  if (!subtle) throw new PassphraseRefused('unavailable');
  return subtle;
}

/** @param {Uint8Array} bytes */
function toBase64(bytes) {
  let binary = '';
  for (const byte of bytes) binary += String.fromCharCode(byte);
  return btoa(binary);
}

/** @returns {Uint8Array|null} */
function fromBase64(text) {
  if (typeof text !== 'string') return null;
  try {
    return Uint8Array.from(atob(text), (character) => character.charCodeAt(0));
  } catch {
    return null;
  }
}

/**
 * PBKDF2-HMAC-SHA-256 of the passphrase, in its compatibility-normalised
 * form so that the same characters typed differently still match.
 * @param {string} passphrase
 * @param {Uint8Array} salt
 * @param {number} iterations
 * @returns {Promise<Uint8Array>}
 */
async function derive(passphrase, salt, iterations) {
  const subtle = subtleCrypto();
  const material = new TextEncoder().encode(passphrase.normalize('NFKC'));
  const key = await subtle.importKey('raw', material, 'PBKDF2', false, ['deriveBits']);
  const params = { name: 'PBKDF2', hash: 'SHA-256', salt: /** @type {BufferSource} */ (salt), iterations };
  const bits = await subtle.deriveBits(params, key, HASH_BYTES * 8);
  return new Uint8Array(bits);
}

/** Compares in time that does not depend on where the first difference is. */
function sameBytes(a, b) {
  if (a.length !== b.length) return false;
  let difference = 0;
  for (let index = 0; index < a.length; index += 1) difference |= a[index] ^ b[index];
  return difference === 0;
}

/**
 * The stored verifier's parts, or null when the record cannot be used.
 * @param {string} text
 */
function parseVerifier(text) {
  let record;
  try {
    record = JSON.parse(text);
  } catch {
    return null;
  }
  if (record === null || typeof record !== 'object' || record.algorithm !== VERIFIER_ALGORITHM) return null;
  const { iterations } = record;
  if (!Number.isInteger(iterations) || iterations < PBKDF2_ITERATIONS || iterations > MAX_ITERATIONS) return null;
  const salt = fromBase64(record.salt);
  const hash = fromBase64(record.hash);
  if (!salt || salt.length < SALT_BYTES || !hash || hash.length !== HASH_BYTES) return null;
  return { iterations, salt, hash };
}

/**
 * Checks a sign-in passphrase against the stored verifier. Resolves when it
 * is accepted: with the verifier text to store when this device had none
 * yet (the caller stores it with `keepVerifier` once it opens the session),
 * else with null. Rejects with PassphraseRefused otherwise: an empty or blank
 * passphrase, a wrong one, a damaged record, or a page without WebCrypto.
 * @param {string} passphrase
 * @returns {Promise<{ newVerifier: string|null }>}
 */
export async function checkPassphrase(passphrase) {
  if (typeof passphrase !== 'string' || passphrase.trim() === '') throw new PassphraseRefused('empty');
  const stored = getStorage(VERIFIER_KEY);
  if (!stored) {
    const salt = globalThis.crypto?.getRandomValues?.(new Uint8Array(SALT_BYTES));
    if (!salt) throw new PassphraseRefused('unavailable');
    const hash = await derive(passphrase, salt, PBKDF2_ITERATIONS);
    const record = { algorithm: VERIFIER_ALGORITHM, iterations: PBKDF2_ITERATIONS, salt: toBase64(salt), hash: toBase64(hash) };
    return { newVerifier: JSON.stringify(record) };
  }
  const verifier = parseVerifier(stored);
  if (!verifier) throw new PassphraseRefused('damaged');
  const hash = await derive(passphrase, verifier.salt, verifier.iterations);
  if (!sameBytes(hash, verifier.hash)) throw new PassphraseRefused('wrong');
  return { newVerifier: null };
}

/**
 * Stores the verifier of the first accepted passphrase.
 * @param {string} verifier
 */
export function keepVerifier(verifier) {
  setStorage(VERIFIER_KEY, verifier);
}
