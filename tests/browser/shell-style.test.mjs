// The style sheet: theme tokens, the breakpoint, lock marks, the classic
// messenger's cascade, and review screenshots of every theme, wide and narrow.
import assert from 'node:assert/strict';
import { mkdirSync } from 'node:fs';
import { readFile } from 'node:fs/promises';
import path from 'node:path';
import { before, test } from 'node:test';
import { harnessBundle, repoDir, screenshotDir, useShellBrowser } from '../support/shell-page.mjs';

const DEFAULT_TOKENS = {
  '--bg-main': '#070a12',
  '--bg-sidebar': '#0d121f',
  '--bg-card': '#131b2e',
  '--bg-card-hover': '#19233c',
  '--bg-input': '#0a0e17',
  '--border-subtle': '#1e293b',
  '--border-bright': '#334155',
  '--text-main': '#f8fafc',
  '--text-muted': '#94a3b8',
  // Lightened/darkened the least that reads at 4.5:1 (dim text on the sidebar, white on primary).
  '--text-dim': '#778599',
  '--primary': '#027cbb',
  '--primary-hover': '#0369a1',
  '--primary-glow': 'rgba(56, 189, 248, 0.25)',
  '--accent-cyan': '#38bdf8',
  '--accent-green': '#10b981',
  '--accent-amber': '#f59e0b',
  '--accent-purple': '#818cf8',
  '--accent-red': '#ef4444',
};

// Each theme's set over the defaults; tokens not named keep the default.
const THEMES = {
  dark: {},
  light: {
    '--bg-main': '#f1f5f9',
    '--bg-sidebar': '#ffffff',
    '--bg-card': '#ffffff',
    '--bg-card-hover': '#f8fafc',
    '--bg-input': '#f8fafc',
    '--border-subtle': '#e2e8f0',
    '--border-bright': '#cbd5e1',
    '--text-main': '#0f172a',
    '--text-muted': '#475569',
    // Dim text and the accents darkened the least that reads at 4.5:1 on white.
    '--text-dim': '#66707f',
    '--primary-glow': 'rgba(2, 132, 199, 0.15)',
    '--accent-cyan': '#1f6888',
    '--accent-green': '#0b7c56',
    '--accent-amber': '#986207',
    '--accent-purple': '#565ea6',
  },
  contrast: {
    '--bg-main': '#000000',
    '--bg-sidebar': '#000000',
    '--bg-card': '#0a0a0a',
    '--bg-card-hover': '#171717',
    '--bg-input': '#000000',
    '--border-subtle': '#ffffff',
    '--border-bright': '#ffffff',
    '--text-main': '#ffffff',
    '--text-muted': '#e5e5e5',
    '--text-dim': '#d4d4d4',
    '--primary': '#257da4', // white text reads on it; the primary hover stays #0369a1
    '--accent-green': '#22c55e',
    '--accent-amber': '#facc15',
  },
  sepia: {}, // a name without a set of its own shows the defaults
};

const CLASSIC = {
  base: 'rgb(16, 20, 23)',
  surface: 'rgb(25, 33, 38)',
  own: 'rgb(36, 107, 73)',
};

const env = useShellBrowser();
let showcase;

before(async () => {
  showcase = await readFile(path.join(repoDir, 'tests', 'browser', 'fixtures', 'style-showcase.html'), 'utf8');
  mkdirSync(screenshotDir, { recursive: true });
});

/** Sets the root theme attribute the way the theme switch does. */
function applyTheme(page, theme) {
  return page.evaluate((name) => document.documentElement.setAttribute('data-theme', name), theme);
}

function injectShowcase(page) {
  return page.evaluate((markup) => {
    document.getElementById('content-container').innerHTML = markup;
  }, showcase);
}

test('each theme resolves its tokens, and a name without a set resolves the defaults', async () => {
  await env.withShell({ storage: { tavix_mode: 'remote' } }, async (shell) => {
    const { page } = shell;
    for (const [theme, overrides] of Object.entries(THEMES)) {
      await applyTheme(page, theme);
      const expected = { ...DEFAULT_TOKENS, ...overrides };
      // Both sides go through the browser's colour parser, so spelling does not matter.
      const mismatches = await page.evaluate((tokens) => {
        const probe = document.createElement('div');
        document.body.append(probe);
        const resolve = (value) => {
          probe.style.backgroundColor = '';
          probe.style.backgroundColor = value;
          return getComputedStyle(probe).backgroundColor;
        };
        const wrong = [];
        for (const [token, literal] of Object.entries(tokens)) {
          const actual = resolve(`var(${token})`);
          const wanted = resolve(literal);
          if (actual !== wanted) wrong.push(`${token}: ${actual} != ${wanted}`);
        }
        probe.remove();
        return wrong;
      }, expected);
      assert.deepEqual(mismatches, [], theme);
    }
  });
});

test("an element carrying data-theme (the settings page's theme buttons) keeps the page's palette", async () => {
  await env.withShell({ storage: { tavix_mode: 'remote', tavix_theme: 'dark' } }, async (shell) => {
    const { page } = shell;
    await injectShowcase(page);
    const background = await page.$eval('.theme-btn[data-theme="light"]', (button) => getComputedStyle(button).backgroundColor);
    assert.equal(background, 'rgb(19, 27, 46)'); // the dark --bg-card
  });
});

test('up to 768 px the bottom bar replaces the sidebar', async () => {
  await env.withShell({ storage: { tavix_mode: 'remote' } }, async (shell) => {
    const { page } = shell;
    const cases = [
      { width: 768, sidebar: 'none', bottombar: 'flex' },
      { width: 769, sidebar: 'flex', bottombar: 'none' },
      { width: 390, sidebar: 'none', bottombar: 'flex' },
      { width: 1240, sidebar: 'flex', bottombar: 'none' },
    ];
    for (const { width, sidebar, bottombar } of cases) {
      await page.setViewportSize({ width, height: 820 });
      const shown = await page.evaluate(() => ({
        sidebar: getComputedStyle(document.getElementById('sidebar')).display,
        bottombar: getComputedStyle(document.getElementById('bottombar')).display,
        padding: getComputedStyle(document.getElementById('content-container')).paddingBottom,
      }));
      assert.equal(shown.sidebar, sidebar, `${width}px sidebar`);
      assert.equal(shown.bottombar, bottombar, `${width}px bottom bar`);
      // On narrow screens the content clears the fixed bar: 60 px + 16 px.
      assert.equal(shown.padding, bottombar === 'flex' ? '76px' : '24px', `${width}px content padding`);
    }
  });
});

test('the top bar fits a phone screen with a long title and identity', async () => {
  await env.withShell({
    storage: { tavix_mode: 'remote', tavix_lang: 'en', tavix_did: 'did:tavix:0123456789abcdef0123456789abcdef' },
    hash: '#identity',
    viewport: { width: 390, height: 844 },
  }, async (shell) => {
    const fit = await shell.page.evaluate(() => {
      const box = (id) => document.getElementById(id).getBoundingClientRect();
      const topbar = document.getElementById('topbar');
      return {
        overflow: topbar.scrollWidth - topbar.clientWidth,
        titleHeight: box('current-page-title').height,
        titleRight: box('current-page-title').right,
        languageLeft: box('quick-lang-btn').left,
        pillRight: box('user-did-pill').right,
        pillHeight: box('user-did-pill').height,
        width: innerWidth,
      };
    });
    assert.equal(fit.overflow, 0, 'nothing sticks out of the top bar');
    assert.ok(fit.titleRight <= fit.languageLeft, `title ends at ${fit.titleRight}, buttons start at ${fit.languageLeft}`);
    assert.ok(fit.pillRight <= fit.width, `identity pill ends at ${fit.pillRight}`);
    assert.ok(fit.pillHeight < 40 && fit.titleHeight < 40, 'one line each');
  });
});

test('a locked item shows its lock mark in both bars, settings none', async () => {
  await env.withShell({ storage: { tavix_mode: 'local' }, localNode: 'offline' }, async (shell) => {
    const { page } = shell;
    const mark = (selector) =>
      page.$eval(selector, async (item) => {
        // The items fade into their locked look (a 0.2 s transition).
        await Promise.all(item.getAnimations().map((animation) => animation.finished));
        const after = getComputedStyle(item, '::after');
        return {
          content: after.content,
          position: after.position,
          top: after.top,
          right: after.right,
          opacity: getComputedStyle(item).opacity,
        };
      });

    const sidebarMark = await mark('.nav-item[data-tab="forum"]');
    assert.equal(sidebarMark.content, '"🔒"');
    assert.equal(sidebarMark.position, 'static', 'at the row end, in the flow');
    assert.equal(sidebarMark.opacity, '0.45');
    assert.equal((await mark('.nav-item[data-tab="settings"]')).content, 'none');

    await page.setViewportSize({ width: 390, height: 844 });
    const bottomMark = await mark('.bottom-item[data-tab="files"]');
    assert.deepEqual(bottomMark, { content: '"🔒"', position: 'absolute', top: '0px', right: '4px', opacity: '0.45' });
    assert.equal((await mark('.bottom-item[data-tab="settings"]')).content, 'none');
  });
});

test('the classic messenger keeps its palette in every theme; the composer takes its bar rules from the input bar', async () => {
  await env.withShell({ storage: { tavix_mode: 'remote' } }, async (shell) => {
    const { page } = shell;
    await injectShowcase(page);
    const read = () =>
      page.evaluate(() => {
        const style = (selector) => getComputedStyle(document.querySelector(selector));
        const composer = style('#classic-composer');
        const probe = document.createElement('div');
        probe.style.backgroundColor = 'var(--border-subtle)';
        document.body.append(probe);
        const borderSubtle = getComputedStyle(probe).backgroundColor;
        probe.remove();
        return {
          root: style('.brisle-classic-root').backgroundColor,
          app: style('.chat-classic-app').backgroundColor,
          body: style('.chat-classic-app .chat-container').backgroundColor,
          header: style('.chat-classic-header').backgroundColor,
          theirs: style('.chat-classic-msg:not(.mine)').backgroundColor,
          mine: style('.chat-classic-msg.mine').backgroundColor,
          input: style('.chat-classic-input').backgroundColor,
          composer: {
            display: composer.display,
            columns: composer.gridTemplateColumns.split(' ').length,
            padding: composer.padding,
            background: composer.backgroundColor,
            borderTopFollowsTheme: composer.borderTopColor === borderSubtle,
            zIndex: composer.zIndex,
            position: composer.position,
            shadow: composer.boxShadow,
          },
        };
      });

    for (const theme of ['dark', 'light', 'contrast']) {
      await applyTheme(page, theme);
      const seen = await read();
      assert.deepEqual(
        { root: seen.root, app: seen.app, body: seen.body, header: seen.header, theirs: seen.theirs, mine: seen.mine, input: seen.input },
        {
          root: CLASSIC.base,
          app: CLASSIC.base,
          body: CLASSIC.base, // the room's body reuses the minimalist container class
          header: CLASSIC.surface,
          theirs: CLASSIC.surface,
          mine: CLASSIC.own,
          input: CLASSIC.base,
        },
        theme,
      );
      assert.deepEqual(
        seen.composer,
        {
          display: 'grid', // from the composer
          columns: 5,
          padding: '12px 16px', // from the input bar
          background: CLASSIC.surface, // the composer's, marked important
          borderTopFollowsTheme: true, // from the input bar
          zIndex: '50',
          position: 'relative',
          shadow: 'rgba(0, 0, 0, 0.15) 0px -2px 10px 0px',
        },
        theme,
      );
    }

    await page.setViewportSize({ width: 390, height: 844 });
    const narrow = (await read()).composer;
    assert.equal(narrow.padding, '10px 12px');
    assert.equal(narrow.position, 'sticky');
    assert.equal(narrow.zIndex, '60');
    assert.equal(narrow.background, CLASSIC.surface);
    assert.equal(narrow.display, 'grid');
    // The contact column spans the screen even where the view sets its width inline.
    const column = await page.$eval('.brisle-classic-root .chat-sidebar', (element) => ({
      width: element.getBoundingClientRect().width,
      parent: element.parentElement.getBoundingClientRect().width,
    }));
    assert.equal(column.width, column.parent);
  });
});

test('screenshots of every theme, wide and narrow, for review', async () => {
  const bundle = await harnessBundle();
  const sizes = [
    { name: 'wide', width: 1240, height: 820, chat: '.nav-item[data-tab="chat"]' },
    { name: 'narrow', width: 390, height: 844, chat: '.bottom-item[data-tab="chat"]' },
  ];
  const written = [];
  const shot = async (page, file) => {
    const target = path.join(screenshotDir, file);
    await page.screenshot({ path: target });
    written.push(target);
  };
  for (const theme of ['dark', 'light', 'contrast']) {
    // The frame as it starts: remote mode, home.
    await env.withShell({
      storage: { tavix_mode: 'remote', tavix_lang: 'zh', tavix_theme: theme },
    }, async (plain) => {
      for (const size of sizes) {
        await plain.page.setViewportSize({ width: size.width, height: size.height });
        await shot(plain.page, `shell-${theme}-${size.name}-home.png`);
      }
    });

    // Local mode with the node down: locks, the red badge, a notice, the components and a dialog.
    await env.withShell({
      storage: { tavix_mode: 'local', tavix_lang: 'en', tavix_theme: theme },
      localNode: 'offline',
      bundle,
    }, async (locked) => {
      const { page } = locked;
      for (const size of sizes) {
        await page.setViewportSize({ width: size.width, height: size.height });
        await page.click(size.chat); // the notice; settings is drawn again
        await injectShowcase(page);
        await page.waitForTimeout(300); // the toast's entry animation
        await shot(page, `shell-${theme}-${size.name}-components.png`);

        await page.evaluate(() => document.getElementById('fixture-messenger').scrollIntoView());
        await shot(page, `shell-${theme}-${size.name}-messenger.png`);

        await page.evaluate(() => {
          window.__tavixTest.showConfirm('Delete node', 'The node and its token will be removed.');
        });
        await page.waitForTimeout(250); // the dialog's entry animation
        await shot(page, `shell-${theme}-${size.name}-dialog.png`);
        await page.keyboard.press('Escape');
      }
    });
  }
  for (const file of written) {
    const bytes = await readFile(file);
    assert.equal(bytes.subarray(1, 4).toString(), 'PNG', file);
  }
  assert.equal(written.length, 24);
});
