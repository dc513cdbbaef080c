// Language detection, dictionary lookups and loads, the dictionary files, themes.
import assert from 'node:assert/strict';
import { afterEach, describe, test } from 'node:test';
import { startClient } from '../support/core-client.mjs';
import { dictionaryFiles } from '../../ui/i18n/dictionaries.mjs';
import { BUILTIN_I18N, Events, initI18n, setLanguage, setTheme, State, t } from '../../ui/src/core.js';
import { detectLanguage } from '../../ui/src/core/language.js';
import { mergeDictionary } from '../../ui/src/core/i18n.js';

// The documented keys of every section, in order.
const KEYS = {
  app: 'title subtitle version status_online status_offline status_connecting mode_local mode_remote mode_hybrid switch_lang theme_dark theme_light theme_contrast',
  nav: 'home chat forum files apps network identity devtools settings',
  common: 'confirm cancel delete save edit copy copied refresh search loading success error details actions status name version size date upload download view_raw advanced close',
  home: 'welcome welcome_sub quick_actions system_health gateway_telemetry recent_activity act_chat act_files act_forum act_apps act_network local_offline_alert remote_unauth_alert switch_remote config_auth probe_local',
  chat: 'title dual_ui ui_minimalist ui_classic ui_switch_tip contacts new_conversation enter_recipient send input_placeholder attach_file encryption_badge empty_messages login_title login_desc login_btn username_placeholder passphrase_placeholder logout_btn classic_telemetry ratchet_status cipher_info onion_route',
  forum: 'title new_post post_title post_category post_content sign_and_publish cat_governance cat_technical cat_apps cat_general signature_verified replies',
  files: 'title vault_type vault_nrs vault_cofrex upload_file create_folder stealth_mode drop_tip download delete_confirm',
  apps: 'title subtitle install_pkg installed_tab market_tab rollback uninstall update publisher digest dependencies dep_check_ok install_confirm uninstall_confirm',
  network: 'title subtitle profiles_title virtual_broker k8r2_import hxp_title hops ping_test privacy_masked node_topology local_node remote_nodes manage_nodes',
  identity: 'title did kdn_domain pouw_status engine_reward apply_weight export_keys switch_account',
  devtools: 'title subtitle tab_ostrel tab_vex tab_kqm tab_rq12 tab_mcp ostrel_query vex_run kqm_calc rq12_asm rq12_run rq12_step rq12_reset',
  settings: 'title runtime_mode local_gateway_url components_lifecycle comp_ostrel comp_kavren8 comp_nrs comp_brisle comp_hxp accessibility keyboard_shortcuts local_node_title local_node_desc local_node_probe local_node_online local_node_offline local_node_checking local_node_help remote_nodes_title remote_nodes_desc add_node node_name node_url auth_token auth_token_tip test_auth set_active active_badge auth_valid auth_invalid auth_required delete_node cannot_delete_default add_node_btn insecure_node_warning component_already_running component_already_stopped reset_failed window_cannot_reach',
};

const shape = (dictionary) => Object.entries(dictionary).map(([section, texts]) => [section, Object.keys(texts).join(' ')]);
const keyCount = (dictionary) => Object.values(dictionary).reduce((sum, section) => sum + Object.keys(section).length, 0);

test('detectLanguage: the stored value, else the browser, else Chinese; English when it begins with "en"', () => {
  const cases = [
    // [stored, browser, expected]
    ['EN-GB', 'zh-CN', 'en'],
    ['en', undefined, 'en'],
    ['de', 'en-US', 'zh'],
    ['fr', '', 'zh'],
    ['', 'en-US', 'en'],
    [null, 'EN', 'en'],
    [undefined, 'ja-JP', 'zh'],
    ['', '', 'zh'],
    [null, undefined, 'zh'],
    ['eng', undefined, 'en'], // any text beginning with en
    [' en', undefined, 'zh'], // no trimming
  ];
  for (const [stored, browser, expected] of cases) assert.equal(detectLanguage(stored, browser), expected, `${stored}/${browser}`);
});

describe('dictionaries', () => {
  // The messenger's sign-in and lock texts are built in, so a page that cannot
  // fetch the files still shows them; the files hold the same sets.
  test('both built-in sets hold the 12 sections and 195 keys in the documented order', () => {
    const expected = Object.entries(KEYS);
    for (const language of ['zh', 'en']) {
      assert.deepEqual(shape(BUILTIN_I18N[language]), expected, language);
      assert.equal(keyCount(BUILTIN_I18N[language]), 195);
      for (const [section, texts] of Object.entries(BUILTIN_I18N[language])) {
        for (const [key, text] of Object.entries(texts)) assert.ok(typeof text === 'string' && text.trim() !== '', `${language} ${section}.${key}`);
      }
    }
  });

  test('the four files each equal the built-in set of their language', () => {
    const files = dictionaryFiles();
    assert.deepEqual(Object.keys(files), ['zh.json', 'en.json', 'zh-CN.json', 'en-US.json']);
    assert.deepEqual(files['zh.json'], BUILTIN_I18N.zh);
    assert.deepEqual(files['en.json'], BUILTIN_I18N.en);
    assert.deepEqual(files['zh-CN.json'], BUILTIN_I18N.zh);
    assert.deepEqual(files['en-US.json'], BUILTIN_I18N.en);
  });

  test('the two languages differ where a translation is expected', () => {
    const same = [];
    for (const [section, texts] of Object.entries(BUILTIN_I18N.zh)) {
      for (const [key, text] of Object.entries(texts)) if (BUILTIN_I18N.en[section][key] === text) same.push(`${section}.${key}`);
    }
    assert.deepEqual(same, ['app.version']);
  });
});

describe('t', () => {
  test('looks a dotted path up, giving the path itself when a step is missing', () => {
    startClient();
    const cases = [
      // [dictionary, path, expected]
      [BUILTIN_I18N.zh, 'nav.home', '首页总览'],
      [BUILTIN_I18N.en, 'nav.home', 'Home'],
      [BUILTIN_I18N.en, 'app.theme_contrast', 'High Contrast'],
      [BUILTIN_I18N.en, 'nav.nowhere', 'nav.nowhere'],
      [BUILTIN_I18N.en, 'nowhere.home', 'nowhere.home'],
      [BUILTIN_I18N.zh, 'chat.login_title', 'Brisle 密聊身份登录'], // built in, not only in the served files
      [BUILTIN_I18N.en, 'app.title.length', 'app.title.length'], // texts are not stepped into
      [BUILTIN_I18N.en, 'app.constructor', 'app.constructor'], // no inherited members
      [BUILTIN_I18N.en, '', ''],
      [{ x: { empty: '' } }, 'x.empty', ''], // an empty text is a text
      [{}, 'nav.home', 'nav.home'],
    ];
    for (const [dictionary, path, expected] of cases) {
      State.i18nData = dictionary;
      assert.equal(t(path), expected, path);
    }
  });

  test('a served section replaces the built-in section whole; other sections stay', () => {
    const merged = mergeDictionary(BUILTIN_I18N.en, { chat: { title: 'Only key' }, extra: { k: 'v' } });
    State.i18nData = merged;
    assert.equal(t('chat.title'), 'Only key');
    assert.equal(t('chat.send'), 'chat.send');
    assert.equal(t('nav.settings'), 'Settings');
    assert.equal(t('extra.k'), 'v');
    assert.equal(BUILTIN_I18N.en.chat.send, 'Send', 'the built-in set is not changed');
    for (const notADictionary of [null, 'text', [1], 42]) {
      assert.deepEqual(mergeDictionary(BUILTIN_I18N.zh, notADictionary), BUILTIN_I18N.zh);
    }
  });
});

/** A fetch stand-in whose answers the test releases one by one. */
function scriptedFetch(ctx) {
  const pending = [];
  ctx.mock.method(globalThis, 'fetch', (url) => {
    let release;
    const answer = new Promise((resolve, reject) => {
      release = (reply) => (reply instanceof Error ? reject(reply) : resolve(reply));
    });
    pending.push({ url: String(url), release });
    return answer;
  });
  return pending;
}

const jsonResponse = (value, status = 200) => new Response(JSON.stringify(value), { status, headers: { 'Content-Type': 'application/json' } });
const tick = () => new Promise((resolve) => setImmediate(resolve));

describe('initI18n', () => {
  test('the built-in set stays when the file cannot be used', async (ctx) => {
    const cases = [
      ['no answer', new TypeError('Failed to fetch')],
      ['error status', jsonResponse({ chat: { title: 'x' } }, 404)],
      ['not JSON', new Response('<html>', { status: 200 })],
    ];
    for (const [name, reply] of cases) {
      startClient({ tavix_lang: 'en' });
      const requests = scriptedFetch(ctx);
      const load = initI18n();
      assert.deepEqual(State.i18nData, BUILTIN_I18N.en, `${name}: the built-in set is in force at once`);
      requests[0].release(reply);
      await load;
      assert.deepEqual(State.i18nData, BUILTIN_I18N.en, name);
      // Regression: the sign-in texts were only in the files and showed their keys.
      assert.equal(t('chat.login_title'), 'Brisle Identity Sign In', name);
      ctx.mock.restoreAll();
    }
  });

  test('requests the file of the normalised language and adds its sections', async (ctx) => {
    startClient();
    State.language = 'EN-au';
    const requests = scriptedFetch(ctx);
    const load = initI18n();
    assert.equal(requests[0].url, 'i18n/en.json');
    requests[0].release(jsonResponse(dictionaryFiles()['en.json']));
    await load;
    assert.equal(t('chat.login_title'), 'Brisle Identity Sign In');
  });
});

describe('setLanguage', () => {
  afterEach(() => State.events = Object.create(null));

  test('stores the code, loads its texts, then announces it', async (ctx) => {
    const storage = startClient();
    const requests = scriptedFetch(ctx);
    const seen = [];
    Events.on('language_changed', (code) => seen.push([code, t('chat.login_btn')]));
    const done = setLanguage('en');
    assert.equal(State.language, 'en');
    assert.equal(storage.getItem('tavix_lang'), 'en');
    assert.deepEqual(seen, [], 'not before the load');
    requests[0].release(jsonResponse(dictionaryFiles()['en.json']));
    await done;
    assert.deepEqual(seen, [['en', 'Sign In & Enter Encrypted Chat']]);
  });

  test('overlapping switches leave the last requested language in force', async (ctx) => {
    for (const order of [['first', 'second'], ['second', 'first']]) {
      startClient();
      const requests = scriptedFetch(ctx);
      const seen = [];
      Events.on('language_changed', (code) => seen.push(code));
      const first = setLanguage('en');
      const second = setLanguage('zh');
      const replies = {
        first: () => requests[0].release(jsonResponse({ nav: { home: 'Home from en.json' } })),
        second: () => requests[1].release(jsonResponse({ nav: { home: '来自 zh.json' } })),
      };
      for (const which of order) {
        replies[which]();
        await tick();
      }
      await Promise.all([first, second]);
      assert.equal(State.language, 'zh', order.join(' then '));
      assert.equal(t('nav.home'), '来自 zh.json', order.join(' then '));
      assert.equal(t('common.cancel'), '取消', order.join(' then '));
      assert.deepEqual(seen, ['zh'], `${order.join(' then ')}: only the last switch is announced`);
      ctx.mock.restoreAll();
    }
  });

  test('keeps the mode, the nodes, the tokens and the tab', async (ctx) => {
    startClient({ tavix_mode: 'hybrid' });
    State.currentTab = 'files';
    State.authToken = 'tok';
    const nodes = State.remoteNodes;
    const requests = scriptedFetch(ctx);
    const done = setLanguage('en');
    requests[0].release(new TypeError('offline'));
    await done;
    assert.deepEqual([State.runtimeMode, State.currentTab, State.authToken, State.remoteNodes], ['hybrid', 'files', 'tok', nodes]);
  });
});

test('setTheme stores and announces any name', () => {
  const storage = startClient();
  const seen = [];
  Events.on('theme_changed', (name) => seen.push(name));
  for (const name of ['light', 'contrast', 'neon']) setTheme(name);
  assert.equal(State.theme, 'neon');
  assert.equal(storage.getItem('tavix_theme'), 'neon');
  assert.deepEqual(seen, ['light', 'contrast', 'neon']);
});
