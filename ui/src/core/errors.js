// The text of a failure, however it was thrown.

/**
 * The message of a thrown value, or the value itself as text when it carries
 * none. Anything thrown counts, not only Error objects: a rejection record with
 * a message member (the host bridge rejects with plain text) shows that message.
 * @param {unknown} error
 * @returns {string}
 */
export function errorText(error) {
  const message = error !== null && typeof error === 'object' && 'message' in error ? error.message : undefined;
  return message ? String(message) : String(error);
}
