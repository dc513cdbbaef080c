// The tab registry against the page's own hand-written navigation.
import assert from 'node:assert/strict';
import { readFile } from 'node:fs/promises';
import { test } from 'node:test';
import { TABS, TAB_NAMES } from '../../ui/src/tabs.js';

const page = await readFile(new URL('../../ui/index.html', import.meta.url), 'utf8');

/** The `data-tab` values of the page's elements with `className`, in document order. */
function itemTabs(className) {
  const pattern = new RegExp(`<a\\b[^>]*class="${className}[" ][^>]*>`, 'g');
  return [...page.matchAll(pattern)].map((match) => /data-tab="([^"]*)"/.exec(match[0])?.[1]);
}

test('the registry lists the nine tabs in route order, each with its title key and renderer', () => {
  assert.deepEqual(TAB_NAMES, ['home', 'chat', 'forum', 'files', 'apps', 'network', 'identity', 'devtools', 'settings']);
  for (const tab of TABS) {
    assert.equal(tab.titleKey, `nav.${tab.name}`);
    assert.equal(typeof tab.render, 'function', tab.name);
  }
});

test('the sidebar names every tab of the registry, in its order', () => {
  const sidebar = itemTabs('nav-item');
  assert.deepEqual(sidebar, TAB_NAMES);
});

test('the bottom bar names tabs of the registry, in its order', () => {
  const bottom = itemTabs('bottom-item');
  assert.deepEqual(bottom, ['home', 'chat', 'files', 'apps', 'network', 'settings']);
  assert.deepEqual(bottom, TAB_NAMES.filter((name) => bottom.includes(name)));
});

test('each navigation item links to its own tab', () => {
  const links = [...page.matchAll(/<a\b[^>]*class="(?:nav|bottom)-item[^>]*>/g)].map((match) => match[0]);
  assert.equal(links.length, 15);
  for (const link of links) {
    const tab = /data-tab="([^"]*)"/.exec(link)[1];
    assert.match(link, new RegExp(`href="#${tab}"`));
  }
});
