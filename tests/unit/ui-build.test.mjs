// The interface build: the folder it writes holds exactly the served files, and a
// file that a page, the worker's pre-cache list or the manifest refers to but the
// folder lacks fails the build instead of being answered with index.html.
import assert from 'node:assert/strict';
import { execFile } from 'node:child_process';
import { cp, mkdir, mkdtemp, readdir, readFile, rm, symlink, writeFile } from 'node:fs/promises';
import os from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { promisify } from 'node:util';
import vm from 'node:vm';
import { after, describe, test } from 'node:test';
import client from '../../config/client.json' with { type: 'json' };
import { findMissingReferences, resolveReference } from '../../ui/build-check.mjs';

const REPO_DIR = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '..', '..');

/** The asset catalogue's keys: every file the host serves, and no other. */
const SERVED_FILES = [
  'app.js', 'i18n/en-US.json', 'i18n/en.json', 'i18n/zh-CN.json', 'i18n/zh.json',
  'icons/icon-192.png', 'icons/icon-512.png', 'icons/icon.svg', 'index.html', 'manifest.json',
  'style.css', 'sw.js', 'tavix-launcher.bat', 'tavix-launcher.sh',
];

/** What only the tests load, added by --test-bundles. */
const TEST_BUNDLES = [
  'core.js', 'modules/apps.js', 'modules/chat.js', 'modules/devtools.js', 'modules/files.js', 'modules/forum.js',
  'modules/home.js', 'modules/identity.js', 'modules/network.js', 'modules/settings.js',
];

const scratch = await mkdtemp(path.join(os.tmpdir(), 'tavix-ui-build-'));
after(() => rm(scratch, { recursive: true, force: true }));
let folders = 0;

/** A fresh folder under the scratch folder, holding `files` (path → text). */
async function folderWith(files) {
  const folder = path.join(scratch, `folder-${(folders += 1)}`);
  for (const [name, text] of Object.entries(files)) {
    await mkdir(path.dirname(path.join(folder, name)), { recursive: true });
    await writeFile(path.join(folder, name), text);
  }
  return folder;
}

/** Runs a build script; resolves with its exit code and output, whatever the code. */
function runBuild(script, args) {
  return promisify(execFile)(process.execPath, [script, ...args]).then(
    ({ stdout, stderr }) => ({ code: 0, stdout, stderr }),
    (error) => ({ code: error.code, stdout: error.stdout, stderr: error.stderr }),
  );
}

async function listFiles(folder) {
  const entries = await readdir(folder, { recursive: true, withFileTypes: true });
  return entries
    .filter((entry) => entry.isFile())
    .map((entry) => path.relative(folder, path.join(entry.parentPath ?? entry.path, entry.name)).split(path.sep).join('/'))
    .sort();
}

describe('resolveReference', () => {
  test('resolves as a browser would, from the referring file', () => {
    const cases = [
      // [referring file, reference, folder-relative path or null]
      ['index.html', 'style.css', 'style.css'],
      ['index.html', './', 'index.html'],
      ['index.html', 'sw.js?v=1.0.3', 'sw.js'],
      ['index.html', 'icons/icon-192.png#x', 'icons/icon-192.png'],
      ['index.html', '/i18n/en.json', 'i18n/en.json'],
      ['index.html', 'a%20b.css', 'a b.css'],
      ['sw.js', './icons/icon.svg', 'icons/icon.svg'],
      ['docs/page.html', '../app.js', 'app.js'],
      ['docs/page.html', 'more/', 'docs/more/index.html'],
      ['index.html', '../../outside.js', 'outside.js'], // a URL cannot climb above the origin
      ['index.html', 'data:image/svg+xml,<svg/>', null],
      ['index.html', 'https://cdn.example/x.js', null],
      ['index.html', '//cdn.example/x.js', null],
      ['index.html', 'mailto:someone@example.org', null],
    ];
    for (const [from, reference, expected] of cases) {
      assert.equal(resolveReference(from, reference), expected, `${from} → ${reference}`);
    }
  });
});

describe('findMissingReferences', () => {
  const page = (head) => `<!DOCTYPE html><html><head>${head}</head><body><a href="#home">home</a></body></html>`;

  test('names each broken reference of the pages, the worker list and the manifest', async () => {
    const cases = [
      // [name, files, expected problems]
      [
        'everything present',
        {
          'index.html': page('<link rel="stylesheet" href="style.css"><link rel="icon" href="data:image/svg+xml,x"><script src="app.js"></script>'),
          'style.css': '',
          'app.js': '',
          'sw.js': "const STATIC_ASSETS = [\n  './',\n  './app.js',\n];",
          'manifest.json': JSON.stringify({ start_url: './index.html', icons: [{ src: 'app.js' }], screenshots: [] }),
        },
        [],
      ],
      [
        'a page attribute, single-quoted too',
        { 'index.html': page(`<link href='style.css'><script src="app.js"></script>`), 'app.js': '' },
        ['index.html refers to "style.css", but style.css is not in the interface folder'],
      ],
      [
        'the worker the page registers',
        { 'index.html': page("<script>navigator.serviceWorker.register('sw.js?v=2')</script>") },
        ['index.html refers to "sw.js?v=2", but sw.js is not in the interface folder'],
      ],
      [
        'a page in a subfolder resolves from there',
        { 'docs/help.html': page('<script src="../missing.js"></script><script src="here.js"></script>'), 'docs/here.js': '' },
        ['docs/help.html refers to "../missing.js", but missing.js is not in the interface folder'],
      ],
      [
        "an entry of the worker's pre-cache list",
        { 'sw.js': 'const STATIC_ASSETS = ["./", "./i18n/en.json"];', 'index.html': page('') },
        ['sw.js refers to "./i18n/en.json", but i18n/en.json is not in the interface folder'],
      ],
      [
        'a worker without a pre-cache list',
        { 'sw.js': 'self.addEventListener("fetch", () => {});' },
        ['sw.js has no STATIC_ASSETS list to check'],
      ],
      [
        "the manifest's icons and start page",
        {
          'manifest.json': JSON.stringify({ start_url: './start.html', icons: [{ src: 'icons/a.png' }, { src: 'icons/b.png' }] }),
          'icons/a.png': '',
        },
        [
          'manifest.json refers to "./start.html", but start.html is not in the interface folder',
          'manifest.json refers to "icons/b.png", but icons/b.png is not in the interface folder',
        ],
      ],
      [
        'a manifest that is not JSON',
        { 'manifest.json': '{ "icons": [' },
        [/^manifest\.json is not valid JSON/],
      ],
    ];
    for (const [name, files, expected] of cases) {
      const problems = await findMissingReferences(await folderWith(files));
      assert.equal(problems.length, expected.length, `${name}: ${problems.join(' | ')}`);
      expected.forEach((want, index) => {
        if (want instanceof RegExp) assert.match(problems[index], want, name);
        else assert.equal(problems[index], want, name);
      });
    }
  });
});

describe('ui/build.mjs', () => {
  test('writes exactly the served files into the folder it is given', async () => {
    const out = path.join(scratch, 'dist');
    await mkdir(out);
    await writeFile(path.join(out, 'left-over.js'), 'from an earlier build');
    const result = await runBuild(path.join(REPO_DIR, 'ui', 'build.mjs'), ['--out', out]);
    assert.equal(result.code, 0, result.stderr);
    assert.deepEqual(await listFiles(out), SERVED_FILES);
  });

  // Regression: the test-only bundles were built into every folder, so the release
  // executable carried a second copy of the whole interface that the page never loads.
  test('adds the test-only bundles only when asked', async () => {
    const out = path.join(scratch, 'test-dist');
    const result = await runBuild(path.join(REPO_DIR, 'ui', 'build.mjs'), ['--out', out, '--test-bundles']);
    assert.equal(result.code, 0, result.stderr);
    assert.deepEqual(await listFiles(out), [...SERVED_FILES, ...TEST_BUNDLES].sort());
  });

  test("names the worker's cache after the client's version in config/client.json", async () => {
    const out = path.join(scratch, 'worker-dist');
    const result = await runBuild(path.join(REPO_DIR, 'ui', 'build.mjs'), ['--out', out]);
    assert.equal(result.code, 0, result.stderr);
    const worker = await readFile(path.join(out, 'sw.js'), 'utf8');
    const cacheName = vm.runInNewContext(`${worker}\nCACHE_NAME`, { self: { addEventListener() {} } });
    assert.equal(cacheName, `tavix-gui-cache-v${client.version}-real`);
  });

  test('fails, naming the file, when a referenced file is missing from the sources', async () => {
    // A copy of the sources beside the real packages, with the style sheet taken out.
    const copy = path.join(scratch, 'repo-copy');
    await cp(path.join(REPO_DIR, 'ui'), path.join(copy, 'ui'), { recursive: true });
    await cp(path.join(REPO_DIR, 'config'), path.join(copy, 'config'), { recursive: true });
    await symlink(path.join(REPO_DIR, 'node_modules'), path.join(copy, 'node_modules'));
    await rm(path.join(copy, 'ui', 'style.css'));

    const result = await runBuild(path.join(copy, 'ui', 'build.mjs'), ['--out', path.join(copy, 'out')]);
    assert.equal(result.code, 1);
    assert.match(result.stderr, /index\.html refers to "style\.css", but style\.css is not in the interface folder/);
  });

  test('refuses an output folder that holds the sources, or none at all', async () => {
    for (const args of [['--out', REPO_DIR], ['--out', path.join(REPO_DIR, 'ui')], []]) {
      const result = await runBuild(path.join(REPO_DIR, 'ui', 'build.mjs'), args);
      assert.equal(result.code, 2, `${args.join(' ')}: ${result.stderr}`);
    }
  });
});
