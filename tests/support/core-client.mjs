/**
 * Starts the client core afresh inside one Node test process, as a page start
 * would: `startClient(stored, env)` installs an in-memory storage holding
 * `stored`, runs the token migration, empties the token map and the event bus,
 * and rebuilds every field of `State`. Returns the storage.
 */
import { MemoryStorage } from './memory-storage.mjs';
import { createState, migrateStoredTokens, nodeSecrets, State, useStorage } from '../../ui/src/core.js';

export function startClient(stored = {}, env = { protocol: 'http:', language: '' }) {
  const storage = new MemoryStorage(stored);
  useStorage(storage);
  migrateStoredTokens();
  nodeSecrets.clear();
  State.events = Object.create(null);
  Object.assign(State, createState(env));
  return storage;
}
