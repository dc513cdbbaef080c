// The tab contract: the router hands each drawing of a tab an abort signal,
// ends it when the tab is left or drawn again, and shows the render-error panel
// for a drawing whose promise rejects while it is still current.
import assert from 'node:assert/strict';
import { before, test } from 'node:test';
import { harnessBundle, shellView, useShellBrowser } from '../support/shell-page.mjs';

const REMOTE = { tavix_mode: 'remote', tavix_lang: 'zh' };
const env = useShellBrowser();
let bundle;

before(async () => {
  bundle = await harnessBundle({ forum: 'tests/browser/fixtures/contract-forum.js' });
});

/** Waits until the forum fixture has started its `count`-th drawing (it draws nothing before its result). */
function drawings(page, count) {
  return page.waitForFunction((n) => window.__forumResults.length >= n, count);
}

test('a result that arrives after the tab was left draws nothing', async () => {
  await env.withShell({ storage: REMOTE, hash: '#forum', bundle, waitForStart: false }, async ({ page }) => {
    await drawings(page, 1);
    await page.click('.nav-item[data-tab="home"]');
    await page.evaluate(() => window.__forumResults[0].resolve('late'));
    await page.waitForFunction(() => window.__forumSeen.length === 1);
    assert.deepEqual(await page.evaluate(() => window.__forumSeen), ['dropped late']);
    const view = await shellView(page);
    assert.equal(view.hash, '#home');
    assert.equal(await page.locator('#forum-result').count(), 0);

    // A current drawing does draw its result.
    await page.click('.nav-item[data-tab="forum"]');
    await drawings(page, 2);
    await page.evaluate(() => window.__forumResults[1].resolve('on time'));
    assert.equal(await page.locator('#forum-result').textContent(), 'on time');
  });
});

test('a drawing that rejects shows the render-error panel, unless the tab was left first', async () => {
  await env.withShell({ storage: REMOTE, hash: '#forum', bundle, waitForStart: false }, async (shell) => {
    const { page } = shell;
    await drawings(page, 1);
    await page.evaluate(() => window.__forumResults[0].reject(new Error('listing <b>refused</b>')));
    await page.waitForSelector('#content-container h3');
    const text = await page.locator('#content-container p').textContent();
    assert.equal(text, '无法加载模块 forum: listing <b>refused</b>');
    assert.ok(shell.consoleLines.some((line) => line.startsWith('[Router] Error rendering forum:')));

    // Drawn again, then left: its late rejection changes nothing.
    await page.evaluate(() => window.__tavixTest.Events.emit('navigate', 'forum'));
    await drawings(page, 2);
    await page.click('.nav-item[data-tab="home"]');
    const home = await page.locator('#content-container').innerHTML();
    await page.evaluate(() => window.__forumResults[1].reject(new Error('too late')));
    // The router's reaction to the rejection runs before this next task.
    await page.evaluate(() => new Promise((resolve) => setTimeout(resolve, 0)));
    assert.equal(await page.locator('#content-container').innerHTML(), home);
    assert.equal(shell.consoleLines.filter((line) => line.startsWith('[Router] Error rendering forum:')).length, 1);
  });
});

test('drawing a tab ten times over leaves one subscription', async () => {
  await env.withShell({ storage: REMOTE, hash: '#forum', bundle, waitForStart: false }, async ({ page }) => {
    await drawings(page, 1);
    for (let i = 0; i < 10; i += 1) {
      // The theme button draws the current tab again, as a language switch does.
      await page.click('#quick-theme-btn');
    }
    await drawings(page, 11);
    await page.evaluate(() => window.__tavixTest.Events.emit('forum_ping'));
    assert.equal(await page.evaluate(() => window.__forumPings), 1);

    // Left altogether: no subscription remains.
    await page.click('.nav-item[data-tab="home"]');
    await page.evaluate(() => window.__tavixTest.Events.emit('forum_ping'));
    assert.equal(await page.evaluate(() => window.__forumPings), 1);
  });
});
