// The named-event bus. The bus owns its lists of callbacks: state that code
// reads and assigns lives in State, the wiring between modules lives here.

/** @type {Map<string, Array<(data: unknown) => void>>} */
const subscribers = new Map();

/**
 * Callbacks run inline, in registration order; an exception in one reaches
 * the emitter and skips the rest.
 */
export const Events = {
  /**
   * Subscribes `callback` to `event`. With a `signal`, the subscription ends
   * when the signal aborts (a tab passes the one the router gives it); an
   * already aborted signal subscribes nothing.
   * @param {string} event
   * @param {(data: unknown) => void} callback
   * @param {{ signal?: AbortSignal }} [options]
   * @returns {() => void} ends the subscription; calling it again does nothing
   */
  on(event, callback, { signal } = {}) {
    if (signal?.aborted) return () => {};
    if (!subscribers.has(event)) subscribers.set(event, []);
    const callbacks = subscribers.get(event);
    // A wrapper of our own, so that removing it cannot take another
    // subscription of the same callback.
    const entry = (data) => callback(data);
    callbacks.push(entry);
    const off = () => {
      const index = callbacks.indexOf(entry);
      if (index !== -1) callbacks.splice(index, 1);
      signal?.removeEventListener('abort', off);
    };
    signal?.addEventListener('abort', off, { once: true });
    return off;
  },

  /**
   * @param {string} event
   * @param {unknown} [data]
   */
  emit(event, data) {
    const callbacks = subscribers.get(event);
    if (!callbacks) return;
    // A callback subscribing during the emit joins from the next emit on.
    for (const callback of [...callbacks]) callback(data);
  },
};
