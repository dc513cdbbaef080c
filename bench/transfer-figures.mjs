// What the transfer benchmarks (transfer.mjs in Chromium, transfer-host.mjs in the host
// window) read of the engine's processes and how they print it, so both report the same
// figures in the same words: wall time against the floor, CPU time per chunk of the page's
// process and of all the engine's processes, and the page process's memory during each
// transfer against its resident size just before.
import { readFile, writeFile } from 'node:fs/promises';

const TICK_MS = 10; // USER_HZ is 100 on Linux
const MIB = 1024 * 1024;
/** The ratio to the floor each transfer should reach. */
export const RATIO_GOAL = 0.95;
/** How far an upload may raise the page's resident size: the file is read slice by slice. */
export const UPLOAD_GROWTH_GOAL_MIB = 32;
/** How far a download may raise it, as a multiple of the object: one buffer of its length. */
export const DOWNLOAD_GROWTH_GOAL = 1.25;

/** CPU time (user and system) of the processes together, in ms. */
async function cpuMs(pids) {
  let total = 0;
  for (const pid of pids) {
    const stat = await readFile(`/proc/${pid}/stat`, 'utf8').catch(() => '');
    const fields = stat.slice(stat.lastIndexOf(')') + 2).split(' ');
    total += (Number(fields[11]) + Number(fields[12])) * TICK_MS;
  }
  return total;
}

/** CPU time of this process (the fake gateway serves from it), in ms. */
function ownCpuMs() {
  const own = process.cpuUsage();
  return (own.user + own.system) / 1000;
}

/**
 * The machine's CPU time so far, all of it and the part the hypervisor gave to other
 * guests (steal), in ticks. On a shared virtual machine the load average counts only
 * this machine's own work, the benchmark's included; steal is what the neighbours took.
 */
async function machineTicks() {
  const fields = (await readFile('/proc/stat', 'utf8')).split('\n')[0].trim().split(/\s+/).slice(1, 9).map(Number);
  return { total: fields.reduce((sum, value) => sum + value, 0), stolen: fields[7] };
}

/** The share of the machine's CPU time stolen between two readings of machineTicks, in per cent. */
const stolenPercent = (from, to) => (to.total > from.total ? (100 * (to.stolen - from.stolen)) / (to.total - from.total) : 0);

/** The largest value of a memory field (VmRSS, VmHWM) among the processes, in MiB. */
export async function memoryMiB(pids, field) {
  let largest = 0;
  for (const pid of pids) {
    const status = await readFile(`/proc/${pid}/status`, 'utf8').catch(() => '');
    const match = status.match(new RegExp(`${field}:\\s*(\\d+) kB`));
    if (match) largest = Math.max(largest, Number(match[1]) / 1024);
  }
  return largest;
}

/**
 * Runs one timed phase (which resolves with its own wall time in ms) and records it with
 * the CPU time it cost the page's process, all the engine's processes and the gateway,
 * and the page process's resident size before it and its peak during it (the peak is
 * reset first).
 * @param {{page: number[], all: number[]}} processes
 * @param {() => Promise<number>} phase
 */
export async function measurePhase(processes, phase) {
  for (const pid of processes.all) await writeFile(`/proc/${pid}/clear_refs`, '5').catch(() => {});
  const before = await memoryMiB(processes.page, 'VmRSS');
  const cpuBefore = { page: await cpuMs(processes.page), all: await cpuMs(processes.all), gateway: ownCpuMs() };
  const machineBefore = await machineTicks();
  const ms = await phase();
  return {
    ms,
    stolen: stolenPercent(machineBefore, await machineTicks()),
    pageCpu: (await cpuMs(processes.page)) - cpuBefore.page,
    allCpu: (await cpuMs(processes.all)) - cpuBefore.all,
    gatewayCpu: ownCpuMs() - cpuBefore.gateway,
    before,
    peak: await memoryMiB(processes.page, 'VmHWM'),
  };
}

const median = (values) => [...values].sort((a, b) => a - b)[Math.floor(values.length / 2)];

/** The 1-, 5- and 15-minute load averages as the kernel prints them. */
export async function loadAverage() {
  return (await readFile('/proc/loadavg', 'utf8')).split(' ').slice(0, 3).join(' ');
}

/**
 * How busy the machine was before a benchmark began, to print beside its figures: the
 * load average then (the benchmark's own processes raise it later), and the CPU time
 * readings from which the share stolen over the whole run is reckoned.
 * @returns {Promise<{load: string, ticks: {total: number, stolen: number}}>}
 */
export async function machineAtStart() {
  return { load: await loadAverage(), ticks: await machineTicks() };
}

/**
 * Prints one transfer direction: the floor beside the panel (medians over the rounds),
 * the per-chunk figures, the floor that does what the transfer's rules require of any
 * client (`least`) beside both, the panel's first round (not in the medians), and the
 * page's memory growth (the largest over all the panel's rounds, the first one too)
 * against its goal.
 * @param {{label: string, size: number, count: number, pageName: string, allName: string,
 *   floor: Awaited<ReturnType<typeof measurePhase>>[], panel: Awaited<ReturnType<typeof measurePhase>>[],
 *   first: Awaited<ReturnType<typeof measurePhase>>[],
 *   least: {what: string, runs: Awaited<ReturnType<typeof measurePhase>>[]}, growthGoalMiB: number}} row
 */
export function printTransferRow({ label, size, count, pageName, allName, floor, panel, first, least, growthGoalMiB }) {
  const rate = (ms) => size / MIB / (ms / 1000);
  const perChunk = (runs, field) => (median(runs.map((run) => run[field])) / count).toFixed(2);
  const floorMs = median(floor.map((run) => run.ms));
  const ms = median(panel.map((run) => run.ms));
  const ratio = floorMs / ms;
  const everyPanelRun = [...first, ...panel];
  const growth = Math.max(...everyPanelRun.map((run) => run.peak - run.before));
  const worst = everyPanelRun.find((run) => run.peak - run.before === growth);
  const pad = ''.padEnd(9);
  console.log(
    `${label.padEnd(9)}floor ${rate(floorMs).toFixed(2).padStart(7)} MiB/s   panel ${rate(ms).toFixed(2).padStart(7)} MiB/s` +
      `   ratio ${ratio.toFixed(3)} ${ratio >= RATIO_GOAL ? '(goal met)' : `(below the ${RATIO_GOAL} goal)`}`,
  );
  console.log(
    `${pad}per chunk (floor → panel): wall ${(floorMs / count).toFixed(2)} → ${(ms / count).toFixed(2)} ms,` +
      ` ${pageName} CPU ${perChunk(floor, 'pageCpu')} → ${perChunk(panel, 'pageCpu')} ms,` +
      ` ${allName} CPU ${perChunk(floor, 'allCpu')} → ${perChunk(panel, 'allCpu')} ms,` +
      ` gateway CPU ${perChunk(floor, 'gatewayCpu')} → ${perChunk(panel, 'gatewayCpu')} ms`,
  );
  const leastMs = median(least.runs.map((run) => run.ms));
  console.log(
    `${pad}floor ${least.what}: ${rate(leastMs).toFixed(2)} MiB/s, wall ${(leastMs / count).toFixed(2)} ms` +
      ` and ${pageName} CPU ${perChunk(least.runs, 'pageCpu')} ms per chunk; ratio to the floor ${(floorMs / leastMs).toFixed(3)},` +
      ` the panel's to it ${(leastMs / ms).toFixed(3)}`,
  );
  if (panel.length > 1) {
    const rounds = (runs) => runs.map((run) => (run.ms / count).toFixed(2)).join(' ');
    console.log(`${pad}each round's wall per chunk: floor ${rounds(floor)} ms, least ${rounds(least.runs)} ms, panel ${rounds(panel)} ms`);
    const stolen = (runs) => runs.map((run) => run.stolen.toFixed(0)).join(' ');
    console.log(`${pad}each round's CPU stolen by other guests: floor ${stolen(floor)} %, least ${stolen(least.runs)} %, panel ${stolen(panel)} %`);
  }
  for (const run of first) {
    console.log(
      `${pad}the panel's first round (not counted above): wall ${(run.ms / count).toFixed(2)} ms and ${pageName} CPU` +
        ` ${(run.pageCpu / count).toFixed(2)} ms per chunk`,
    );
  }
  console.log(
    `${pad}${pageName} resident ${worst.before.toFixed(0)} MiB before, peak ${worst.peak.toFixed(0)} MiB during:` +
      ` ${signedMiB(growth)} MiB ${growth <= growthGoalMiB ? '(goal met' : '(above the goal'} of +${growthGoalMiB.toFixed(0)} MiB)` +
      (everyPanelRun.length > 1 ? `; each round, the first one first: ${growths(everyPanelRun)}` : ''),
  );
  // The least floor makes its bodies or checks its answers as it goes, as the panel
  // does, so what it grows is what the engine keeps of those calls, for any page.
  console.log(`${pad}the least floor's growth, each round: ${growths(least.runs)} MiB`);
}

/** @param {{peak: number, before: number}[]} runs */
function growths(runs) {
  return runs.map((run) => signedMiB(run.peak - run.before)).join(' ');
}

/** @param {number} mib */
function signedMiB(mib) {
  const whole = Math.round(mib);
  return `${whole < 0 ? '-' : '+'}${Math.abs(whole)}`;
}

/**
 * Prints the whole report: a heading with the machine's load (the load average before
 * the run and at its end, and the CPU time other guests took during it), then upload and
 * download.
 * @param {{engine: string, size: number, count: number, rounds: number, pageName: string, allName: string,
 *   machine: Awaited<ReturnType<typeof machineAtStart>>,
 *   results: {floorUp: any[], builtUp: any[], up: any[], floorDown: any[], checkedDown: any[], down: any[]},
 *   first: {up: any[], down: any[]}}} report `first`: the panel's first round, printed apart
 */
export async function printTransferReport({ engine, size, count, rounds, pageName, allName, machine, results, first }) {
  console.log(
    `${engine}, ${size / MIB} MiB in ${count} chunks, median of ${rounds} round(s); load average ${machine.load} before,` +
      ` ${await loadAverage()} at the end; ${stolenPercent(machine.ticks, await machineTicks()).toFixed(1)} % of the CPU time stolen by other guests:`,
  );
  const common = { size, count, pageName, allName };
  printTransferRow({
    ...common,
    label: 'upload',
    floor: results.floorUp,
    panel: results.up,
    first: first.up,
    least: { what: 'with each body made from the file read a slice at a time', runs: results.builtUp },
    growthGoalMiB: UPLOAD_GROWTH_GOAL_MIB,
  });
  printTransferRow({
    ...common,
    label: 'download',
    floor: results.floorDown,
    panel: results.down,
    first: first.down,
    least: { what: 'with each chunk decoded and its digest checked before the next call', runs: results.checkedDown },
    growthGoalMiB: (DOWNLOAD_GROWTH_GOAL * size) / MIB,
  });
}
