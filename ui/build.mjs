// Builds the interface folder: exactly the files that are served, nothing else.
//
//   node ui/build.mjs [--origins config/hosted-origins.json] [--out dist]
//
// The host build calls this before it generates the asset catalogue, passing the
// hosted origins it was configured with, so the page and the content policy
// always name the same gateway and default node.
import { build } from 'esbuild';
import { cp, mkdir, readdir, readFile, rm, stat, writeFile } from 'node:fs/promises';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { parseArgs } from 'node:util';

const uiDir = path.dirname(fileURLToPath(import.meta.url));
const repoDir = path.dirname(uiDir);

const { values: options } = parseArgs({
  options: {
    origins: { type: 'string', default: path.join(repoDir, 'config', 'hosted-origins.json') },
    out: { type: 'string', default: path.join(repoDir, 'dist') },
  },
});
const outDir = path.resolve(options.out);
const originsFile = path.resolve(options.origins);

// Files served as they are, relative to ui/ (a folder is copied whole).
const STATIC_FILES = [
  'index.html',
  'style.css',
  'sw.js',
  'manifest.json',
  'icons',
  'tavix-launcher.bat',
  'tavix-launcher.sh',
];

// The tab modules, in route order, from the tab registry the router reads too.
const { TAB_NAMES: TAB_MODULES } = await import('./src/tabs.js');

/** Sources import the committed origins file; the build swaps in the configured one. */
const hostedOriginsPlugin = {
  name: 'hosted-origins',
  setup(builder) {
    builder.onResolve({ filter: /(^|\/)hosted-origins\.json$/ }, () => ({ path: originsFile }));
  },
};

async function exists(file) {
  return stat(file).then(() => true, () => false);
}

async function copyStaticFiles() {
  for (const name of STATIC_FILES) {
    const source = path.join(uiDir, name);
    if (await exists(source)) {
      await cp(source, path.join(outDir, name), { recursive: true });
    }
  }
}

const sharedOptions = {
  bundle: true,
  charset: 'utf8',
  legalComments: 'none',
  logLevel: 'warning',
  plugins: [hostedOriginsPlugin],
  target: 'es2020',
};

/** `core.js` and `modules/*.js`: ES modules, each tab importing the core from `../core.js`. */
async function buildModules() {
  await build({ ...sharedOptions, entryPoints: [path.join(uiDir, 'src', 'core.js')], format: 'esm', outfile: path.join(outDir, 'core.js') });
  const present = [];
  for (const tab of TAB_MODULES) {
    const source = path.join(uiDir, 'src', 'modules', `${tab}.js`);
    if (await exists(source)) present.push(source);
  }
  if (present.length === 0) return;
  await build({
    ...sharedOptions,
    entryPoints: present,
    format: 'esm',
    outdir: path.join(outDir, 'modules'),
    external: ['../core.js'],
  });
}

/** `app.js`: one classic script, a single strict-mode function scope, nothing on `window`. */
async function buildBundle() {
  await build({
    ...sharedOptions,
    entryPoints: [path.join(uiDir, 'src', 'app.js')],
    format: 'iife',
    banner: { js: '"use strict";' },
    outfile: path.join(outDir, 'app.js'),
  });
}

/** The dictionaries are generated from one source so their shared texts cannot drift. */
async function writeDictionaries() {
  const source = path.join(uiDir, 'i18n', 'dictionaries.mjs');
  if (!(await exists(source))) return;
  const { dictionaryFiles } = await import(source);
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
  await buildModules();
  await buildBundle();
  await writeDictionaries();
  const count = (await readdir(outDir, { recursive: true, withFileTypes: true })).filter((e) => e.isFile()).length;
  console.log(`[ui] ${count} files written to ${path.relative(process.cwd(), outDir) || '.'}`);
}

main().catch((error) => {
  console.error(`[ui] build failed: ${error.message}`);
  process.exit(1);
});
