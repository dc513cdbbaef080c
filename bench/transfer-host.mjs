// Upload and download of a 64 MiB file through the files tab in the host window (the
// automation build under WebKitWebDriver), against the fake gateway at the local
// gateway's address, side by side with the floor: the very same 4096 strictly
// sequential chunk calls (same bodies, same headers), built before the clock starts,
// each answer read as text; nothing hashed, encoded or parsed while timed. The file is
// chosen through the file input from disk and the download lands in a private download
// directory, as a user's would. Prints MiB/s, the ratio to the floor (goal: at least
// 0.95), the peak resident memory of the host, web and network processes during each
// transfer, and their CPU time per chunk, which shows the client's own work apart from
// the machine's load.
//
//   xvfb-run node bench/transfer-host.mjs [--rounds 1] [--mib 64]
//
// The page-side steps are those of tests/support/transfer-page.mjs, shared with the
// Chromium benchmark (bench/transfer.mjs).
import { readdir, readFile, stat, writeFile } from 'node:fs/promises';
import path from 'node:path';
import { parseArgs } from 'node:util';
import { makeUserDirs, openHostWindow, startLocalGateway } from '../tests/support/host-window.mjs';
import {
  clickAndSettle,
  floorRequests,
  loadTools,
  pageScript,
  patternBytes,
  prepareDownloadFloor,
  prepareUploadFloor,
} from '../tests/support/transfer-page.mjs';

const { values: options } = parseArgs({
  options: {
    rounds: { type: 'string', default: '1' },
    mib: { type: 'string', default: '64' },
  },
});
const ROUNDS = Number(options.rounds);
const SIZE = Number(options.mib) * 1024 * 1024;
const CHUNK = 16384;
const COUNT = Math.ceil(SIZE / CHUNK);
const TOKEN = 'bench-token';
const STORE = 'cofrex';
const DOWNLOAD_NAME = 'verified-object.bin';

/** The host process and WebKit's helper processes under the driver, by role. */
async function hostProcesses(driverPid) {
  const children = new Map();
  for (const entry of await readdir('/proc')) {
    if (!/^\d+$/.test(entry)) continue;
    const text = await readFile(`/proc/${entry}/stat`, 'utf8').catch(() => '');
    const ppid = Number(text.slice(text.lastIndexOf(')') + 2).split(' ')[1]);
    if (!children.has(ppid)) children.set(ppid, []);
    children.get(ppid).push(Number(entry));
  }
  const found = {};
  const walk = async (pid) => {
    for (const child of children.get(pid) ?? []) {
      const name = path.basename((await readFile(`/proc/${child}/cmdline`, 'utf8').catch(() => '')).split('\0')[0]);
      const role = { 'tavix-client-automation': 'host', WebKitWebProcess: 'web', WebKitNetworkProcess: 'network' }[name];
      if (role) (found[role] ??= []).push(child);
      await walk(child);
    }
  };
  await walk(driverPid);
  return found;
}

const TICK_MS = 10; // USER_HZ is 100 on Linux

/** CPU time (user and system) of the host's processes together, in ms. */
async function cpuMs(processes) {
  let total = 0;
  for (const pid of Object.values(processes).flat()) {
    const text = await readFile(`/proc/${pid}/stat`, 'utf8').catch(() => '');
    const fields = text.slice(text.lastIndexOf(')') + 2).split(' ');
    total += (Number(fields[11]) + Number(fields[12])) * TICK_MS;
  }
  return total;
}

/** Runs `phase` (which resolves with its wall time) and records that and the CPU time spent. */
async function measured(processes, into, phase) {
  const before = await cpuMs(processes);
  const ms = await phase();
  into.push({ ms, cpu: (await cpuMs(processes)) - before });
}

/** Resets the processes' peak resident set, so each phase reports its own. */
async function resetPeaks(processes) {
  for (const pid of Object.values(processes).flat()) await writeFile(`/proc/${pid}/clear_refs`, '5').catch(() => {});
}

/** The peak resident set of each role (the largest process of the role), in MiB. */
async function peaks(processes) {
  const result = {};
  for (const [role, pids] of Object.entries(processes)) {
    for (const pid of pids) {
      const status = await readFile(`/proc/${pid}/status`, 'utf8').catch(() => '');
      const match = status.match(/VmHWM:\s*(\d+) kB/);
      if (match) result[role] = Math.max(result[role] ?? 0, Number(match[1]) / 1024);
    }
  }
  return result;
}

/** Waits until the download directory holds the file at its full size. */
async function downloaded(dir, name, timeout = 5 * 60 * 1000) {
  const deadline = Date.now() + timeout;
  for (;;) {
    const size = await stat(path.join(dir, name)).then((s) => s.size, () => -1);
    if (size === SIZE) return;
    if (Date.now() > deadline) throw new Error(`${name} never reached ${SIZE} bytes (has ${size})`);
    await new Promise((resolve) => setTimeout(resolve, 20));
  }
}

const median = (values) => [...values].sort((a, b) => a - b)[Math.floor(values.length / 2)];
const mibPerSecond = (ms) => SIZE / 1024 / 1024 / (ms / 1000);

async function main() {
  const gateway = await startLocalGateway();
  const userDirs = await makeUserDirs();
  let win;
  try {
    gateway.script({ tokens: { valid: [TOKEN] }, tools: [{ name: `${STORE}_object_begin` }] });
    const file = path.join(userDirs.root, 'bench.bin');
    await writeFile(file, patternBytes(SIZE));

    win = await openHostWindow({ userDirs });
    await win.setScriptTimeout(30 * 60 * 1000);
    const step = async (fn, arg) => {
      const result = await win.executeAsync(pageScript(fn, arg));
      if (result?.error) throw new Error(result.error);
      return result;
    };
    await win.waitFor(`return !document.querySelector('.nav-item[data-tab="files"]').classList.contains('nav-locked')`);
    await win.execute(`document.querySelector('.nav-item[data-tab="files"]').click()`);
    await win.waitFor(`return document.getElementById('upload-real-file') !== null`);
    const loaded = await step(loadTools, { token: TOKEN });
    if (!/本页 1 个/.test(loaded.count)) throw new Error(`the panel could not load the tools: ${loaded.output}`);
    await win.execute(`document.getElementById('real-confirm').checked = true;
      document.getElementById('file-app').value = arguments[0];`, [STORE]);
    await win.chooseFiles('#real-file', [file]);
    const processes = await hostProcesses(win.driver.pid);

    const results = { floorUp: [], up: [], floorDown: [], down: [], peakUp: [], peakDown: [] };
    const floorRun = async (into, prepare, arg) => {
      await step(prepare, arg);
      await measured(processes, into, async () => {
        const run = await step(floorRequests, { url: gateway.url, token: TOKEN });
        if (run.failed) throw new Error(`${run.failed} floor requests failed`);
        return run.ms;
      });
      gateway.requests.length = 0;
    };
    for (let round = 0; round < ROUNDS; round += 1) {
      await floorRun(results.floorUp, prepareUploadFloor, { store: STORE });
      await resetPeaks(processes);
      let receipt;
      await measured(processes, results.up, async () => {
        const upload = await step(clickAndSettle, 'upload-real-file');
        receipt = JSON.parse(upload.output).receipt;
        if (!receipt) throw new Error(`upload failed: ${upload.output}`);
        return upload.ms;
      });
      results.peakUp.push(await peaks(processes));
      gateway.requests.length = 0;

      await floorRun(results.floorDown, prepareDownloadFloor, { store: STORE, object: receipt.manifest_digest, length: SIZE });
      await win.execute(`document.getElementById('download-object').value = arguments[0]`, [receipt.manifest_digest]);
      await resetPeaks(processes);
      await measured(processes, results.down, async () => {
        const download = await step(clickAndSettle, 'download-real-file');
        if (!JSON.parse(download.output).download_verified) throw new Error(`download failed: ${download.output}`);
        return download.ms;
      });
      // The file must be on disk: the download is not over while WebKit still writes it.
      await downloaded(userDirs.downloadDir, round === 0 ? DOWNLOAD_NAME : `verified-object (${round}).bin`);
      results.peakDown.push(await peaks(processes));
      gateway.requests.length = 0;
    }

    const maxPeaks = (list) => Object.fromEntries(['host', 'web', 'network'].map((role) => [role, Math.max(...list.map((p) => p[role] ?? NaN))]));
    const row = (label, floorRuns, runs, peak) => {
      const floorMs = median(floorRuns.map((run) => run.ms));
      const ms = median(runs.map((run) => run.ms));
      const cpu = (list) => median(list.map((run) => run.cpu)) / COUNT;
      const ratio = floorMs / ms;
      console.log(
        `${label.padEnd(9)} floor ${mibPerSecond(floorMs).toFixed(2).padStart(7)} MiB/s` +
          `   panel ${mibPerSecond(ms).toFixed(2).padStart(7)} MiB/s` +
          `   ratio ${ratio.toFixed(3)} ${ratio >= 0.95 ? '(goal met)' : '(below the 0.95 goal)'}` +
          `   peak host ${peak.host.toFixed(0)} / web ${peak.web.toFixed(0)} / network ${peak.network.toFixed(0)} MiB`,
      );
      console.log(
        `${''.padEnd(9)} per chunk: wall ${(floorMs / COUNT).toFixed(2)} → ${(ms / COUNT).toFixed(2)} ms,` +
          ` host+web+network CPU ${cpu(floorRuns).toFixed(2)} → ${cpu(runs).toFixed(2)} ms`,
      );
    };
    const [load] = await readFile('/proc/loadavg', 'utf8').then((text) => text.split(' '));
    console.log(`Host window (WebKitGTK), ${SIZE / 1024 / 1024} MiB in ${COUNT} chunks, median of ${ROUNDS} round(s), load average ${load}:`);
    row('upload', results.floorUp, results.up, maxPeaks(results.peakUp));
    row('download', results.floorDown, results.down, maxPeaks(results.peakDown));
  } finally {
    await win?.close();
    await userDirs.dispose();
    await gateway.close();
  }
}

main().catch((error) => {
  console.error(error);
  process.exit(1);
});
