// Cold start of the host, from exec to DOMContentLoaded of index.html, side by side
// with a bare WebKitGTK window that loads the same page from a custom scheme without
// our catalogue (the floor). Prints the medians of 5 runs each, their ratio, and the
// host process's peak resident memory. Run under a display: `make bench`.
import { spawn } from 'node:child_process';
import { mkdtemp, rm } from 'node:fs/promises';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

const repoDir = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '..');
const buildDir = process.env.TAVIX_BUILD_DIR || path.join(repoDir, 'build');
const RUNS = 5;

/** One cold start in fresh user directories: milliseconds to DOMContentLoaded and peak memory. */
async function coldStart(file, args) {
  const root = await mkdtemp(path.join(tmpdir(), 'tavix-bench-'));
  const env = { ...process.env, XDG_DATA_HOME: path.join(root, 'data'), XDG_CACHE_HOME: path.join(root, 'cache') };
  const started = process.hrtime.bigint(); // CLOCK_MONOTONIC, as the probe's own clock
  const child = spawn(file, args, { env, detached: true, stdio: ['ignore', 'pipe', 'ignore'] });
  let output = '';
  child.stdout.on('data', (chunk) => { output += chunk; });
  const code = await new Promise((resolve) => child.once('exit', resolve));
  await processGroupEnded(child.pid); // WebKit's helper processes end a moment later
  await rm(root, { recursive: true, force: true, maxRetries: 20, retryDelay: 250 });
  const loaded = output.match(/dom_content_loaded_ns (\d+)/);
  const peak = output.match(/VmHWM:\s*(\d+) kB/);
  if (code !== 0 || !loaded) throw new Error(`${path.basename(file)} exited ${code} without a measurement`);
  return { ms: Number(BigInt(loaded[1]) - started) / 1e6, peakKb: peak ? Number(peak[1]) : NaN };
}

async function processGroupEnded(pgid) {
  for (let i = 0; i < 100; i += 1) {
    try {
      process.kill(-pgid, 0);
    } catch {
      return;
    }
    await new Promise((resolve) => setTimeout(resolve, 100));
  }
}

const median = (values) => [...values].sort((a, b) => a - b)[Math.floor(values.length / 2)];

const host = { file: path.join(buildDir, 'tavix-client-startup-probe'), args: [], runs: [] };
const floor = { file: path.join(buildDir, 'bare-webview'), args: [path.join(buildDir, 'dist')], runs: [] };
// One unmeasured start of each first, so neither pays alone for a cold disk cache.
await coldStart(floor.file, floor.args);
await coldStart(host.file, host.args);
for (let i = 0; i < RUNS; i += 1) {
  // Alternate, so both see the same machine load and disk cache.
  floor.runs.push(await coldStart(floor.file, floor.args));
  host.runs.push(await coldStart(host.file, host.args));
}

const hostMs = median(host.runs.map((r) => r.ms));
const floorMs = median(floor.runs.map((r) => r.ms));
console.log(`runs: ${host.runs.map((r) => r.ms.toFixed(0)).join(', ')} ms (host) / ${floor.runs.map((r) => r.ms.toFixed(0)).join(', ')} ms (bare)`);
console.log(`cold start to DOMContentLoaded, median of ${RUNS}: host ${hostMs.toFixed(1)} ms, bare webview ${floorMs.toFixed(1)} ms`);
console.log(`ratio host / bare: ${(hostMs / floorMs).toFixed(3)} (goal ≤ 1.15)`);
console.log(`host process peak resident memory: ${(median(host.runs.map((r) => r.peakKb)) / 1024).toFixed(1)} MiB`
  + ` (bare webview: ${(median(floor.runs.map((r) => r.peakKb)) / 1024).toFixed(1)} MiB)`);
