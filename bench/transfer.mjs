// Upload and download of a 64 MiB file through the files tab's tool panel, in
// headless Chromium (driven over a bare DevTools pipe, bench/bare-chromium.mjs, so
// no driver's instrumentation weighs on the page) against the fake gateway on
// loopback, side by side with the floor: the very same calls (the 4096 strictly
// sequential chunk calls, and the begin and finish of an upload or the reference of
// a download; same bodies, same headers, the same work for the gateway), built
// before the clock starts, each answer read as text; nothing hashed, encoded or
// parsed while timed. Prints MiB/s, the ratio to the floor (goal: at least 0.95),
// beside them the floor that does only what the transfer's rules ask of any client
// (an upload's bodies made from the file read a slice at a time as it goes, a
// download's chunks each decoded and their digest checked before the next call),
// the CPU time per chunk of the renderer (the page's own work), of all Chromium's
// processes and of the gateway, and the renderer's resident size before each
// transfer beside its peak during it (goals: an upload adds at most 32 MiB, a
// download at most 1.25 times the object). On a shared machine the wall times move
// with the load, printed beside them; the CPU times show the client's own work
// independently of it. The panel's first round is printed apart, not in the
// medians.
//
//   node bench/transfer.mjs [--rounds 1] [--mib 64]
//
// The page-side steps come from tests/support/transfer-page.mjs and the figures
// from bench/transfer-figures.mjs, shared with the host window's benchmark.
import { parseArgs } from 'node:util';
import { buildInterface, startStaticServer } from '../tests/support/browser.mjs';
import { startFakeGateway } from '../tests/support/fake-gateway.mjs';
import {
  chooseGeneratedFile,
  clickAndSettle,
  floorRequests,
  loadTools,
  prepareDownloadFloor,
  prepareUploadFloor,
} from '../tests/support/transfer-page.mjs';
import { descendants } from '../tests/support/processes.mjs';
import { launchBareChromium } from './bare-chromium.mjs';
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

/**
 * Chromium's processes under this process: every one, and the renderer of `page`,
 * told from the others (spare and helper renderers) by the 64 MiB it grows when the
 * page fills that much.
 * @param {{evaluate: Function}} page
 */
async function chromiumProcesses(page) {
  const all = await descendants(process.pid);
  const renderers = all.filter(({ cmdline }) => cmdline.includes('--type=renderer')).map(({ pid }) => pid);
  const resident = () => Promise.all(renderers.map((pid) => memoryMiB([pid], 'VmRSS')));
  const before = await resident();
  await page.evaluate(() => {
    window.__marker = new Uint8Array(64 * 1024 * 1024).fill(1);
  });
  const growth = (await resident()).map((mib, index) => mib - before[index]);
  await page.evaluate(() => delete window.__marker);
  const pageRenderer = renderers[growth.indexOf(Math.max(...growth))];
  return { all: all.map(({ pid }) => pid), page: [pageRenderer] };
}

/** Page step: resolves once the files tab has drawn its tool panel. */
function panelDrawn() {
  return new Promise((resolve) => {
    const look = () => (document.getElementById('upload-real-file') ? resolve() : requestAnimationFrame(look));
    look();
  });
}

/**
 * Page step: sets a field of the panel as a user's input does, with its input and change events.
 * @param {{id: string, value?: string, checked?: boolean}} arg
 */
function setField({ id, value, checked }) {
  const field = document.getElementById(id);
  if (checked !== undefined) field.checked = checked;
  if (value !== undefined) field.value = value;
  for (const type of ['input', 'change']) field.dispatchEvent(new Event(type, { bubbles: true }));
}

async function main() {
  const machine = await machineAtStart();
  const dist = await buildInterface();
  const site = await startStaticServer({ roots: [dist] });
  const gateway = await startFakeGateway();
  gateway.script({ tokens: { valid: [TOKEN] } });
  const browser = await launchBareChromium();
  const node = { id: 'bench-node', name: 'Bench gateway', url: gateway.url, isDefault: false, status: 'unverified', latency: '--', verifiedAt: null };
  const page = await browser.openPage(`${site.url}/index.html#files`, {
    storage: { tavix_mode: 'remote', tavix_remote_nodes: JSON.stringify([node]), tavix_active_node_id: node.id },
  });
  await page.evaluate(panelDrawn);
  // Before the file is chosen: its bytes, once garbage, would make room for the marker.
  const processes = await chromiumProcesses(page);
  const loaded = await page.evaluate(loadTools, { token: TOKEN });
  if (!loaded.count) throw new Error(`the panel could not load the tools: ${loaded.output}`);
  await page.evaluate(setField, { id: 'real-confirm', checked: true });
  await page.evaluate(setField, { id: 'file-app', value: STORE });
  await page.evaluate(chooseGeneratedFile, { size: SIZE, name: 'bench.bin' });
  // What the page left behind (the generated file's bytes, a floor's bodies) is
  // collected before every measured transfer, the floors' as the panel's, so the
  // resident size before a transfer is the page's own and each starts from a heap
  // just collected (a transfer after a full collection runs at another pace).
  const collectGarbage = () => page.send('HeapProfiler.collectGarbage');

  const results = { floorUp: [], builtUp: [], up: [], floorDown: [], checkedDown: [], down: [] };
  const floorRun = async (into, prepare, arg) => {
    await page.evaluate(prepare, arg);
    await collectGarbage();
    into.push(
      await measurePhase(processes, async () => {
        const run = await page.evaluate(floorRequests, { url: gateway.url, token: TOKEN });
        if (run.failed) throw new Error(`${run.failed} floor requests failed`);
        return run.ms;
      }),
    );
    gateway.requests.length = 0;
  };
  /** The panel's upload and download of the file, each measured; resolves with the receipt. */
  const panelRound = async (into) => {
    await collectGarbage();
    let receipt;
    into.up.push(
      await measurePhase(processes, async () => {
        const upload = await page.evaluate(clickAndSettle, 'upload-real-file');
        receipt = JSON.parse(upload.output).receipt;
        if (!receipt) throw new Error(`upload failed: ${upload.output}`);
        return upload.ms;
      }),
    );
    gateway.requests.length = 0;

    await page.evaluate(setField, { id: 'download-object', value: receipt.manifest_digest });
    await collectGarbage();
    into.down.push(
      await measurePhase(processes, async () => {
        const [, download] = await Promise.all([page.nextDownload(), page.evaluate(clickAndSettle, 'download-real-file')]);
        if (!JSON.parse(download.output).download_verified) throw new Error(`download failed: ${download.output}`);
        return download.ms;
      }),
    );
    gateway.requests.length = 0;
    return receipt;
  };
  // The panel's first round is printed apart and not counted in the medians: its
  // upload waits for the rest of the file's digests, which the panel makes as soon as
  // the file is chosen (a user's file is hashed while they reach for the button), and
  // it is the first run of the page's transfer code, which the engine compiles.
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

  await browser.close();
  await gateway.close();
  await site.close();
  await printTransferReport({ engine: 'Chromium', first, size: SIZE, count: COUNT, rounds: ROUNDS, pageName: 'renderer', allName: 'Chromium', machine, results });
}

main().catch((error) => {
  console.error(error);
  process.exit(1);
});
