// The settings page's component launcher in the real host window, with a fake
// `systemctl` given to the host: the switch asks for the unit's state first and
// then does what its label says unless the unit already is in that state, the
// row shows what the host reported, and a refusal leaves the row as it was.
import assert from 'node:assert/strict';
import { chmod, mkdir, mkdtemp, readFile, rm, writeFile } from 'node:fs/promises';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { after, before, describe, test } from 'node:test';
import { openHostWindow, reopenRemoteSettings } from '../support/host-window.mjs';

/**
 * A fake `systemctl` that keeps each unit's state in a file of `unitsDir`
 * (absent: inactive) and logs every call to `logFile`. Starting the gateway
 * unit is refused, as for a user without the right to control it.
 */
function fakeSystemctl(unitsDir, logFile) {
  return `#!/bin/sh
echo "$1 $2" >> '${logFile}'
case "$1" in
  is-active) cat '${unitsDir}'/"$2" 2>/dev/null || { echo inactive; exit 3; } ;;
  start)
    [ "$2" = tavix-gateway.service ] && { echo "Access denied" >&2; exit 4; }
    echo active > '${unitsDir}'/"$2" ;;
  stop) echo inactive > '${unitsDir}'/"$2" ;;
esac
`;
}

/**
 * What the host is given so that it runs the fake: its path in TAVIX_TEST_SYSTEMCTL,
 * which only the automation build reads (the release build runs /usr/bin/systemctl).
 * @param {string} folder
 */
function fakeSystemctlEnv(folder) {
  return { TAVIX_TEST_SYSTEMCTL: path.join(folder, 'systemctl') };
}

/** One launcher row as shown. */
function componentRow(win, key) {
  return win.execute(
    `const row = document.querySelector('.component-row[data-key="' + arguments[0] + '"]');
     const button = row.querySelector('.toggle-comp-btn');
     return {
       status: row.querySelector('.component-status').textContent,
       color: row.querySelector('.component-status').style.color,
       button: button.textContent,
       classes: button.className,
       enabled: !button.disabled,
     };`,
    [key],
  );
}

describe('component launcher in the host window', () => {
  let win;
  let folder;
  let unitsDir;
  let logFile;

  const calls = async () => (await readFile(logFile, 'utf8').catch(() => '')).trim().split('\n').filter(Boolean);
  const notices = () => win.execute('return window.__notices');

  /** Clicks a row's switch and waits for the notice it ends with. */
  async function toggle(key) {
    const count = (await notices()).length;
    await win.execute(`document.querySelector('.toggle-comp-btn[data-key="' + arguments[0] + '"]').click()`, [key]);
    await win.waitFor('return window.__notices.length > arguments[0]', { args: [count], timeout: 20000 });
    return (await notices())[count];
  }

  before(async () => {
    folder = await mkdtemp(path.join(tmpdir(), 'tavix-launcher-'));
    unitsDir = path.join(folder, 'units');
    logFile = path.join(folder, 'calls.log');
    await mkdir(unitsDir);
    await writeFile(path.join(folder, 'systemctl'), fakeSystemctl(unitsDir, logFile));
    await chmod(path.join(folder, 'systemctl'), 0o755);
    // The onion gateway is already running when the client starts.
    await writeFile(path.join(unitsDir, 'tavix-hxp.service'), 'active\n');

    win = await openHostWindow({ env: fakeSystemctlEnv(folder) });
    await reopenRemoteSettings(win, '.toggle-comp-btn');
  });

  after(async () => {
    await win?.close();
    if (folder) await rm(folder, { recursive: true, force: true });
  });

  // Regression: the start button of a running unit that still read UNVERIFIED stopped it.
  test('the start button of a running unit that still reads UNVERIFIED starts nothing; the row shows it running', async () => {
    assert.deepEqual(await componentRow(win, 'hxp'), {
      status: 'UNVERIFIED', color: 'var(--accent-red)', button: '▶️ Start Service',
      classes: 'toggle-comp-btn btn btn-sm btn-primary', enabled: true,
    });
    assert.deepEqual(await toggle('hxp'), { type: 'info', text: 'The component is already running; nothing was started.' });
    assert.deepEqual(await calls(), ['is-active tavix-hxp.service']);
    assert.deepEqual(await componentRow(win, 'hxp'), {
      status: 'ONLINE', color: 'var(--accent-green)', button: '⏹️ Stop Service',
      classes: 'toggle-comp-btn btn btn-sm btn-danger', enabled: true,
    });
  });

  test('a unit reported active after a start reads ONLINE in green with the stop button', async () => {
    await rm(logFile, { force: true });
    assert.deepEqual(await toggle('brisle'), { type: 'info', text: 'Observed systemd unit tavix-brisle.service' });
    assert.deepEqual(await calls(), ['is-active tavix-brisle.service', 'start tavix-brisle.service', 'is-active tavix-brisle.service']);
    assert.deepEqual(await componentRow(win, 'brisle'), {
      status: 'ONLINE', color: 'var(--accent-green)', button: '⏹️ Stop Service',
      classes: 'toggle-comp-btn btn btn-sm btn-danger', enabled: true,
    });
    // The other rows are untouched.
    assert.equal((await componentRow(win, 'ostrel')).status, 'UNVERIFIED');
  });

  test("a refusal shows the host's text and keeps the row's status", async () => {
    await rm(logFile, { force: true });
    assert.deepEqual(await toggle('nrs'), {
      type: 'error', text: 'Service operation rejected; verify installed unit and local privileges',
    });
    assert.deepEqual(await calls(), ['is-active tavix-gateway.service', 'start tavix-gateway.service']);
    assert.deepEqual(await componentRow(win, 'nrs'), {
      status: 'UNVERIFIED', color: 'var(--accent-red)', button: '▶️ Start Service',
      classes: 'toggle-comp-btn btn btn-sm btn-primary', enabled: true,
    });
  });
});
