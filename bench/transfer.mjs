// Upload and download of a 64 MiB file through the files tab's tool panel, in
// headless Chromium against the fake gateway on loopback, side by side with the
// floor: the very same 4096 strictly sequential chunk calls (same bodies, same
// headers, the same work for the gateway), built before the clock starts, each
// answer read as text; nothing hashed, encoded or parsed while timed. Prints
// MiB/s, the ratio to the floor (goal: at least 0.95) and the page's peak
// memory (the renderer's peak resident set, and the JS heap). On a shared
// machine the wall times move with the load; the CPU time per chunk of
// Chromium's processes and of the gateway, printed beside them, shows the
// client's own work independently of it.
//
//   node bench/transfer.mjs [--rounds 1] [--mib 64]
//
// The page-side steps come from tests/support/transfer-page.mjs, so a host
// window run can drive the same panel with the same steps.
import { readdir, readFile, writeFile } from 'node:fs/promises';
import { parseArgs } from 'node:util';
import { buildInterface, launchBrowser, openPage, startStaticServer } from '../tests/support/browser.mjs';
import { startFakeGateway } from '../tests/support/fake-gateway.mjs';
import {
  chooseGeneratedFile,
  clickAndSettle,
  floorRequests,
  jsHeap,
  loadTools,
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

/** Chromium's processes under this process: every one, and the renderers. */
async function chromiumProcesses() {
  const children = new Map();
  for (const entry of await readdir('/proc')) {
    if (!/^\d+$/.test(entry)) continue;
    const stat = await readFile(`/proc/${entry}/stat`, 'utf8').catch(() => '');
    const ppid = Number(stat.slice(stat.lastIndexOf(')') + 2).split(' ')[1]);
    if (!children.has(ppid)) children.set(ppid, []);
    children.get(ppid).push(Number(entry));
  }
  const all = [];
  const renderers = [];
  const walk = async (pid) => {
    for (const child of children.get(pid) ?? []) {
      const cmdline = await readFile(`/proc/${child}/cmdline`, 'utf8').catch(() => '');
      all.push(child);
      if (cmdline.includes('--type=renderer') && !cmdline.includes('--extension-process')) renderers.push(child);
      await walk(child);
    }
  };
  await walk(process.pid);
  return { all, renderers };
}

const TICK_MS = 10; // USER_HZ is 100 on Linux

/** CPU time (user and system) of the given processes, and of this process (the gateway), in ms. */
async function cpuTimes(pids) {
  let browser = 0;
  for (const pid of pids) {
    const stat = await readFile(`/proc/${pid}/stat`, 'utf8').catch(() => '');
    const fields = stat.slice(stat.lastIndexOf(')') + 2).split(' ');
    browser += (Number(fields[11]) + Number(fields[12])) * TICK_MS;
  }
  const own = process.cpuUsage();
  return { browser, gateway: (own.user + own.system) / 1000 };
}

/** Runs `phase` and adds its wall time and CPU times to `into`. */
async function measured(pids, into, phase) {
  const before = await cpuTimes(pids);
  const ms = await phase();
  const after = await cpuTimes(pids);
  into.push({ ms, browserCpu: after.browser - before.browser, gatewayCpu: after.gateway - before.gateway });
}

/** Resets the renderers' peak resident set, so each phase reports its own. */
async function resetPeaks(pids) {
  for (const pid of pids) await writeFile(`/proc/${pid}/clear_refs`, '5').catch(() => {});
}

/** The largest value of a memory field (VmHWM, VmRSS) among the renderers, in MiB. */
async function memoryMiB(pids, field = 'VmHWM') {
  let peak = 0;
  for (const pid of pids) {
    const status = await readFile(`/proc/${pid}/status`, 'utf8').catch(() => '');
    const match = status.match(new RegExp(`${field}:\\s*(\\d+) kB`));
    if (match) peak = Math.max(peak, Number(match[1]) / 1024);
  }
  return peak;
}
const peakMiB = (pids) => memoryMiB(pids, 'VmHWM');

const median = (values) => [...values].sort((a, b) => a - b)[Math.floor(values.length / 2)];
const mibPerSecond = (ms) => SIZE / 1024 / 1024 / (ms / 1000);

async function main() {
  const dist = await buildInterface();
  const site = await startStaticServer({ roots: [dist] });
  const gateway = await startFakeGateway();
  gateway.script({ tokens: { valid: [TOKEN] } });
  const browser = await launchBrowser();
  const node = { id: 'bench-node', name: 'Bench gateway', url: gateway.url, isDefault: false, status: 'unverified', latency: '--', verifiedAt: null };
  const page = await openPage(browser, `${site.url}/index.html#files`, {
    storage: { tavix_mode: 'remote', tavix_remote_nodes: JSON.stringify([node]), tavix_active_node_id: node.id },
  });
  await page.waitForSelector('#upload-real-file');
  const loaded = await page.evaluate(loadTools, { token: TOKEN });
  if (!loaded.count) throw new Error(`the panel could not load the tools: ${loaded.output}`);
  await page.check('#real-confirm');
  await page.selectOption('#file-app', STORE);
  await page.evaluate(chooseGeneratedFile, { size: SIZE, name: 'bench.bin' });
  const { all: chromium, renderers: pids } = await chromiumProcesses();
  const idleMiB = await memoryMiB(pids, 'VmRSS');

  const results = { floorUp: [], up: [], floorDown: [], down: [], peakUp: [], peakDown: [], heap: [] };
  const floorRun = async (into, prepare, arg) => {
    await page.evaluate(prepare, arg);
    await measured(chromium, into, async () => {
      const run = await page.evaluate(floorRequests, { url: gateway.url, token: TOKEN });
      if (run.failed) throw new Error(`${run.failed} floor requests failed`);
      return run.ms;
    });
    gateway.requests.length = 0;
  };
  for (let round = 0; round < ROUNDS; round += 1) {
    await floorRun(results.floorUp, prepareUploadFloor, { store: STORE });
    await resetPeaks(pids);
    let receipt;
    await measured(chromium, results.up, async () => {
      const upload = await page.evaluate(clickAndSettle, 'upload-real-file');
      receipt = JSON.parse(upload.output).receipt;
      if (!receipt) throw new Error(`upload failed: ${upload.output}`);
      return upload.ms;
    });
    results.peakUp.push(await peakMiB(pids));
    gateway.requests.length = 0;

    await floorRun(results.floorDown, prepareDownloadFloor, { store: STORE, object: receipt.manifest_digest, length: SIZE });
    await page.fill('#download-object', receipt.manifest_digest);
    await resetPeaks(pids);
    await measured(chromium, results.down, async () => {
      const [, download] = await Promise.all([
        page.waitForEvent('download', { timeout: 0 }),
        page.evaluate(clickAndSettle, 'download-real-file'),
      ]);
      if (!JSON.parse(download.output).download_verified) throw new Error(`download failed: ${download.output}`);
      return download.ms;
    });
    results.peakDown.push(await peakMiB(pids));
    gateway.requests.length = 0;
    results.heap.push((await page.evaluate(jsHeap))?.used ?? NaN);
  }

  await browser.close();
  await gateway.close();
  await site.close();

  const perChunk = (runs, field) => median(runs.map((run) => run[field])) / COUNT;
  const row = (label, floorRuns, runs, peak) => {
    const floorMs = median(floorRuns.map((run) => run.ms));
    const ms = median(runs.map((run) => run.ms));
    const ratio = floorMs / ms;
    console.log(
      `${label.padEnd(9)} floor ${mibPerSecond(floorMs).toFixed(2).padStart(7)} MiB/s` +
        `   panel ${mibPerSecond(ms).toFixed(2).padStart(7)} MiB/s` +
        `   ratio ${ratio.toFixed(3)} ${ratio >= 0.95 ? '(goal met)' : '(below the 0.95 goal)'}` +
        `   renderer peak ${peak.toFixed(0)} MiB`,
    );
    console.log(
      `${''.padEnd(9)} per chunk: wall ${(floorMs / COUNT).toFixed(2)} → ${(ms / COUNT).toFixed(2)} ms,` +
        ` Chromium CPU ${perChunk(floorRuns, 'browserCpu').toFixed(2)} → ${perChunk(runs, 'browserCpu').toFixed(2)} ms,` +
        ` gateway CPU ${perChunk(floorRuns, 'gatewayCpu').toFixed(2)} → ${perChunk(runs, 'gatewayCpu').toFixed(2)} ms`,
    );
  };
  const [load] = await readFile('/proc/loadavg', 'utf8').then((text) => text.split(' '));
  console.log(`Chromium, ${SIZE / 1024 / 1024} MiB in ${COUNT} chunks, median of ${ROUNDS} round(s), load average ${load}:`);
  row('upload', results.floorUp, results.up, Math.max(...results.peakUp));
  row('download', results.floorDown, results.down, Math.max(...results.peakDown));
  console.log(
    `Renderer resident before the transfers (page loaded, file chosen): ${idleMiB.toFixed(0)} MiB;` +
      ` JS heap in use after the round trip: ${(median(results.heap) / 1024 / 1024).toFixed(1)} MiB`,
  );
}

main().catch((error) => {
  console.error(error);
  process.exit(1);
});
