// What every section of the settings page shares: the language fixed for one
// drawing, the way back to a fresh drawing, and the wording of a failure.

/**
 * @typedef {object} SettingsPage
 * @property {boolean} en English for this drawing (State.language exactly "en")
 * @property {(zh: string, en: string) => string} say the literal of this drawing's language
 * @property {AbortSignal} signal aborted when the tab is left or drawn again by the shell
 * @property {() => void} redraw shows the result of an action: draws the page
 *   again into the same container with the same signal; once the shell has
 *   drawn the page afresh, draws that drawing again instead, while settings is
 *   the tab shown (an action may end after a language or theme switch)
 */

/**
 * @param {boolean} en
 * @param {AbortSignal} signal
 * @param {() => void} draw draws this drawing again
 * @param {() => void} drawShown draws the drawing on screen again, if settings is shown
 * @returns {SettingsPage}
 */
export function settingsPage(en, signal, draw, drawShown) {
  return {
    en,
    say: (zh, english) => (en ? english : zh),
    signal,
    redraw() {
      if (!signal.aborted) draw();
      else drawShown();
    },
  };
}

/**
 * The text of a failure: an Error's message, or the value itself (the host
 * bridge rejects with plain text).
 * @param {unknown} error
 * @returns {string}
 */
export function failureText(error) {
  if (error instanceof Error) return error.message;
  if (error !== null && typeof error === 'object' && 'message' in error && typeof error.message === 'string') return error.message;
  return String(error);
}

/**
 * Runs `work` with `button` disabled and showing `busyLabel`; the label comes
 * back and the button is enabled again however the work ends.
 * @template T
 * @param {HTMLButtonElement} button
 * @param {string|null} busyLabel null keeps the label
 * @param {() => Promise<T>} work
 * @returns {Promise<T>}
 */
export async function whileBusy(button, busyLabel, work) {
  const label = button.textContent;
  button.disabled = true;
  if (busyLabel !== null) button.textContent = busyLabel;
  try {
    return await work();
  } finally {
    button.disabled = false;
    if (busyLabel !== null) button.textContent = label;
  }
}
