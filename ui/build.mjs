// Builds the interface folder: exactly the files that are served, nothing else.
//
//   node ui/build.mjs --out FOLDER [--origins config/hosted-origins.json] [--test-bundles]
//
// The host build calls this before it generates the asset catalogue, with a folder
// inside its build tree and the hosted origins it was configured with, so the page
// and the content policy always name the same gateway and default node. The build
// fails when a page, the worker's pre-cache list or the manifest refers to a file
// that the folder does not hold.
//
// --test-bundles adds what only the tests load: the core as the module `core.js` and
// each tab as `modules/<tab>.js`. The page never loads them, so the served folder (and
// the host's catalogue) holds them only in a test build.
import { build } from 'esbuild';
import { cp, mkdir, readdir, readFile, rm, stat, writeFile } from 'node:fs/promises';
import path from 'node:path';
import { parseArgs } from 'node:util';
import { findMissingReferences } from './build-check.mjs';
import { CLASSIC_SCRIPT, CLIENT_CONFIG_FILE, DEFAULT_ORIGINS_FILE, REPO_DIR, sharedOptions, UI_DIR as uiDir } from './build-options.mjs';

const { values: options } = parseArgs({
  options: {
    origins: { type: 'string', default: DEFAULT_ORIGINS_FILE },
    out: { type: 'string' },
    'test-bundles': { type: 'boolean', default: false },
  },
});
if (!options.out) {
  console.error('[ui] usage: node ui/build.mjs --out FOLDER [--origins FILE] [--test-bundles]');
  process.exit(2);
}
const outDir = path.resolve(options.out);
// The folder is emptied first: never the repository, a folder holding it, or the sources.
const within = (folder, parent) => !path.relative(parent, folder).startsWith('..');
if (within(REPO_DIR, outDir) || within(outDir, uiDir)) {
  console.error(`[ui] refusing to empty ${outDir}: give a folder of its own, such as build/dist`);
  process.exit(2);
}
const originsFile = path.resolve(options.origins);
const scriptOptions = sharedOptions({ originsFile });

// Files served as they are, relative to ui/ (a folder is copied whole).
const STATIC_FILES = [
  'index.html',
  'style.css',
  'manifest.json',
  'icons',
  'tavix-launcher.bat',
  'tavix-launcher.sh',
];

// The tab modules, in route order, from the tab registry the router reads too.
const { TAB_NAMES: TAB_MODULES } = await import('./src/tabs.js');

async function exists(file) {
  return stat(file).then(() => true, () => false);
}

/**
 * Copies the static files that exist. One still missing is named; it fails the
 * build only when something refers to it (see the check in main).
 */
async function copyStaticFiles() {
  const missing = [];
  for (const name of STATIC_FILES) {
    const source = path.join(uiDir, name);
    if (await exists(source)) {
      await cp(source, path.join(outDir, name), { recursive: true });
    } else {
      missing.push(name);
    }
  }
  if (missing.length > 0) console.warn(`[ui] not in ui/ yet, so not served: ${missing.join(', ')}`);
}

/** `core.js` and `modules/*.js`, for the tests: ES modules, each tab importing the core from `../core.js`. */
async function buildTestBundles() {
  await build({ ...scriptOptions, entryPoints: [path.join(uiDir, 'src', 'core.js')], format: 'esm', outfile: path.join(outDir, 'core.js') });
  const present = [];
  for (const tab of TAB_MODULES) {
    const source = path.join(uiDir, 'src', 'modules', `${tab}.js`);
    if (await exists(source)) present.push(source);
  }
  if (present.length === 0) return;
  await build({
    ...scriptOptions,
    entryPoints: present,
    format: 'esm',
    outdir: path.join(outDir, 'modules'),
    external: ['../core.js'],
  });
}

/** `app.js`: one classic script, a single strict-mode function scope, nothing on `window`. */
async function buildBundle() {
  await build({
    ...scriptOptions,
    ...CLASSIC_SCRIPT,
    entryPoints: [path.join(uiDir, 'src', 'app.js')],
    outfile: path.join(outDir, 'app.js'),
  });
}

/** `sw.js` with the client's version in its cache name: a release's new version replaces the cache. */
async function writeWorker() {
  const { version } = JSON.parse(await readFile(CLIENT_CONFIG_FILE, 'utf8'));
  if (!/^\d+\.\d+\.\d+$/.test(version)) throw new Error(`config/client.json: version must read like 1.2.3, not "${version}"`);
  const source = await readFile(path.join(uiDir, 'sw.js'), 'utf8');
  const placeholder = "'@CLIENT_VERSION@'";
  if (source.split(placeholder).length !== 2) throw new Error(`ui/sw.js must hold ${placeholder} exactly once`);
  await writeFile(path.join(outDir, 'sw.js'), source.replace(placeholder, `'${version}'`));
}

/** The dictionaries are generated from one source so their shared texts cannot drift. */
async function writeDictionaries() {
  const { dictionaryFiles } = await import(path.join(uiDir, 'i18n', 'dictionaries.mjs'));
  for (const [name, dictionary] of Object.entries(dictionaryFiles())) {
    const file = path.join(outDir, 'i18n', name);
    await mkdir(path.dirname(file), { recursive: true });
    await writeFile(file, `${JSON.stringify(dictionary, null, 2)}\n`);
  }
}

async function main() {
  JSON.parse(await readFile(originsFile, 'utf8')); // fail early on a malformed configuration
  await rm(outDir, { recursive: true, force: true });
  await mkdir(outDir, { recursive: true });
  await copyStaticFiles();
  if (options['test-bundles']) await buildTestBundles();
  await buildBundle();
  await writeWorker();
  await writeDictionaries();
  const missing = await findMissingReferences(outDir);
  if (missing.length > 0) {
    throw new Error(`files referred to but not built:\n  ${missing.join('\n  ')}`);
  }
  const count = (await readdir(outDir, { recursive: true, withFileTypes: true })).filter((e) => e.isFile()).length;
  console.log(`[ui] ${count} files written to ${path.relative(process.cwd(), outDir) || '.'}`);
}

main().catch((error) => {
  console.error(`[ui] build failed: ${error.message}`);
  process.exit(1);
});
