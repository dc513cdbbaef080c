/**
 * Web Storage stand-ins for tests without a page.
 *
 *   new MemoryStorage({ tavix_lang: 'en' })   // getItem/setItem/removeItem/clear/key/length
 *   new FailingStorage()                       // every access throws, as a blocked storage does
 */
export class MemoryStorage {
  constructor(entries = {}) {
    this.map = new Map(Object.entries(entries));
  }

  get length() {
    return this.map.size;
  }

  key(index) {
    return [...this.map.keys()][index] ?? null;
  }

  getItem(key) {
    return this.map.has(key) ? this.map.get(key) : null;
  }

  setItem(key, value) {
    this.map.set(key, String(value));
  }

  removeItem(key) {
    this.map.delete(key);
  }

  clear() {
    this.map.clear();
  }

  /** Every entry, as a plain record. */
  entries() {
    return Object.fromEntries(this.map);
  }
}

export class FailingStorage {
  get length() {
    throw new DOMException('The operation is insecure.', 'SecurityError');
  }

  key() {
    throw new DOMException('The operation is insecure.', 'SecurityError');
  }

  getItem() {
    throw new DOMException('The operation is insecure.', 'SecurityError');
  }

  setItem() {
    throw new DOMException('The quota has been exceeded.', 'QuotaExceededError');
  }

  removeItem() {
    throw new DOMException('The operation is insecure.', 'SecurityError');
  }

  clear() {
    throw new DOMException('The operation is insecure.', 'SecurityError');
  }
}
