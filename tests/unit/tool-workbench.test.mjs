// The tool workbench's pure parts: Base64 as the object tools carry it, the
// tabs' tool-name filters and the downloads address.
import assert from 'node:assert/strict';
import { test } from 'node:test';
import {
  decodeBase64,
  decodeBase64Portable,
  encodeBase64,
  encodeBase64Portable,
  INVALID_BASE64,
} from '../../ui/src/core/base64.js';
import { downloadsUrl } from '../../ui/src/widgets/tool-panel.js';
import { TOOL_TABS } from '../../ui/src/modules/tool-tabs.js';

const { apps: appsPanel, devtools: devtoolsPanel, files: filesPanel, forum: forumPanel, home: homePanel, identity: identityPanel, network: networkPanel } = TOOL_TABS;

const codecs = [
  ['portable', encodeBase64Portable, decodeBase64Portable],
  ['in use', encodeBase64, decodeBase64],
];

test('Base64 is standard and padded for every tail length and byte value', () => {
  const sizes = [0, 1, 2, 3, 4, 5, 255, 256, 16383, 16384, 16385];
  for (const [codec, encode, decode] of codecs) {
    for (const size of sizes) {
      const bytes = Uint8Array.from({ length: size }, (_, index) => (index * 167 + 13) & 255);
      const text = encode(bytes);
      assert.equal(text, Buffer.from(bytes).toString('base64'), `${codec} encode ${size}`);
      assert.deepEqual(decode(text), bytes, `${codec} decode ${size}`);
    }
    // Every byte value, in each of the three positions of a group.
    const all = Uint8Array.from({ length: 768 }, (_, index) => index % 256);
    assert.equal(encode(all.subarray(1)), Buffer.from(all.subarray(1)).toString('base64'), codec);
    assert.deepEqual(decode(Buffer.from(all).toString('base64')), all, codec);
  }
});

test('the portable decoder refuses what is not padded standard Base64', () => {
  const cases = [
    // [text, why it is refused]
    ['QQ', 'padding missing'],
    ['QUI', 'padding missing'],
    ['QQ=', 'length not a multiple of 4'],
    ['Q===', 'three padding characters'],
    ['QQ==QQ==', 'text after the padding'],
    ['QU=I', 'padding in the middle of a group'],
    ['QUJD RA==', 'white space'],
    ['QUJD\nRA==', 'a line break'],
    ['QUJ-', 'the URL alphabet'],
    ['QUJ_', 'the URL alphabet'],
    ['QUJé', 'a character outside ASCII'],
    ['QUJ\u0141', 'a character whose low byte is a Base64 digit'],
  ];
  for (const [text, why] of cases) {
    assert.throws(() => decodeBase64Portable(text), { message: INVALID_BASE64 }, why);
  }
  assert.throws(() => decodeBase64Portable(undefined), { message: INVALID_BASE64 }, 'no text');
  assert.deepEqual(decodeBase64Portable(''), new Uint8Array(0));
});

test('each tab shows the tool names that pass its test, case-sensitively', () => {
  const panels = { home: homePanel, forum: forumPanel, files: filesPanel, apps: appsPanel, network: networkPanel, identity: identityPanel, devtools: devtoolsPanel };
  const cases = [
    // [tool name, the tabs that list it]
    ['gateway_status', ['home']],
    ['list_components', ['home']],
    ['peer_stats', ['home']],
    ['Gateway_Status', []], // the test is case-sensitive
    ['forum_thread', ['forum']],
    ['read_cbb', ['forum']],
    ['wiki', ['forum']],
    ['cofrex_object_begin', ['files']],
    ['nrs_object_finish', ['files']],
    ['my_cofrex_put', []], // "cofrex_" must begin the name
    ['pakro_list', ['apps']],
    ['os_package_info', ['apps']],
    ['package', []], // "package_" with its underscore
    ['pakro_status', ['home', 'apps']], // two filters, two tabs
    ['kavren8_peers', ['network']],
    ['hxp_circuits', ['network']],
    ['registration_queue', ['identity']],
    ['whoami_identity', ['identity']],
    ['zkn_prove', ['identity']],
    ['zkc_verify', ['identity']],
    ['key_recovery', ['identity']],
    ['ostrel_block', ['devtools']],
    ['vex_exec', ['devtools']],
    ['kqm_query', ['devtools']],
    ['rq12_eval', ['devtools']],
    ['tavix_version', ['devtools']],
    ['tavix_forum_stats', ['home', 'forum', 'devtools']],
    ['nrs_package_status', ['home', 'files', 'apps']],
    ['', []],
  ];
  for (const [name, tabs] of cases) {
    const shown = Object.entries(panels).filter(([, panel]) => panel.filter(name)).map(([tab]) => tab);
    assert.deepEqual(shown, tabs, name);
  }
  assert.deepEqual(
    Object.entries(panels).filter(([, panel]) => panel.fileOperations).map(([tab]) => tab),
    ['files', 'apps'],
  );
});

test('the downloads page is /downloads/ of the hosted web app', () => {
  assert.equal(downloadsUrl('https://app.tavix.example'), 'https://app.tavix.example/downloads/');
  assert.equal(downloadsUrl('https://app.tavix.example/some/path?x=1'), 'https://app.tavix.example/downloads/');
});

test('transfer figures: rate in MiB/s and whole seconds left, none before anything moved', async () => {
  const { transferFigures } = await import('../../ui/src/widgets/transfer-progress.js');
  const MIB = 1024 * 1024;
  const cases = [
    // [done, total, elapsed ms, expected]
    [0, MIB, 500, { rate: '0.00', left: '–' }], // nothing moved yet: no rate to guess from
    [MIB, 4 * MIB, 1000, { rate: '1.00', left: '3' }],
    [MIB, 4 * MIB, 0, { rate: '0.00', left: '–' }], // no time has passed on the clock
    [3 * MIB, 3 * MIB + 1, 1500, { rate: '2.00', left: '1' }], // a part of a second still counts as one
    [5 * MIB, 5 * MIB, 2000, { rate: '2.50', left: '0' }],
  ];
  for (const [done, total, elapsed, expected] of cases) {
    assert.deepEqual(transferFigures(done, total, elapsed), expected, `${done}/${total} in ${elapsed} ms`);
  }
});
