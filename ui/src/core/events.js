import { State } from './state.js';

/**
 * The named-event bus. Callbacks run inline, in registration order; an
 * exception in one reaches the emitter and skips the rest.
 */
export const Events = {
  /**
   * @param {string} event
   * @param {(data: unknown) => void} callback
   */
  on(event, callback) {
    (State.events[event] ??= []).push(callback);
  },

  /**
   * @param {string} event
   * @param {unknown} [data]
   */
  emit(event, data) {
    const callbacks = State.events[event];
    if (!callbacks) return;
    // A callback subscribing during the emit joins from the next emit on.
    for (const callback of [...callbacks]) callback(data);
  },
};
