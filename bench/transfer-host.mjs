// Upload and download of a 64 MiB file through the files tab in the host window (the
// automation build under WebKitWebDriver), against the fake gateway at the local
// gateway's address, side by side with the floor: the very same calls (the 4096
// strictly sequential chunk calls, and the begin and finish of an upload or the
// reference of a download; same bodies, same headers), built before the clock starts,
// each answer read as text; nothing hashed, encoded or parsed while timed. The file is
// chosen through the file input from disk and the download lands in a private download
// directory, as a user's would. Prints MiB/s, the ratio to the floor (goal: at least
// 0.95), beside them the floor that does only what the transfer's rules ask of any
// client (an upload's bodies made from the file read a slice at a time as it goes, a
// download's chunks each decoded and their digest checked before the next call), the
// CPU time per chunk of the web process (the page's own work), of the host,
// web and network processes together and of the gateway, the web process's resident
// size before each transfer beside its peak during it (goals: an upload adds at most
// 32 MiB, a download at most 1.25 times the object), and the host's and the network
// process's peaks. The panel's first round is printed apart, not in the medians.
//
//   xvfb-run node bench/transfer-host.mjs [--rounds 1] [--mib 64]
//
// The page-side steps are those of tests/support/transfer-page.mjs and the figures
// those of bench/transfer-figures.mjs, shared with the Chromium benchmark
// (bench/transfer.mjs).
import { stat, writeFile } from 'node:fs/promises';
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
import { descendants } from '../tests/support/processes.mjs';
import { machineAtStart, measurePhase, memoryMiB, printTransferReport } from './transfer-figures.mjs';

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

/** The host process and WebKit's helper processes under the driver: all, and the page's. */
async function hostProcesses(driverPid) {
  const roles = { 'tavix-client-automation': 'host', WebKitWebProcess: 'web', WebKitNetworkProcess: 'network' };
  const found = (await descendants(driverPid)).filter(({ program }) => roles[program]);
  return {
    all: found.map(({ pid }) => pid),
    page: found.filter(({ program }) => roles[program] === 'web').map(({ pid }) => pid),
    byRole: found.map(({ pid, program }) => ({ pid, role: roles[program] })),
  };
}

/** The peak resident size of the host's and the network process, in MiB. */
async function helperPeaks(byRole) {
  const pidsOf = (role) => byRole.filter((entry) => entry.role === role).map(({ pid }) => pid);
  return { host: await memoryMiB(pidsOf('host'), 'VmHWM'), network: await memoryMiB(pidsOf('network'), 'VmHWM') };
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

async function main() {
  const machine = await machineAtStart();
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

    const results = { floorUp: [], builtUp: [], up: [], floorDown: [], checkedDown: [], down: [] };
    const helpers = [];
    const floorRun = async (into, prepare, arg) => {
      await step(prepare, arg);
      into.push(
        await measurePhase(processes, async () => {
          const run = await step(floorRequests, { url: gateway.url, token: TOKEN });
          if (run.failed) throw new Error(`${run.failed} floor requests failed`);
          return run.ms;
        }),
      );
      gateway.requests.length = 0;
    };
    let downloads = 0;
    /** The panel's upload and download of the file, each measured; resolves with the receipt. */
    const panelRound = async (into) => {
      let receipt;
      into.up.push(
        await measurePhase(processes, async () => {
          const upload = await step(clickAndSettle, 'upload-real-file');
          receipt = JSON.parse(upload.output).receipt;
          if (!receipt) throw new Error(`upload failed: ${upload.output}`);
          return upload.ms;
        }),
      );
      helpers.push(await helperPeaks(processes.byRole));
      gateway.requests.length = 0;

      await win.execute(`document.getElementById('download-object').value = arguments[0]`, [receipt.manifest_digest]);
      const name = downloads === 0 ? DOWNLOAD_NAME : `verified-object (${downloads}).bin`;
      downloads += 1;
      into.down.push(
        await measurePhase(processes, async () => {
          const download = await step(clickAndSettle, 'download-real-file');
          if (!JSON.parse(download.output).download_verified) throw new Error(`download failed: ${download.output}`);
          // The file must be on disk: the download is not over while WebKit still writes it.
          await downloaded(userDirs.downloadDir, name);
          return download.ms;
        }),
      );
      helpers.push(await helperPeaks(processes.byRole));
      gateway.requests.length = 0;
      return receipt;
    };
    // The panel's first round is printed apart and not counted in the medians: its
    // upload waits for the rest of the file's digests, which the panel makes as soon
    // as the file is chosen (a user's file is hashed while they reach for the button),
    // and it is the first run of the page's transfer code, which the engine compiles.
    const first = { up: [], down: [] };
    await panelRound(first);
    for (let round = 0; round < ROUNDS; round += 1) {
      const receipt = await panelRound(results);

      // The floors after the panel's transfers, so their pre-built bodies are not in
      // the page while the panel's memory is measured. Each upload follows a download
      // and each download an upload, as the panel's do: a transfer's time moves with
      // the memory the one before left (an upload after an upload runs faster).
      const download = { store: STORE, object: receipt.manifest_digest, length: SIZE };
      await floorRun(results.floorUp, prepareUploadFloor, { store: STORE });
      await floorRun(results.floorDown, prepareDownloadFloor, download);
      await floorRun(results.builtUp, prepareUploadFloor, { store: STORE, sliced: true });
      await floorRun(results.checkedDown, prepareDownloadFloor, { ...download, checked: true });
    }

    await printTransferReport({
      engine: 'Host window (WebKitGTK)',
      first,
      size: SIZE,
      count: COUNT,
      rounds: ROUNDS,
      pageName: 'web process',
      allName: 'host+web+network',
      machine,
      results,
    });
    const largest = (role) => Math.max(...helpers.map((peaks) => peaks[role] ?? NaN)).toFixed(0);
    console.log(`Peak resident during the panel's transfers: host ${largest('host')} MiB, network process ${largest('network')} MiB`);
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
