// The keyboard in the host window: Tab reaches the navigation and the settings
// page's controls, Enter opens a tab and puts the focus on its heading, and
// native controls are drawn for the dark theme.
import assert from 'node:assert/strict';
import { after, before, test } from 'node:test';
import { openHostWindow } from '../support/host-window.mjs';

const TAB = '\uE004';
const ENTER = '\uE007';
let win;

before(async () => {
  win = await openHostWindow();
  await win.waitFor('return document.querySelector("#content-container") && !document.getElementById("app-loading-placeholder")');
});
after(() => win?.close());

const FOCUSED = `const element = document.activeElement;
  if (!element || element === document.body) return 'body';
  if (element.id) return '#' + element.id;
  if (element.hasAttribute('data-tab')) return element.className.split(' ')[0] + ':' + element.getAttribute('data-tab');
  return element.tagName.toLowerCase();`;

/** Presses Tab until `target` has the focus; returns the stops on the way. */
async function tabTo(target, limit = 60) {
  const stops = [];
  for (let step = 0; step < limit; step += 1) {
    await win.pressKeys(TAB);
    stops.push(await win.execute(FOCUSED));
    if (stops.at(-1) === target) return stops;
  }
  throw new Error(`Tab never reached ${target}: ${stops.join(' ')}`);
}

test('Tab and Enter open the settings and put the focus on its heading', async () => {
  await win.execute('document.activeElement?.blur(); location.hash = "#home";');
  const stops = await tabTo('nav-item:settings');
  assert.ok(stops.includes('nav-item:home'), stops.join(' '));
  await win.pressKeys(ENTER);
  await win.waitFor('return location.hash === "#settings"');
  assert.equal(await win.execute(FOCUSED), '#current-page-title');
  await tabTo('#setting-mode-select');
});

test('the run-mode list and the check boxes follow the dark theme', async () => {
  // Regression: the list was drawn light on the dark theme and the check box was tiny.
  const drawn = await win.execute(`
    const list = document.getElementById('setting-mode-select');
    const box = document.createElement('input');
    box.type = 'checkbox';
    document.body.append(box);
    const size = box.getBoundingClientRect();
    box.remove();
    return { scheme: getComputedStyle(list).colorScheme, width: size.width, height: size.height };`);
  assert.equal(drawn.scheme, 'dark');
  assert.ok(drawn.width >= 18 && drawn.height >= 18, JSON.stringify(drawn));
});

test('the reset confirmation takes the keyboard and Escape gives it back', async () => {
  await win.execute('location.hash = "#settings";');
  await win.waitFor('return document.getElementById("clear-cache-btn") !== null');
  await win.execute('document.getElementById("clear-cache-btn").focus();');
  await win.pressKeys(ENTER);
  await win.waitFor('return document.getElementById("modal-overlay").style.display === "flex"');
  assert.equal(await win.execute(FOCUSED), '#modal-cancel');
  await win.pressKeys('\uE00C');
  await win.waitFor('return document.activeElement?.id === "clear-cache-btn"');
  assert.equal(await win.execute('return document.getElementById("modal-overlay").style.display'), 'none');
});
