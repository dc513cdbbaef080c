// The Debian package a desktop user installs (`make package`): what it holds, what
// Debian's checkers say of it, and the installed client opening its window. The
// package is unpacked into a scratch root (dpkg-deb -x); the system's package
// database is never touched.
import assert from 'node:assert/strict';
import { execFile, spawn } from 'node:child_process';
import { once } from 'node:events';
import { access, mkdtemp, readFile, rm } from 'node:fs/promises';
import os from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { promisify } from 'node:util';
import { after, before, test } from 'node:test';
import client from '../../config/client.json' with { type: 'json' };
import { buildDir, makeUserDirs } from '../support/host-window.mjs';
import {
  WINDOW_TITLE, desktopEntry, filesUnder, iconDifference, waitForHostWindow, windowTitle,
} from '../support/desktop.mjs';

const run = promisify(execFile);
const repo = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '..', '..');
const releaseDir = process.env.TAVIX_RELEASE_DIR || path.join(repo, 'build-release');
const RECOMMENDED_FONT = 'fonts-noto-cjk';

// Everything the package installs; anything else (a test-only executable, a static
// library, a header) is a fault.
const PACKAGE_FILES = [
  'usr/bin/tavix-client',
  'usr/share/applications/org.tavix.client.desktop',
  'usr/share/doc/tavix-client/changelog.gz',
  'usr/share/doc/tavix-client/copyright',
  'usr/share/icons/hicolor/128x128/apps/tavix-client.png',
  'usr/share/icons/hicolor/256x256/apps/tavix-client.png',
  'usr/share/icons/hicolor/32x32/apps/tavix-client.png',
  'usr/share/icons/hicolor/scalable/apps/tavix-client.svg',
  'usr/share/man/man1/tavix-client.1.gz',
  'usr/share/metainfo/org.tavix.client.metainfo.xml',
];

let deb;
let root;

before(async () => {
  const { stdout: arch } = await run('dpkg', ['--print-architecture']);
  deb = path.join(releaseDir, `tavix-client_${client.version}_${arch.trim()}.deb`);
  await access(deb).catch(() => { throw new Error(`${deb} is missing: run make package`); });
  root = await mkdtemp(path.join(os.tmpdir(), 'tavix-package-'));
  await run('dpkg-deb', ['-x', deb, root]);
});

after(() => root && rm(root, { recursive: true, force: true }));

/** The control fields of the package, by name. */
async function controlFields() {
  const { stdout } = await run('dpkg-deb', ['-f', deb]);
  const fields = {};
  let last;
  for (const line of stdout.split('\n')) {
    if (/^\s/.test(line)) fields[last] += `\n${line}`;
    else if (line.includes(':')) {
      last = line.slice(0, line.indexOf(':'));
      fields[last] = line.slice(line.indexOf(':') + 1).trim();
    }
  }
  return fields;
}

test('the package holds the client, its menu entry, icons, metadata and documents, and nothing test-only', async () => {
  assert.deepEqual(await filesUnder(root), PACKAGE_FILES);
});

test('the control fields: the version of config/client.json, computed dependencies, the CJK font recommended', async () => {
  const fields = await controlFields();
  assert.equal(fields.Package, 'tavix-client');
  assert.equal(fields.Version, client.version);
  assert.match(fields.Maintainer, /^[^<>]+ <[^<>\s]+@[^<>\s]+>$/);
  assert.match(fields.Description, /^Tavix Native Desktop and Mobile Client\n .+/);
  // dpkg-shlibdeps names the libraries the executable links, with their versions.
  for (const library of ['libc6', 'libgtk-3-0', 'libwebkit2gtk-4.1-0', 'libbrotli1']) {
    assert.match(fields.Depends, new RegExp(`(^|, )${library} \\(>= [^)]+\\)`), `Depends: ${fields.Depends}`);
  }
  assert.equal(fields.Recommends, RECOMMENDED_FONT);
  // A developer's machine draws Chinese with the same font a user's gets.
  assert.match(await readFile(path.join(repo, 'scripts', 'setup.sh'), 'utf8'), new RegExp(`^\\s+${RECOMMENDED_FONT}$`, 'm'));
});

test('lintian reports no error and no warning', async () => {
  const { stdout } = await run('lintian', ['--fail-on', 'error,warning', '--no-tag-display-limit', deb])
    .catch((error) => assert.fail(`lintian failed:\n${error.stdout}${error.stderr}`));
  assert.deepEqual(stdout.split('\n').filter((line) => /^[EW]: /.test(line)), []);
});

test('appstreamcli and desktop-file-validate accept the metadata and the menu entry, which agree', async () => {
  const metainfo = path.join(root, 'usr/share/metainfo/org.tavix.client.metainfo.xml');
  await run('appstreamcli', ['validate', '--no-net', '--strict', metainfo])
    .catch((error) => assert.fail(`appstreamcli:\n${error.stdout}${error.stderr}`));
  const xml = await readFile(metainfo, 'utf8');
  assert.match(xml, /<launchable type="desktop-id">org\.tavix\.client\.desktop<\/launchable>/);
  assert.match(xml, new RegExp(`<release version="${client.version.replaceAll('.', '\\.')}" date="${client.released}"`));
  for (const lang of ['zh-CN']) {
    assert.match(xml, new RegExp(`<summary xml:lang="${lang}">[^<]*\\p{Script=Han}`, 'u'));
    assert.match(xml, new RegExp(`<p xml:lang="${lang}">[^<]*\\p{Script=Han}`, 'u'));
  }

  const entryFile = path.join(root, 'usr/share/applications/org.tavix.client.desktop');
  const validation = await run('desktop-file-validate', [entryFile]);
  assert.equal(`${validation.stdout}${validation.stderr}`, '', 'desktop-file-validate has remarks');
  assert.equal(desktopEntry(await readFile(entryFile, 'utf8')).Exec, '"/usr/bin/tavix-client"');
});

test('the installed client opens its window with its title and the menu entry\'s icon, and ends with 0 when closed', async (t) => {
  const userDirs = await makeUserDirs();
  t.after(() => userDirs.dispose());
  const env = { ...process.env, ...userDirs.env, XDG_DATA_DIRS: `${root}/usr/share:/usr/share` };
  const host = spawn(path.join(root, 'usr/bin/tavix-client'), [], { env, stdio: ['ignore', 'ignore', 'pipe'] });
  let errors = '';
  host.stderr.on('data', (chunk) => { errors += chunk; });
  const ended = once(host, 'exit');
  t.after(async () => {
    if (host.exitCode === null && host.signalCode === null) {
      host.kill();
      await ended;
    }
  });

  const id = await waitForHostWindow(host).catch((error) => assert.fail(`${error.message}\n${errors}`));
  assert.equal(await windowTitle(id), WINDOW_TITLE);
  const entry = desktopEntry(await readFile(path.join(root, 'usr/share/applications/org.tavix.client.desktop'), 'utf8'));
  assert.equal(await iconDifference(id, path.join(root, `usr/share/icons/hicolor/256x256/apps/${entry.Icon}.png`)), null);

  const closer = spawn(path.join(buildDir, 'close-window'), [WINDOW_TITLE], { stdio: 'ignore' });
  assert.equal((await once(closer, 'exit'))[0], 0, `no window titled "${WINDOW_TITLE}"`);
  assert.deepEqual(await ended, [0, null], errors);
});
