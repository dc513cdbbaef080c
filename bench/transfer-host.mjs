// Upload and download of a 64 MiB file through the files tab in the host window (the
// automation build under WebKitWebDriver), against the fake gateway at the local
// gateway's address, side by side with the floor: the same number of strictly
// sequential tool-call requests (4096) with bodies of the same size and the API
// client's headers, nothing hashed, encoded or parsed. The file is chosen through the
// file input from disk and the download lands in a private download directory, as a
// user's would. Prints MiB/s, the ratio to the floor (goal: at least 0.95) and the peak
// resident memory of the host, web and network processes during each transfer.
//
//   xvfb-run node bench/transfer-host.mjs [--rounds 1] [--mib 64]
//
// The page-side steps are those of tests/support/transfer-page.mjs, shared with the
// Chromium benchmark (bench/transfer.mjs).
import { readdir, readFile, stat, writeFile } from 'node:fs/promises';
import path from 'node:path';
import { parseArgs } from 'node:util';
import { makeUserDirs, openHostWindow, startLocalGateway } from '../tests/support/host-window.mjs';
import { clickAndSettle, floorRequests, loadTools, pageScript, patternBytes } from '../tests/support/transfer-page.mjs';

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

/** A tool-call body as the API client writes it; the arguments' size is what counts. */
function callBody(name, args) {
  return JSON.stringify({ name, arguments: args, confirm: true, idempotency_key: '00000000-0000-4000-8000-000000000000-chunk-4095' });
}

/** The floor's bodies and answers: a chunk put and a chunk get of a full chunk, from the store itself. */
function floorTraffic(gateway) {
  const chunk = Buffer.alloc(CHUNK, 0x5a);
  const { manifest_digest: object } = gateway.objects.put('floor', chunk);
  const get = { name: 'floor_object_chunk_get', arguments: { params: { object, position: 0 } } };
  const getAnswer = gateway.storeReply({ json: get });
  const upload = '00000000-0000-4000-8000-000000000000';
  const putArgs = {
    params: { upload, position: COUNT - 1, digest: getAnswer.json.structuredContent.digest, data_base64: chunk.toString('base64') },
  };
  const putRecord = { upload, position: COUNT - 1, received: SIZE };
  const putAnswer = { json: { content: [{ type: 'text', text: JSON.stringify(putRecord) }], structuredContent: putRecord } };
  return {
    put: { body: callBody('bench_floor_put', putArgs), answer: putAnswer },
    get: { body: callBody('bench_floor_get', get.arguments), answer: getAnswer },
  };
}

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
    const floor = floorTraffic(gateway);
    gateway.script({ calls: { bench_floor_put: floor.put.answer, bench_floor_get: floor.get.answer } });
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
    const floorRun = async (traffic) => {
      const run = await step(floorRequests, { url: gateway.url, token: TOKEN, body: traffic.body, count: COUNT });
      gateway.requests.length = 0;
      return run.ms;
    };
    for (let round = 0; round < ROUNDS; round += 1) {
      results.floorUp.push(await floorRun(floor.put));
      await resetPeaks(processes);
      const upload = await step(clickAndSettle, 'upload-real-file');
      results.peakUp.push(await peaks(processes));
      gateway.requests.length = 0;
      const receipt = JSON.parse(upload.output).receipt;
      if (!receipt) throw new Error(`upload failed: ${upload.output}`);
      results.up.push(upload.ms);

      results.floorDown.push(await floorRun(floor.get));
      await win.execute(`document.getElementById('download-object').value = arguments[0]`, [receipt.manifest_digest]);
      await resetPeaks(processes);
      const download = await step(clickAndSettle, 'download-real-file');
      // The file must be on disk: the download is not over while WebKit still writes it.
      await downloaded(userDirs.downloadDir, round === 0 ? DOWNLOAD_NAME : `verified-object (${round}).bin`);
      results.peakDown.push(await peaks(processes));
      gateway.requests.length = 0;
      if (!JSON.parse(download.output).download_verified) throw new Error(`download failed: ${download.output}`);
      results.down.push(download.ms);
    }

    const maxPeaks = (list) => Object.fromEntries(['host', 'web', 'network'].map((role) => [role, Math.max(...list.map((p) => p[role] ?? NaN))]));
    const row = (label, floorMs, ms, peak) => {
      const ratio = floorMs / ms;
      console.log(
        `${label.padEnd(9)} floor ${mibPerSecond(floorMs).toFixed(2).padStart(7)} MiB/s (${(floorMs / COUNT).toFixed(2)} ms/request)` +
          `   panel ${mibPerSecond(ms).toFixed(2).padStart(7)} MiB/s (${(ms / COUNT).toFixed(2)} ms/chunk)` +
          `   ratio ${ratio.toFixed(3)} ${ratio >= 0.95 ? '(goal met)' : '(below the 0.95 goal)'}` +
          `   peak host ${peak.host.toFixed(0)} / web ${peak.web.toFixed(0)} / network ${peak.network.toFixed(0)} MiB`,
      );
    };
    console.log(`Host window (WebKitGTK), ${SIZE / 1024 / 1024} MiB in ${COUNT} chunks, median of ${ROUNDS} round(s):`);
    row('upload', median(results.floorUp), median(results.up), maxPeaks(results.peakUp));
    row('download', median(results.floorDown), median(results.down), maxPeaks(results.peakDown));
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
