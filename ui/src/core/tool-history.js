// The tool calls of this page, newest first. Kept in memory only: it outlives
// switching tabs and ends with a reload, and holds no credentials (a call's
// tool name and argument text only).

/**
 * One call: the tool, the argument text as sent, how long it took, whether
 * the tool answered without error, and the time of day it was made.
 * @typedef {{tool: string, args: string, elapsedMs: number, ok: boolean, at: string}} CallRecord
 */

/** @type {CallRecord[]} */
const records = [];

/** @param {CallRecord} record */
export function recordCall(record) {
  records.unshift(record);
}

/** @returns {CallRecord[]} newest first (a copy) */
export function callHistory() {
  return records.slice();
}

export function clearCallHistory() {
  records.length = 0;
}
