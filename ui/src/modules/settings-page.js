// What every section of the settings page shares: the way back to a fresh
// drawing once an action has ended.

/**
 * @typedef {object} SettingsPage
 * @property {AbortSignal} signal aborted when the tab is left or drawn again by the shell
 * @property {() => void} redraw shows the result of an action: draws the page
 *   again into the same container with the same signal; once the shell has
 *   drawn the page afresh, draws that drawing again instead, while settings is
 *   the tab shown (an action may end after a language or theme switch)
 */

/**
 * @param {AbortSignal} signal
 * @param {() => void} draw draws this drawing again
 * @param {() => void} drawShown draws the drawing on screen again, if settings is shown
 * @returns {SettingsPage}
 */
export function settingsPage(signal, draw, drawShown) {
  return {
    signal,
    redraw() {
      if (!signal.aborted) draw();
      else drawShown();
    },
  };
}
