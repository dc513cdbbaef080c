// The accessibility audit: axe-core over every tab, the settings page and both
// messenger layouts (signed in and out), in each theme and both languages.
// A violation of impact "serious" or "critical" fails the run.
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import { createRequire } from 'node:module';
import { test } from 'node:test';
import { TABS } from '../../ui/src/tabs.js';
import { useShellBrowser } from '../support/shell-page.mjs';

const AXE_SOURCE = readFileSync(createRequire(import.meta.url).resolve('axe-core/axe.min.js'), 'utf8');
const THEMES = ['dark', 'light', 'contrast'];
const LANGUAGES = ['zh', 'en'];
const BLOCKING = new Set(['serious', 'critical']);

/** The views to audit: each tab, then the messenger's other layouts. */
const VIEWS = [
  ...TABS.map((tab) => ({ name: tab.name, hash: `#${tab.name}`, storage: {} })),
  { name: 'chat signed in (classic)', hash: '#chat', storage: { brisle_logged_in: 'true' } },
  { name: 'chat signed in (minimalist)', hash: '#chat', storage: { brisle_logged_in: 'true', brisle_ui_mode: 'minimalist' } },
];

const env = useShellBrowser();

/** Runs axe in the page and returns the blocking violations, one line each. */
async function blockingViolations(page) {
  // Colours are read once the theme's transitions have ended, not mid-fade.
  await page.waitForFunction(() => document.getAnimations().length === 0);
  await page.addScriptTag({ content: AXE_SOURCE });
  const violations = await page.evaluate(async () => {
    const result = await /** @type {any} */ (window).axe.run(document, { resultTypes: ['violations'] });
    return result.violations.map((violation) => ({
      id: violation.id,
      impact: violation.impact,
      nodes: violation.nodes.map((node) => `${node.target.join(' ')} ${node.failureSummary.replace(/\s+/g, ' ')}`),
    }));
  });
  return violations.filter((violation) => BLOCKING.has(violation.impact))
    .flatMap((violation) => violation.nodes.map((node) => `${violation.id} (${violation.impact}) ${node}`));
}

/**
 * Audits each view in a fresh page of the given theme and language. Returns
 * each blocking rule and element once, with the first view it was found in.
 */
async function auditAll(theme, language) {
  const found = new Map();
  for (const view of VIEWS) {
    const storage = { tavix_mode: 'remote', tavix_lang: language, tavix_theme: theme, ...view.storage };
    await env.withShell({ storage, hash: view.hash }, async ({ page }) => {
      for (const line of await blockingViolations(page)) {
        const key = line.split(' Fix ')[0];
        if (!found.has(key)) found.set(key, `${view.name}: ${line}`);
      }
    });
  }
  return [...found.values()];
}

for (const theme of THEMES) {
  for (const language of LANGUAGES) {
    test(`no serious or critical violation in the ${theme} theme, ${language}`, async () => {
      assert.deepEqual(await auditAll(theme, language), []);
    });
  }
}
