// A button that runs one operation at a time.

/**
 * Runs `work` with `button` disabled and, when `busyLabel` is given, showing
 * it; the label comes back and the button is enabled again however the work
 * ends.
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
