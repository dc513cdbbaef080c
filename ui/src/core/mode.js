// The runtime mode switch: local node, remote gateway or hybrid.
import { Events } from './events.js';
import { MODE_KEY, State } from './state.js';
import { setStorage } from './storage.js';

/**
 * Switches the runtime mode: stores it and announces `mode_changed`, on which
 * the indicators and the offline gate follow.
 * @param {string} mode
 */
export function setRuntimeMode(mode) {
  State.runtimeMode = mode;
  setStorage(MODE_KEY, mode);
  Events.emit('mode_changed');
}
