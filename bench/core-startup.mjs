// What the client core costs at start-up: the size of the bundle and the time
// from navigation start to the end of initApp in headless Chromium, with the
// local node answering its probe at once. Prints figures; asserts nothing.
//
//   node bench/core-startup.mjs [--runs 5]
import { readFile } from 'node:fs/promises';
import path from 'node:path';
import { parseArgs } from 'node:util';
import { gzipSync } from 'node:zlib';
import { buildInterface, CORE_FIXTURES, launchBrowser, LOCAL_GATEWAY_URL, openPage, startStaticServer } from '../tests/support/browser.mjs';
import { startFakeGateway } from '../tests/support/fake-gateway.mjs';

const { values } = parseArgs({ options: { runs: { type: 'string', default: '5' } } });
const runs = Math.max(1, Number(values.runs));

const READY_MESSAGE = '[Tavix GUI] Universal Client Initialized.';
const LOCAL_STATUS = { identity: 'did:tavix:bench-node', network: 'tavix-bench' };

const median = (numbers) => {
  const sorted = [...numbers].sort((a, b) => a - b);
  const middle = Math.floor(sorted.length / 2);
  return sorted.length % 2 ? sorted[middle] : (sorted[middle - 1] + sorted[middle]) / 2;
};
const kb = (bytes) => `${(bytes / 1024).toFixed(1)} KB`;

async function sizes(dist) {
  const rows = [];
  for (const name of ['app.js', 'core.js']) {
    const bytes = await readFile(path.join(dist, name));
    rows.push([name, bytes.length, gzipSync(bytes, { level: 9 }).length]);
  }
  return rows;
}

/**
 * One start of index.html: milliseconds from navigation start to
 * DOMContentLoaded, to the end of initApp, and the spans of the two requests
 * that initApp waits for.
 */
async function measureStart(browser, url, localGatewayServed) {
  const page = await openPage(browser, url, {
    storage: { tavix_mode: 'local' },
    beforeLoad: async (p) => {
      if (!localGatewayServed) {
        // The local gateway's port is taken: answer the probe inside the browser instead.
        await p.route(`${LOCAL_GATEWAY_URL}/**`, (route) =>
          route.fulfill({ status: 200, contentType: 'application/json', headers: { 'Access-Control-Allow-Origin': '*' }, body: JSON.stringify(LOCAL_STATUS) }),
        );
      }
      await p.addInitScript((message) => {
        const log = console.log.bind(console);
        console.log = (...args) => {
          if (args[0] === message) window.__initAppDone = performance.now();
          log(...args);
        };
      }, READY_MESSAGE);
    },
  });
  await page.waitForFunction(() => window.__initAppDone !== undefined, null, { timeout: 10000 });
  const figures = await page.evaluate(() => {
    const [navigation] = performance.getEntriesByType('navigation');
    const span = (part) => {
      const entry = performance.getEntriesByType('resource').find((e) => e.name.includes(part));
      return entry ? entry.responseEnd - entry.startTime : NaN;
    };
    return {
      domContentLoaded: navigation.domContentLoadedEventStart,
      initAppDone: window.__initAppDone,
      dictionary: span('/i18n/'),
      probe: span('/api/gateway/status'),
    };
  });
  await page.close();
  return figures;
}

async function main() {
  const dist = await buildInterface();
  console.log('Bundle sizes (gzip -9):');
  for (const [name, raw, gzip] of await sizes(dist)) {
    console.log(`  ${name.padEnd(8)} raw ${kb(raw).padStart(9)}   gzip ${kb(gzip).padStart(8)}`);
  }

  const site = await startStaticServer({ roots: [dist, CORE_FIXTURES] });
  const gateway = await startFakeGateway({ port: Number(new URL(LOCAL_GATEWAY_URL).port) }).catch(() => null);
  if (gateway) gateway.script({ status: { json: LOCAL_STATUS } });
  const browser = await launchBrowser();
  try {
    const start = () => measureStart(browser, `${site.url}/index.html`, Boolean(gateway));
    await start(); // warm-up: first launch and disk caches
    const samples = [];
    for (let run = 0; run < runs; run += 1) samples.push(await start());
    const toInit = samples.map((s) => s.initAppDone);
    const afterDcl = samples.map((s) => s.initAppDone - s.domContentLoaded);
    console.log(`Start-up in headless Chromium, local probe answered at once (median of ${runs}):`);
    console.log(`  navigation start → DOMContentLoaded  ${median(samples.map((s) => s.domContentLoaded)).toFixed(1)} ms`);
    console.log(`  navigation start → end of initApp    ${median(toInit).toFixed(1)} ms`);
    console.log(`  DOMContentLoaded → end of initApp    ${median(afterDcl).toFixed(1)} ms   (goal: under 50 ms)`);
    console.log(`    of which the dictionary request    ${median(samples.map((s) => s.dictionary)).toFixed(1)} ms`);
    console.log(`    and the local probe                ${median(samples.map((s) => s.probe)).toFixed(1)} ms   (${gateway ? 'fake gateway on its port' : 'answered by the browser: its port was taken'})`);
    console.log(`  samples (initApp end): ${toInit.map((ms) => ms.toFixed(1)).join(', ')} ms`);
  } finally {
    await browser.close();
    await site.close();
    await gateway?.close();
  }
}

main().catch((error) => {
  console.error(`[bench] ${error.stack ?? error}`);
  process.exit(1);
});
