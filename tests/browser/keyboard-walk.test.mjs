// The keyboard-only walk: Tab through the shell, open tabs with Enter and the
// digit keys, run a tool from the home tab and reach the messenger's fields,
// without a pointer.
import assert from 'node:assert/strict';
import { test } from 'node:test';
import { useShellBrowser } from '../support/shell-page.mjs';

const env = useShellBrowser();
const NAV_ORDER = ['home', 'chat', 'forum', 'files', 'apps', 'network', 'identity', 'devtools', 'settings'];

/** What has the keyboard focus: its id, or its tab for a navigation item. */
function focused(page) {
  return page.evaluate(() => {
    const element = document.activeElement;
    if (!element || element === document.body) return 'body';
    if (element.id) return `#${element.id}`;
    if (element.hasAttribute('data-tab')) return `${element.className.split(' ')[0]}:${element.getAttribute('data-tab')}`;
    return element.tagName.toLowerCase();
  });
}

/** Presses Tab until `target` has the focus; returns every stop on the way. */
async function tabTo(page, target, limit = 60) {
  const stops = [];
  for (let step = 0; step < limit; step += 1) {
    await page.keyboard.press('Tab');
    const now = await focused(page);
    stops.push(now);
    if (now === target) return stops;
  }
  throw new Error(`Tab never reached ${target}: ${stops.join(' ')}`);
}

test('Tab visits the navigation in route order, then the top bar, then the tab', async () => {
  await env.withShell({ storage: { tavix_lang: 'en' }, localNode: 'online', hash: '#home' }, async ({ page }) => {
    const stops = await tabTo(page, '#operation-token');
    assert.deepEqual(stops.filter((stop) => stop.startsWith('nav-item:')), NAV_ORDER.map((tab) => `nav-item:${tab}`));
    // Regression: the DID pill copied on a click only, out of the keyboard's reach.
    const afterNav = stops.slice(stops.indexOf('nav-item:settings') + 1);
    assert.deepEqual(afterNav, ['#quick-lang-btn', '#quick-theme-btn', '#user-did-pill', 'a', '#operation-token']);
  });
});

test('Enter on a navigation item opens its tab and moves the focus to the new heading', async () => {
  await env.withShell({ storage: { tavix_lang: 'en' }, localNode: 'online', hash: '#home' }, async ({ page }) => {
    await tabTo(page, 'nav-item:settings');
    await page.keyboard.press('Enter');
    await page.waitForFunction(() => location.hash === '#settings');
    // Regression: the focus stayed on the navigation item after the switch.
    assert.equal(await focused(page), '#current-page-title');
    await tabTo(page, '#setting-mode-select');
    await page.keyboard.press('2');
    await page.waitForFunction(() => location.hash === '#chat');
    assert.equal(await focused(page), '#current-page-title');
    await tabTo(page, '#chat-username');
  });
});

test('a tool is loaded, chosen, confirmed and run with the keyboard alone', async () => {
  await env.withShell({ storage: { tavix_lang: 'en' }, localNode: 'online', hash: '#home' }, async ({ page, gateway }) => {
    gateway.script({
      tools: [{ name: 'node_status', description: 'status', inputSchema: { type: 'object' }, annotations: { destructiveHint: true } }],
      calls: { node_status: { json: { content: [{ type: 'text', text: '"up"' }] } } },
    });
    await tabTo(page, '#operation-token');
    await page.keyboard.type('test-token');
    await tabTo(page, '#load-real-tools');
    await page.keyboard.press('Enter');
    await page.waitForFunction(() => document.querySelectorAll('#real-tool option').length === 1);
    await tabTo(page, '#real-confirm');
    await page.keyboard.press('Space');
    await tabTo(page, '#run-real-tool');
    await page.keyboard.press('Enter');
    await page.waitForFunction(() => document.getElementById('real-result').textContent.includes('up'));
    assert.deepEqual(gateway.toolCalls().map((call) => call.name), ['node_status']);
  });
});

test('Escape closes an open dialog and the keyboard is back where it was', async () => {
  await env.withShell({ storage: { tavix_lang: 'en' }, localNode: 'online', hash: '#settings' }, async ({ page }) => {
    await tabTo(page, '#clear-cache-btn');
    await page.keyboard.press('Enter');
    await page.waitForFunction(() => document.getElementById('modal-overlay').style.display === 'flex');
    // The safe answer has the focus, so a second Enter cannot reset the client.
    assert.equal(await focused(page), '#modal-cancel');
    await page.keyboard.press('Escape');
    assert.equal(await page.evaluate(() => document.getElementById('modal-overlay').style.display), 'none');
    // Regression: the focus was lost to the page's start after the dialog closed.
    await page.waitForFunction(() => document.activeElement?.id === 'clear-cache-btn');
  });
});
