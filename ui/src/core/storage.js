// The page's local storage, behind two functions. Storage may be missing or
// throw on access (private windows, disabled site data, a full quota); the
// interface must keep working on its defaults then.

/** The operator's token key: never written, always read as empty. */
export const AUTH_TOKEN_KEY = 'tavix_auth_token';

function probeStorage() {
  try {
    const storage = globalThis.localStorage;
    if (!storage) return null;
    storage.getItem('tavix_probe');
    return storage;
  } catch {
    return null;
  }
}

let backend = probeStorage();
/** @type {(value: unknown) => void} */
let authTokenSink = () => {};

/**
 * Replaces the storage object, probed once at load. For tests and embedders;
 * null makes every read give its fallback.
 * @param {Storage|null} storage
 */
export function useStorage(storage) {
  backend = storage;
}

/**
 * Where `setStorage` diverts the auth-token key (the client state installs it).
 * @param {(value: unknown) => void} sink
 */
export function divertAuthToken(sink) {
  authTokenSink = sink;
}

/**
 * The text stored under `key`, or `fallback` when there is none or storage fails.
 * @param {string} key
 * @param {string} [fallback]
 * @returns {string}
 */
export function getStorage(key, fallback = '') {
  if (key === AUTH_TOKEN_KEY) return '';
  try {
    const value = backend ? backend.getItem(key) : null;
    return value === null || value === undefined ? fallback : value;
  } catch {
    return fallback;
  }
}

/**
 * Stores `value` as text. The auth-token key goes to memory instead; a failing
 * storage only logs a warning.
 * @param {string} key
 * @param {unknown} value
 */
export function setStorage(key, value) {
  if (key === AUTH_TOKEN_KEY) {
    authTokenSink(value);
    return;
  }
  try {
    if (!backend) throw new Error('local storage is unavailable');
    backend.setItem(key, String(value));
  } catch (error) {
    console.warn(`Failed to set storage for ${key}:`, error);
  }
}

function usableBackend() {
  if (!backend) throw new Error('local storage is unavailable');
  return backend;
}

/**
 * Removes one key. Throws when storage fails, so a caller can stop its step.
 * @param {string} key
 */
export function removeStorage(key) {
  usableBackend().removeItem(key);
}

/**
 * The stored text or null. Throws when storage fails, so a caller can stop
 * its step instead of taking a fallback for what it could not read.
 * @param {string} key
 * @returns {string|null}
 */
export function readStorage(key) {
  return usableBackend().getItem(key);
}

/**
 * Stores text. Throws when storage fails, so a caller can stop its step
 * silently; `setStorage` logs instead.
 * @param {string} key
 * @param {string} value
 */
export function writeStorage(key, value) {
  usableBackend().setItem(key, String(value));
}

/**
 * Clears every key of the origin (the client reset). Throws when storage fails.
 */
export function clearStorage() {
  usableBackend().clear();
}
