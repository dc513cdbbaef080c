// Desktop integration on Linux: what `cmake --install` puts under a prefix, and
// the icon the release host's window carries.
import assert from 'node:assert/strict';
import { execFile, spawn } from 'node:child_process';
import { once } from 'node:events';
import { access, constants, mkdtemp, readFile, rm } from 'node:fs/promises';
import os from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { promisify } from 'node:util';
import { test } from 'node:test';
import { buildDir, makeUserDirs } from '../support/host-window.mjs';
import {
  TEST_ONLY, WINDOW_TITLE, desktopEntry, filesUnder, iconDifference, pngSize, waitForHostWindow,
} from '../support/desktop.mjs';

const run = promisify(execFile);
const repo = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '..', '..');
const MENU_ICON = path.join(repo, 'host', 'icons', '128x128@2x.png');

test('cmake --install puts the client, a valid menu entry and its icons under the prefix, and nothing test-only', async (t) => {
  const prefix = await mkdtemp(path.join(os.tmpdir(), 'tavix-install-'));
  t.after(() => rm(prefix, { recursive: true, force: true }));
  await run('cmake', ['--install', buildDir, '--prefix', prefix]);
  const files = await filesUnder(prefix);

  const required = [
    'bin/tavix-client',
    'share/applications/org.tavix.client.desktop',
    'share/icons/hicolor/128x128/apps/tavix-client.png',
    'share/icons/hicolor/256x256/apps/tavix-client.png',
    'share/icons/hicolor/32x32/apps/tavix-client.png',
    'share/icons/hicolor/scalable/apps/tavix-client.svg',
    'share/metainfo/org.tavix.client.metainfo.xml',
  ];
  for (const file of required) assert.ok(files.includes(file), `${file} is not installed: ${files.join(', ')}`);
  const testOnly = files.filter((file) => TEST_ONLY.includes(path.basename(file)) || /\.(a|h|o)$/.test(file));
  assert.deepEqual(testOnly, []);
  await access(path.join(prefix, 'bin/tavix-client'), constants.X_OK);

  const entryFile = path.join(prefix, 'share/applications/org.tavix.client.desktop');
  const validation = await run('desktop-file-validate', [entryFile]);
  assert.equal(`${validation.stdout}${validation.stderr}`, '', 'desktop-file-validate has remarks');
  const entry = desktopEntry(await readFile(entryFile, 'utf8'));
  assert.equal(entry.Exec, `"${prefix}/bin/tavix-client"`, 'the entry starts the installed client');
  assert.equal(entry.Icon, 'tavix-client');
  assert.equal(entry.Name, 'Tavix Client');
  for (const size of [32, 128, 256]) {
    const icon = await readFile(path.join(prefix, `share/icons/hicolor/${size}x${size}/apps/${entry.Icon}.png`));
    assert.deepEqual(pngSize(icon), [size, size]);
  }
});

test('the release host\'s window carries the menu entry\'s icon', async (t) => {
  const userDirs = await makeUserDirs();
  t.after(() => userDirs.dispose());
  const host = spawn(path.join(buildDir, 'tavix-client'), [], { env: { ...process.env, ...userDirs.env }, stdio: 'ignore' });
  const ended = once(host, 'exit');
  t.after(async () => {
    if (host.exitCode === null && host.signalCode === null) {
      host.kill();
      await ended;
    }
  });

  // The icon is set while the window is realised, before it is shown.
  const id = await waitForHostWindow(host);
  assert.equal(await iconDifference(id, MENU_ICON), null);

  const closer = spawn(path.join(buildDir, 'close-window'), [WINDOW_TITLE], { stdio: 'ignore' });
  assert.equal((await once(closer, 'exit'))[0], 0);
  assert.deepEqual(await ended, [0, null]);
});
