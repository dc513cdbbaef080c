// Downloads and the file chooser in the real host window: a file the page offers lands
// in the user's download directory under its own name, never over an existing file and
// never outside that directory; a file chosen in a file input reaches the page intact.
import assert from 'node:assert/strict';
import { randomBytes } from 'node:crypto';
import { mkdir, readdir, readFile, writeFile } from 'node:fs/promises';
import path from 'node:path';
import { after, before, describe, test } from 'node:test';
import { makeUserDirs, openHostWindow, waitForFileContent } from '../support/host-window.mjs';

/** Offers `bytes` for download as the page does: an object URL on an anchor with `download`. */
function offerDownload(win, bytes, name) {
  return win.execute(
    `const [base64, name] = arguments;
     const bytes = Uint8Array.from(atob(base64), (c) => c.charCodeAt(0));
     const url = URL.createObjectURL(new Blob([bytes], { type: 'application/octet-stream' }));
     const anchor = document.createElement('a');
     anchor.href = url;
     anchor.download = name;
     document.body.append(anchor);
     anchor.click();
     anchor.remove();
     setTimeout(() => URL.revokeObjectURL(url), 1000);`,
    [bytes.toString('base64'), name],
  );
}

describe('downloads in the host window', () => {
  let userDirs;
  let win;
  before(async () => {
    userDirs = await makeUserDirs();
    win = await openHostWindow({ userDirs });
  });
  after(async () => {
    await win?.close();
    await userDirs?.dispose();
  });

  test('land in the download directory, a second one beside the first', async () => {
    const first = randomBytes(40000);
    const second = randomBytes(1234);
    await offerDownload(win, first, 'verified-object.bin');
    await waitForFileContent(path.join(userDirs.downloadDir, 'verified-object.bin'), first);
    await offerDownload(win, second, 'verified-object.bin');
    await waitForFileContent(path.join(userDirs.downloadDir, 'verified-object (1).bin'), second);
    assert.deepEqual(await readFile(path.join(userDirs.downloadDir, 'verified-object.bin')), first,
      'the first download is untouched');
  });

  test('never replace a file that was there before', async () => {
    const kept = Buffer.from('the user\'s own file');
    await writeFile(path.join(userDirs.downloadDir, 'report.txt'), kept);
    const bytes = randomBytes(100);
    await offerDownload(win, bytes, 'report.txt');
    await waitForFileContent(path.join(userDirs.downloadDir, 'report (1).txt'), bytes);
    assert.deepEqual(await readFile(path.join(userDirs.downloadDir, 'report.txt')), kept);
  });

  test('keep only the last component of a name that points elsewhere', async () => {
    const bytes = randomBytes(10);
    await offerDownload(win, bytes, '../../escaped.bin');
    await waitForFileContent(path.join(userDirs.downloadDir, 'escaped.bin'), bytes);
    const outside = await readdir(userDirs.root);
    assert.ok(!outside.includes('escaped.bin'), `nothing beside the download directory: ${outside}`);
  });
});

test('without a configured download directory a download lands in the home folder', async () => {
  const userDirs = await makeUserDirs();
  const home = path.join(userDirs.root, 'home');
  const emptyConfig = path.join(userDirs.root, 'empty-config');
  await mkdir(home);
  await mkdir(emptyConfig);
  const win = await openHostWindow({ userDirs, env: { HOME: home, XDG_CONFIG_HOME: emptyConfig } });
  try {
    const bytes = randomBytes(300);
    await offerDownload(win, bytes, 'verified-object.bin');
    await waitForFileContent(path.join(home, 'verified-object.bin'), bytes);
  } finally {
    await win.close();
    await userDirs.dispose();
  }
});

test('a file chosen in a file input reaches the page byte for byte', async () => {
  const userDirs = await makeUserDirs();
  const win = await openHostWindow({ userDirs });
  try {
    const bytes = randomBytes(50000);
    const file = path.join(userDirs.root, 'chosen.bin');
    await writeFile(file, bytes);
    await win.execute(`const input = document.createElement('input');
      input.type = 'file';
      input.id = 'chooser-probe';
      document.body.append(input);`);
    await win.chooseFiles('#chooser-probe', [file]);
    const received = await win.executeAsync(
      `const done = arguments[0];
       const [file] = document.getElementById('chooser-probe').files;
       file.arrayBuffer().then((buffer) => {
         let binary = '';
         for (const byte of new Uint8Array(buffer)) binary += String.fromCharCode(byte);
         done({ name: file.name, base64: btoa(binary) });
       }, (error) => done({ error: String(error) }));`);
    assert.equal(received.name, 'chosen.bin');
    assert.deepEqual(Buffer.from(received.base64, 'base64'), bytes);
  } finally {
    await win.close();
    await userDirs.dispose();
  }
});
