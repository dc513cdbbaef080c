// Dictionary loads from the page's own i18n/ folder, and the bundle's scope.
import assert from 'node:assert/strict';
import { afterEach, test } from 'node:test';
import { assertNoTokenInStorage, LOCAL_GATEWAY_URL, openPage, useCoreFixture } from '../support/browser.mjs';

const SIGN_IN_KEYS = ['chat.login_title', 'chat.login_desc', 'chat.login_btn', 'chat.username_placeholder', 'chat.passphrase_placeholder', 'chat.logout_btn'];
const SIGN_IN_ZH = ['Brisle 密聊身份登录', '选择您偏好的 UI 风格并解锁端到端加密会话凭证', '登录并进入加密通讯', '输入用户名或 DID', '输入加密私钥密码 / 会话密令', '锁定会话 / 退出'];
const SIGN_IN_EN = ['Brisle Identity Sign In', 'Choose your preferred UI style and unlock your end-to-end encrypted session', 'Sign In & Enter Encrypted Chat', 'Enter username or DID', 'Enter private key passphrase / session secret', 'Lock Session / Sign Out'];

const env = useCoreFixture();
let page;

afterEach(() => {
  env.site.override('/i18n/zh.json', null);
  env.site.override('/i18n/en.json', null);
});

const lookups = (paths) => page.evaluate((paths) => paths.map((path) => core.t(path)), paths);

test('the served file, or the built-in set when the file cannot be used', async () => {
  const cases = [
    // [name, language, override of its file, expected sign-in texts, expected chat.send]
    ['served file', 'zh', null, SIGN_IN_ZH, '发送'],
    // the sign-in texts are built in too (they once showed their keys here)
    ['file missing', 'en', { status: 404, body: '{"chat":{}}' }, SIGN_IN_EN, 'Send'],
    ['file not JSON', 'zh', { status: 200, body: '<html>oops</html>', contentType: 'text/html' }, SIGN_IN_ZH, '发送'],
    ['chat section of one key', 'en', { status: 200, body: JSON.stringify({ chat: { login_title: 'Only this' } }) }, ['Only this', ...SIGN_IN_KEYS.slice(1)], 'chat.send'],
  ];
  for (const [name, language, override, signIn, send] of cases) {
    if (override) env.site.override(`/i18n/${language}.json`, override);
    page = await env.open({ tavix_lang: language });
    await page.evaluate(() => core.initI18n());
    assert.deepEqual(await lookups(SIGN_IN_KEYS), signIn, name);
    assert.deepEqual(await lookups(['chat.send', 'nav.home']), [send, language === 'en' ? 'Home' : '首页总览'], name);
    await assertNoTokenInStorage(page, []);
    await page.close();
    page = null;
    env.site.override(`/i18n/${language}.json`, null);
  }
});

test('overlapping switches: a late file of the earlier language is dropped', async () => {
  env.site.override('/i18n/en.json', { status: 200, delayMs: 1500, body: JSON.stringify({ nav: { home: 'Late English' } }) });
  page = await env.open({ tavix_lang: 'zh' });
  const result = await page.evaluate(async () => {
    const first = core.setLanguage('en');
    const second = core.setLanguage('zh');
    await Promise.all([first, second]);
    return {
      language: core.State.language,
      texts: [core.t('nav.home'), core.t('chat.login_title')],
      events: window.coreEvents.filter(([name]) => name === 'language_changed'),
      stored: localStorage.getItem('tavix_lang'),
    };
  });
  assert.deepEqual(result, {
    language: 'zh',
    texts: ['首页总览', 'Brisle 密聊身份登录'],
    events: [['language_changed', 'zh']],
    stored: 'zh',
  });
});

test('the bundle publishes nothing on the window', async () => {
  const names = async (url) => {
    const opened = await openPage(env.browser, url, {
      beforeLoad: (p) => p.route(`${LOCAL_GATEWAY_URL}/**`, (route) => route.abort()),
    });
    await opened.waitForLoadState('load');
    const own = await opened.evaluate(() => Object.getOwnPropertyNames(window));
    await opened.close();
    return own;
  };
  const blank = new Set(await names(`${env.site.url}/__blank`));
  page = env.track(
    await openPage(env.browser, `${env.site.url}/index.html`, {
      storage: { tavix_mode: 'local' },
      beforeLoad: (p) => p.route(`${LOCAL_GATEWAY_URL}/**`, (route) => route.abort()),
    }),
  );
  await page.waitForFunction(() => !document.getElementById('app-loading-placeholder'));
  const added = (await page.evaluate(() => Object.getOwnPropertyNames(window))).filter((name) => !blank.has(name));
  assert.deepEqual(added, []);
});
