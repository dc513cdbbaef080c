// The interface end to end in the real host window against the development node on the
// local gateway's address, walking what a user does, flow after flow, in one window
// where the flows do not disturb each other. Every page the window shows has a hook
// that records console errors and uncaught errors; none may appear that a flow did not
// provoke, and local storage never holds a token.
import assert from 'node:assert/strict';
import { execFile, spawn } from 'node:child_process';
import { randomBytes } from 'node:crypto';
import { access, chmod, cp, mkdir, readFile, writeFile } from 'node:fs/promises';
import { createServer as createHttpServer } from 'node:http';
import { createServer } from 'node:net';
import path from 'node:path';
import { after, before, describe, test } from 'node:test';
import { setTimeout as delay } from 'node:timers/promises';
import { promisify } from 'node:util';
import {
  LOCAL_GATEWAY_PORT,
  buildDir,
  makeUserDirs,
  openHostWindow,
  waitForFileContent,
} from '../support/host-window.mjs';
import { clickAndSettle, loadTools, pageScript, watchOutput } from '../support/transfer-page.mjs';

const run = promisify(execFile);
const devnodeDir = process.env.TAVIX_DEVNODE_DIR || path.join(buildDir, '..', 'build-devnode');
const devnodeBinary = path.join(devnodeDir, 'tavix-devnode');
const TOOL_TABS = ['home', 'files', 'apps', 'identity', 'network', 'forum', 'devtools'];
const CHUNK = 16384;
const REMOTE_TOKEN = 'e2e-remote-token-0123456789';

/**
 * Holds the local gateway's port while the node is meant to be down, so that no other
 * test on this machine answers in its place: every connection is closed unanswered.
 * Waits for the port when another process holds it.
 */
async function holdLocalPort(timeout = 120000) {
  const deadline = Date.now() + timeout;
  for (;;) {
    const server = createServer((socket) => socket.destroy());
    try {
      await new Promise((resolve, reject) => {
        server.once('error', reject);
        server.listen(LOCAL_GATEWAY_PORT, '127.0.0.1', resolve);
      });
      return () => new Promise((resolve) => server.close(resolve));
    } catch (error) {
      if (error.code !== 'EADDRINUSE') throw error;
      if (Date.now() > deadline) throw new Error(`port ${LOCAL_GATEWAY_PORT} stayed in use by another process`);
      await delay(250);
    }
  }
}

/** Starts the development node on the local gateway's port; resolves once it listens. */
async function startDevnode(dataDir) {
  const node = spawn(devnodeBinary, ['--port', String(LOCAL_GATEWAY_PORT), '--data-dir', dataDir], {
    stdio: ['ignore', 'pipe', 'pipe'],
  });
  let log = '';
  await new Promise((resolve, reject) => {
    const collect = (chunk) => {
      log += chunk;
      if (log.includes('listening on')) resolve();
    };
    node.stdout.on('data', collect);
    node.stderr.on('data', collect);
    node.once('exit', (code) => reject(new Error(`tavix-devnode ended with ${code} before listening:\n${log}`)));
  });
  return {
    token: (await readFile(path.join(dataDir, 'token'), 'utf8')).trim(),
    async stop() {
      if (node.exitCode !== null) return;
      const exited = new Promise((resolve) => node.once('exit', resolve));
      node.kill('SIGTERM');
      await exited;
    },
  };
}

/** The fake `systemctl`: each unit's state in a file of `unitsDir`, every call logged. */
function fakeSystemctl(unitsDir, logFile) {
  return `#!/bin/sh
echo "$1 $2" >> '${logFile}'
case "$1" in
  is-active) cat '${unitsDir}'/"$2" 2>/dev/null || { echo inactive; exit 3; } ;;
  start) echo active > '${unitsDir}'/"$2" ;;
  stop) echo inactive > '${unitsDir}'/"$2" ;;
esac
`;
}

/**
 * What the host is given so that it runs the fake `systemctl` in `folder`: the test-only
 * setting that names it, and the folder first on PATH for a host that looks it up there.
 */
function fakeSystemctlEnv(folder) {
  return { TAVIX_TEST_SYSTEMCTL: path.join(folder, 'systemctl'), PATH: `${folder}:${process.env.PATH}` };
}

/**
 * Page hook: records console errors, uncaught errors and rejections in
 * `window.__e2eErrors`, every value written to local storage in
 * `window.__storageWrites` (a token kept only for a moment counts too), and every
 * notice shown in `window.__notices`.
 */
function installPageHooks() {
  window.__storageWrites = [];
  const setItem = Storage.prototype.setItem;
  Storage.prototype.setItem = function recordedSetItem(key, value) {
    window.__storageWrites.push([String(key), String(value)]);
    return setItem.call(this, key, value);
  };
  window.__e2eErrors = [];
  const original = console.error.bind(console);
  console.error = (...args) => {
    window.__e2eErrors.push(args.map((value) => (value instanceof Error ? value.message : String(value))).join(' '));
    original(...args);
  };
  window.addEventListener('error', (event) => window.__e2eErrors.push(`uncaught: ${event.message}`));
  window.addEventListener('unhandledrejection', (event) => window.__e2eErrors.push(`unhandled: ${event.reason}`));
  window.__notices = [];
  new MutationObserver((records) => {
    for (const record of records) {
      for (const toast of record.addedNodes) {
        window.__notices.push({ type: toast.classList[1], text: toast.lastElementChild.textContent });
      }
    }
  }).observe(document.getElementById('toast-container'), { childList: true });
  return true;
}

describe('the interface end to end in the host window', () => {
  const started = Date.now();
  let userDirs;
  let win;
  let devnode;
  let releasePort;
  let dataDir;
  let folder;
  let token;
  // A node on loopback, but not at the one address the window's content policy lets
  // the page reach: it would accept any token, and counts the requests it gets.
  let remote;
  let remoteUrl;

  /** Runs a shared page step in the window. */
  async function step(fn, arg) {
    const result = await win.executeAsync(pageScript(fn, arg));
    if (result?.error) throw new Error(result.error);
    return result;
  }

  const notices = () => win.execute('return window.__notices');
  const hash = () => win.execute('return location.hash');

  /** Waits for the notice after the first `count` and returns it. */
  async function noticeAfter(count, timeout = 20000) {
    await win.waitFor('return window.__notices.length > arguments[0]', { args: [count], timeout });
    return (await notices())[count];
  }

  /** Clicks the navigation item of `tab` and waits for its drawing. */
  async function openTab(tab, ready) {
    await win.execute(`document.querySelector('.nav-item[data-tab="' + arguments[0] + '"]').click()`, [tab]);
    await win.waitFor(`return location.hash === '#' + arguments[0] && (${ready})`, { args: [tab] });
  }

  /** Opens a tool tab; loads its tools (with `typed` in the token field when given). */
  async function loadToolTab(tab, typed = '') {
    await openTab(tab, `document.getElementById('load-real-tools') !== null`);
    await step(watchOutput);
    return step(loadTools, { token: typed });
  }

  /** Selects `tool` on the tool panel, with `args` and the box as given, and runs it. */
  async function runTool(tool, args, confirmed) {
    await win.execute(
      `document.getElementById('real-tool').value = arguments[0];
       document.getElementById('real-tool').dispatchEvent(new Event('change'));
       document.getElementById('real-arguments').value = arguments[1];
       document.getElementById('real-confirm').checked = arguments[2];`,
      [tool, JSON.stringify(args), confirmed],
    );
    return step(clickAndSettle, 'run-real-tool');
  }

  /** The output area's element children: anything the gateway's text made into markup. */
  const outputElements = () => win.execute(`return document.getElementById('real-result').children.length`);

  async function assertNoTokenStored() {
    const entries = await win.execute('return [...Object.entries(localStorage), ...window.__storageWrites]');
    for (const secret of [token, REMOTE_TOKEN].filter(Boolean)) {
      for (const [key, value] of entries) assert.ok(!value.includes(secret), `local storage "${key}" holds a token`);
    }
  }

  async function assertNoUnprovokedErrors(provoked = []) {
    const errors = await win.execute('return window.__e2eErrors.splice(0)');
    const unprovoked = errors.filter((text) => !provoked.some((pattern) => pattern.test(text)));
    assert.deepEqual(unprovoked, [], 'console errors the flow did not provoke');
  }

  async function openWindow() {
    win = await openHostWindow({ userDirs, env: fakeSystemctlEnv(folder) });
    await win.setScriptTimeout(120000);
    await win.waitFor(`return document.getElementById('toast-container') !== null`);
    await step(installPageHooks);
  }

  before(async () => {
    await access(devnodeBinary).catch(() => {
      throw new Error(`the development node is not built: ${devnodeBinary} is missing (run make build-devnode)`);
    });
    userDirs = await makeUserDirs();
    dataDir = path.join(userDirs.root, 'devnode');
    folder = path.join(userDirs.root, 'fake-bin');
    await mkdir(path.join(folder, 'units'), { recursive: true });
    await writeFile(path.join(folder, 'systemctl'), fakeSystemctl(path.join(folder, 'units'), path.join(folder, 'calls.log')));
    await chmod(path.join(folder, 'systemctl'), 0o755);
    releasePort = await holdLocalPort();
    remote = createHttpServer((request, response) => {
      remote.requests += 1;
      response.writeHead(200, { 'Content-Type': 'application/json', 'Access-Control-Allow-Origin': '*', 'Access-Control-Allow-Headers': '*' });
      response.end('{"tools":[],"count":0}');
    });
    remote.requests = 0;
    await new Promise((resolve) => remote.listen(0, '127.0.0.1', resolve));
    remoteUrl = `http://127.0.0.1:${remote.address().port}`;
  });

  after(async () => {
    await win?.close();
    await releasePort?.();
    await devnode?.stop();
    remote?.closeAllConnections();
    await new Promise((resolve) => (remote ? remote.close(resolve) : resolve()));
    await userDirs?.dispose();
    console.log(`# end-to-end suite: ${((Date.now() - started) / 1000).toFixed(1)} s`);
  });

  test('1. local mode with the node down: settings forced, tabs locked, the banner; a probe after the node starts lifts the locks', async () => {
    await openWindow();
    await win.waitFor(`return location.hash === '#settings' && document.getElementById('settings-warning-banner') !== null`);
    const locked = await win.execute(`return [...document.querySelectorAll('.nav-item')]
      .filter((item) => item.classList.contains('nav-locked')).map((item) => item.dataset.tab)`);
    assert.deepEqual(locked.sort(), [...TOOL_TABS, 'chat'].sort());

    // A locked tab is refused with a notice, and settings stays.
    const count = (await notices()).length;
    await win.execute(`document.querySelector('.nav-item[data-tab="files"]').click()`);
    assert.deepEqual(await noticeAfter(count), { type: 'warning', text: '本地节点未启动，当前仅开放【系统设置】页。' });
    assert.equal(await hash(), '#settings');

    await releasePort();
    releasePort = null;
    devnode = await startDevnode(dataDir);
    token = devnode.token;

    const before = (await notices()).length;
    await win.execute(`document.getElementById('settings-probe-top-btn').click()`);
    assert.deepEqual(await noticeAfter(before), { type: 'success', text: '本地真实节点检测通过，状态在线！' });
    await win.waitFor(`return document.getElementById('settings-warning-banner') === null
      && document.querySelectorAll('.nav-item.nav-locked').length === 0`);
    await openTab('home', `document.getElementById('load-real-tools') !== null`);
    // The failed probe and the refused tab are the only console errors provoked.
    await assertNoUnprovokedErrors();
  });
  test('2. the pasted token loads the tools of every tool tab; tools run, a destructive one only with the box; markup stays text', async () => {
    const listing = await (await fetch(`http://127.0.0.1:${LOCAL_GATEWAY_PORT}/api/gateway/tools`, {
      headers: { Authorization: `Bearer ${token}`, 'X-Tavix-Auth': token },
    })).json();
    const offered = new Set(listing.tools.map((tool) => tool.name));

    for (const [index, tab] of TOOL_TABS.entries()) {
      // The token is typed once; the other tabs use it from memory.
      const loaded = await loadToolTab(tab, index === 0 ? token : '');
      const names = await win.execute(`return [...document.getElementById('real-tool').options].map((option) => option.value)`);
      assert.ok(names.length > 0, `${tab}: no tools (${loaded.output})`);
      assert.equal(loaded.count, `已鉴权：${listing.tools.length} 个工具，本页 ${names.length} 个`, tab);
      for (const name of names) assert.ok(offered.has(name), `${tab} lists ${name}, which the node does not offer`);
      await assertNoTokenStored();
    }
    assert.equal(await win.execute(`return document.getElementById('operation-token').value`), '');

    const markup = '<img src=x id=e2e-injected><b>bold</b>';
    const echoed = await runTool('tavix_echo', { text: markup }, false);
    assert.equal(JSON.parse(echoed.output).result.echo.text, markup, echoed.output);
    assert.equal(await outputElements(), 0);

    await loadToolTab('forum');
    const post = { title: '<b>e2e title</b>', body: '<script>e2e body</script>' };
    const refused = await runTool('forum_post_create', post, false);
    assert.equal(refused.output, '操作失败：写操作需要明确确认');
    const created = await runTool('forum_post_create', post, true);
    assert.ok(!created.output.startsWith('操作失败'), created.output);
    const posts = await runTool('forum_posts_list', {}, false);
    assert.equal(posts.output.split('e2e title').length - 1, 1, `one post, written once: ${posts.output}`);
    assert.ok(posts.output.includes(post.title) && posts.output.includes(post.body), posts.output);
    assert.equal(await outputElements(), 0);
    assert.equal(await win.execute(`return document.getElementById('e2e-injected')`), null);
    await assertNoTokenStored();
    await assertNoUnprovokedErrors();
  });
  test('3. a file chosen on the files tab is uploaded in chunks; its verified download lands as verified-object.bin', async () => {
    await loadToolTab('files');
    const bytes = randomBytes(2 * CHUNK + 1000);
    const file = path.join(userDirs.root, 'upload.bin');
    await writeFile(file, bytes);
    await win.execute(`document.getElementById('real-confirm').checked = true;
      document.getElementById('file-app').value = 'cofrex';`);
    await win.chooseFiles('#real-file', [file]);

    const upload = await step(clickAndSettle, 'upload-real-file');
    const { file: name, receipt, installed } = JSON.parse(upload.output);
    assert.deepEqual({ name, installed }, { name: 'upload.bin', installed: false });
    const progress = (await win.execute('return window.__panelOutputs')).filter((text) => text.startsWith('上传 '));
    const size = bytes.length;
    assert.equal(progress[0], `上传 ${CHUNK}/${size} 字节`, `the first chunk's progress: ${JSON.stringify(progress)}`);
    assert.equal(progress.at(-1), `上传 ${size}/${size} 字节`, `the whole file's progress: ${JSON.stringify(progress)}`);

    await win.execute(`document.getElementById('download-object').value = arguments[0]`, [receipt.manifest_digest]);
    const download = await step(clickAndSettle, 'download-real-file');
    assert.equal(JSON.parse(download.output).download_verified, true, download.output);
    await waitForFileContent(path.join(userDirs.downloadDir, 'verified-object.bin'), bytes);
    await assertNoTokenStored();
    await assertNoUnprovokedErrors();
  });

  test('3b. a post written through the schema form, run again from the history; a cancelled upload is released on the node', async () => {
    await loadToolTab('forum');
    await win.execute(
      `const tools = document.getElementById('real-tool');
       tools.value = 'forum_post_create';
       tools.dispatchEvent(new Event('change'));
       for (const [path, text] of [['title', 'e2e form title'], ['body', 'e2e form body']]) {
         const input = document.querySelector('#schema-form [data-path="' + path + '"]');
         input.value = text;
         input.dispatchEvent(new Event('input', { bubbles: true }));
       }
       document.getElementById('real-confirm').checked = true;`,
    );
    const typed = JSON.parse(await win.execute(`return document.getElementById('real-arguments').value`));
    assert.deepEqual(typed, { title: 'e2e form title', body: 'e2e form body' });
    const created = await step(clickAndSettle, 'run-real-tool');
    assert.ok(!created.output.startsWith('操作失败'), created.output);

    // The history puts the call back; the confirmation is asked for again.
    await runTool('forum_posts_list', {}, false);
    await win.execute(
      `const entries = [...document.querySelectorAll('#call-history-list .history-entry')];
       entries.find((entry) => entry.textContent.includes('forum_post_create')).click();`,
    );
    assert.equal(await win.execute(`return document.getElementById('real-tool').value`), 'forum_post_create');
    assert.deepEqual(JSON.parse(await win.execute(`return document.getElementById('real-arguments').value`)), typed);
    assert.equal(await win.execute(`return document.querySelector('#schema-form [data-path="title"]').value`), 'e2e form title');
    await win.execute(`document.getElementById('real-confirm').checked = true`);
    const again = await step(clickAndSettle, 'run-real-tool');
    assert.ok(!again.output.startsWith('操作失败'), again.output);
    const posts = await runTool('forum_posts_list', {}, false);
    assert.equal(posts.output.split('e2e form title').length - 1, 2, posts.output);

    await loadToolTab('files');
    const file = path.join(userDirs.root, 'cancelled.bin');
    await writeFile(file, randomBytes(2000 * CHUNK));
    // Notes the upload id the page sends, to ask the node about it afterwards.
    await win.execute(`window.__uploadIds = [];
      const send = window.fetch;
      window.fetch = (url, options) => {
        const upload = options?.body ? JSON.parse(options.body).arguments?.params?.upload : undefined;
        if (upload) window.__uploadIds.push(upload);
        return send(url, options);
      };
      document.getElementById('real-confirm').checked = true;
      document.getElementById('file-app').value = 'cofrex';`);
    await win.chooseFiles('#real-file', [file]);
    const upload = step(clickAndSettle, 'upload-real-file');
    await win.waitFor(`return window.__panelOutputs.some((text) => text.startsWith('上传 '))`);
    await win.execute(`document.getElementById('cancel-real-operation').click()`);
    assert.equal((await upload).output, '操作已取消');
    const [uploadId] = await win.execute('return window.__uploadIds');
    const status = await fetch(`http://127.0.0.1:${LOCAL_GATEWAY_PORT}/api/gateway/tools/call`, {
      method: 'POST',
      headers: { Authorization: `Bearer ${token}`, 'X-Tavix-Auth': token, 'Content-Type': 'application/json' },
      body: JSON.stringify({ name: 'cofrex_upload_status', arguments: { params: { upload: uploadId } }, confirm: false }),
    });
    const answer = JSON.stringify(await status.json().catch(() => ({})));
    assert.ok(answer.includes(`Unknown upload ${uploadId}`), `the lease is gone: ${answer}`);
    await assertNoTokenStored();
    await assertNoUnprovokedErrors([/abort/i]);
  });

  test('4. a package signed with the node\'s signing command is staged on the apps tab; a tampered one is refused', async () => {
    const work = path.join(userDirs.root, 'package');
    await mkdir(work);
    const payload = path.join(work, 'payload.bin');
    await writeFile(payload, randomBytes(3000));
    const signed = path.join(work, 'signed.zip');
    await run(devnodeBinary, ['sign', '--key', path.join(work, 'key.pem'), '--id', 'e2e.sample', '--version', '1.0.0',
      '--out', signed, '--trust', '--data-dir', dataDir, payload]);
    // The same archive with the payload's bytes changed after signing.
    const tampered = path.join(work, 'tampered.zip');
    await cp(signed, tampered);
    const altered = path.join(work, 'altered');
    await mkdir(altered);
    await writeFile(path.join(altered, 'payload.bin'), randomBytes(3000));
    await run('zip', ['-q', '-j', tampered, path.join(altered, 'payload.bin')]);

    await loadToolTab('apps');
    const stage = async (archive) => {
      await win.execute(`document.getElementById('real-confirm').checked = true;
        document.getElementById('native-name').value = 'e2e.sample';
        document.getElementById('native-version').value = '1.0.0';`);
      await win.chooseFiles('#real-file', [archive]);
      return (await step(clickAndSettle, 'stage-native-package')).output;
    };

    const staged = await stage(signed);
    assert.ok(!staged.startsWith('操作失败'), staged);
    assert.equal(JSON.parse(staged).installed, false, staged);
    const refused = await stage(tampered);
    assert.equal(refused, '操作失败：The native package\'s payload.bin differs from its signed digest');
    await assertNoTokenStored();
    await assertNoUnprovokedErrors();
  });
  test('5. a remote node at an address the window may not reach is added; its check ends offline with the engine\'s text and why', async () => {
    await openTab('settings', `document.getElementById('add-node-btn') !== null`);
    await win.execute(`document.getElementById('new-node-name').value = 'e2e remote';
      document.getElementById('new-node-url').value = arguments[0];
      document.getElementById('new-node-token').value = arguments[1];`, [remoteUrl, REMOTE_TOKEN]);
    const count = (await notices()).length;
    await win.execute(`document.getElementById('add-node-btn').click()`);
    assert.deepEqual(await noticeAfter(count), { type: 'info', text: '自定义远程节点已添加，正在测试鉴权...' });
    const outcome = await noticeAfter(count + 1);
    // WebKit's text for a request it did not send (Chromium says "Failed to fetch"), then the reason.
    assert.deepEqual(outcome, {
      type: 'error',
      text: '节点已添加，但鉴权未通过: Load failed\n桌面窗口只能连接本地网关与官方托管地址；浏览器版本（make serve）可连接任意节点。',
    });
    assert.equal(remote.requests, 0, 'the content policy kept the request from leaving the page');
    const row = await win.waitFor(`const row = [...document.querySelectorAll('.remote-node-row')]
        .find((candidate) => candidate.querySelector('.remote-node-url').textContent === arguments[0]);
      return row && { name: row.querySelector('.remote-node-name').textContent, status: row.querySelector('.remote-node-status').textContent };`,
    { args: [remoteUrl] });
    assert.deepEqual(row, { name: 'e2e remote', status: '● 已断开' });
    assert.equal(await win.execute(`return document.querySelectorAll('.remote-node-reach').length`), 1);
    await assertNoTokenStored();
    await assertNoUnprovokedErrors();
  });

  test('6. the component launcher starts a unit through the systemctl given to the host', async () => {
    const calls = path.join(folder, 'calls.log');
    const count = (await notices()).length;
    await win.execute(`document.querySelector('.toggle-comp-btn[data-key="brisle"]').click()`);
    assert.deepEqual(await noticeAfter(count), { type: 'info', text: 'Observed systemd unit tavix-brisle.service' });
    assert.deepEqual((await readFile(calls, 'utf8')).trim().split('\n'),
      ['is-active tavix-brisle.service', 'start tavix-brisle.service', 'is-active tavix-brisle.service']);
    assert.equal(await win.execute(`return document.querySelector('.component-row[data-key="brisle"] .component-status').textContent`), 'ONLINE');
    await assertNoUnprovokedErrors();
  });

  test('7. the messenger: sign in, send, switch layouts, lock, and a wrong passphrase keeps it locked', async () => {
    await openTab('chat', `document.getElementById('chat-login-form') !== null`);
    const signIn = async (passphrase) => {
      await win.execute(`document.getElementById('chat-username').value = 'e2e';
        document.getElementById('chat-passphrase').value = arguments[0];
        document.getElementById('chat-login-btn').click();`, [passphrase]);
    };
    let count = (await notices()).length;
    await signIn('e2e passphrase of the window');
    // The first passphrase is kept; checking it is a slow key derivation.
    assert.deepEqual(await noticeAfter(count, 60000), { type: 'success', text: '鸣笺已进入会话' });
    await win.waitFor(`return document.getElementById('chat-input') !== null`);

    const message = 'hello <b>e2e</b>';
    await win.execute(`document.getElementById('chat-input').value = arguments[0];
      document.getElementById('chat-send-btn').click();`, [message]);
    await win.waitFor(`return document.getElementById('messages-box').textContent.includes(arguments[0])`, { args: [message] });
    assert.equal(await win.execute(`return document.querySelector('#messages-box b')`), null);

    for (const [button, text] of [['toggle-classic', '已切换至鸣笺经典丰富版'], ['toggle-minimalist', '已切换至 Brisle 现代简约版']]) {
      count = (await notices()).length;
      await win.execute(`document.getElementById(arguments[0]).click()`, [button]);
      assert.deepEqual(await noticeAfter(count), { type: 'info', text });
      await win.waitFor(`const box = document.getElementById('messages-box');
        return box !== null && box.textContent.includes(arguments[0])`, { args: [message] });
    }

    count = (await notices()).length;
    await win.execute(`document.getElementById('chat-logout-btn').click()`);
    assert.deepEqual(await noticeAfter(count), { type: 'info', text: '已锁定会话并返回登录页' });
    await win.waitFor(`return document.getElementById('chat-login-form') !== null && document.getElementById('chat-input') === null`);

    count = (await notices()).length;
    await signIn('not the passphrase');
    const refusal = '口令不正确，会话仍保持锁定。';
    await win.waitFor(`return document.getElementById('loginError')?.textContent === arguments[0]
      || window.__notices.slice(arguments[1]).some((notice) => notice.text === arguments[0])`,
    { args: [refusal, count], timeout: 60000 });
    assert.equal(await win.execute(`return document.getElementById('chat-input')`), null);
    await assertNoTokenStored();
    await assertNoUnprovokedErrors();
  });

  test('8. language and theme switches keep mode, nodes, tokens and tab; a restart keeps language, theme and mode, and no token', async () => {
    const settingsLabel = `return document.querySelector('.nav-item[data-tab="settings"] .nav-label').textContent`;
    const chineseLabel = await win.execute(settingsLabel);
    await loadToolTab('devtools');
    const look = () => win.execute(`return { hash: location.hash, theme: document.documentElement.dataset.theme,
      label: document.querySelector('.nav-item[data-tab="settings"] .nav-label').textContent }`);
    const first = await look();

    await win.execute(`document.getElementById('quick-lang-btn').click()`);
    await win.waitFor(`return document.querySelector('.nav-item[data-tab="settings"] .nav-label').textContent !== arguments[0]
      && document.getElementById('load-real-tools') !== null`, { args: [chineseLabel] });
    await win.execute(`document.getElementById('quick-theme-btn').click()`);
    await win.waitFor(`return document.documentElement.dataset.theme !== arguments[0]
      && document.getElementById('load-real-tools') !== null`, { args: [first.theme] });
    const switched = await look();
    assert.equal(switched.hash, '#devtools', 'the current tab stays');
    assert.notEqual(switched.label, chineseLabel);

    // The token is still in memory: the tools load without typing it again.
    await step(watchOutput);
    const loaded = await step(loadTools, {});
    assert.match(loaded.count, /^已鉴权：/, loaded.output);

    const settingsFacts = async () => {
      await openTab('settings', `document.getElementById('setting-mode-select') !== null`);
      return win.execute(`return { mode: document.getElementById('setting-mode-select').value,
        nodes: [...document.querySelectorAll('.remote-node-url')].map((url) => url.textContent) }`);
    };
    const facts = await settingsFacts();
    assert.equal(facts.mode, 'local');
    assert.ok(facts.nodes.includes(remoteUrl), JSON.stringify(facts.nodes));
    await assertNoTokenStored();
    await assertNoUnprovokedErrors();

    // The mode the restart must keep is not the one a fresh start chooses.
    const chooseMode = async (mode) => {
      const count = (await notices()).length;
      await win.execute(`const select = document.getElementById('setting-mode-select');
        select.value = arguments[0];
        select.dispatchEvent(new Event('change'));`, [mode]);
      assert.equal((await noticeAfter(count)).text, `Runtime mode switched to ${mode.toUpperCase()}`);
    };
    await chooseMode('remote');

    await win.close();
    win = null;
    await openWindow();
    await win.waitFor(`return document.getElementById('content-container').children.length > 0`);
    const restarted = await look();
    assert.deepEqual({ theme: restarted.theme, label: restarted.label }, { theme: switched.theme, label: switched.label });
    assert.deepEqual(await settingsFacts(), { ...facts, mode: 'remote' });
    await chooseMode('local');
    await win.waitFor(`return document.querySelectorAll('.nav-item.nav-locked').length === 0`);

    // Every token is gone: the tools do not load without typing one.
    const refused = await loadToolTab('devtools');
    assert.match(refused.output, /^操作失败：/, refused.output);
    assert.equal(refused.count, '');
    await assertNoTokenStored();
    await assertNoUnprovokedErrors();
  });
});
