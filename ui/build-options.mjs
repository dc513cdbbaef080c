// The esbuild options of the interface's scripts, shared by ui/build.mjs and the
// test support's own bundles, so a test bundle is built the way the served one is.
import path from 'node:path';
import { fileURLToPath } from 'node:url';

export const UI_DIR = path.dirname(fileURLToPath(import.meta.url));
export const REPO_DIR = path.dirname(UI_DIR);
export const DEFAULT_ORIGINS_FILE = path.join(REPO_DIR, 'config', 'hosted-origins.json');
/** The client's version and the local gateway's address, for the host and the page. */
export const CLIENT_CONFIG_FILE = path.join(REPO_DIR, 'config', 'client.json');

/** Sources import the committed origins file; a build may swap in a configured one. */
function hostedOriginsPlugin(originsFile) {
  return {
    name: 'hosted-origins',
    setup(builder) {
      builder.onResolve({ filter: /(^|\/)hosted-origins\.json$/ }, () => ({ path: originsFile }));
    },
  };
}

/**
 * Options every interface script is built with.
 * @param {{originsFile?: string}} [options] the hosted origins to build in
 * @returns {import('esbuild').BuildOptions}
 */
export function sharedOptions({ originsFile = DEFAULT_ORIGINS_FILE } = {}) {
  return {
    bundle: true,
    charset: 'utf8',
    legalComments: 'none',
    logLevel: 'warning',
    plugins: [hostedOriginsPlugin(originsFile)],
    target: 'es2020',
  };
}

/** What makes a bundle the page's `app.js`: one classic script, a single strict-mode scope. */
export const CLASSIC_SCRIPT = Object.freeze({ format: 'iife', banner: { js: '"use strict";' } });
