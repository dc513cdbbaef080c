// The interface end to end in the real host window against the development node on the
// local gateway's address, walking what a user does, flow after flow, in one window
// where the flows do not disturb each other. Every page the window shows has a hook
// that records console errors and uncaught errors; none may appear that a flow did not
// provoke, and local storage never holds a token.
import assert from 'node:assert/strict';
import { execFile, spawn } from 'node:child_process';
import { randomBytes } from 'node:crypto';
import { access, chmod, cp, mkdir, readFile, writeFile } from 'node:fs/promises';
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
 * `window.__e2eErrors`, and every notice shown in `window.__notices`.
 */
function installPageHooks() {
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
    if (!token) return;
    const entries = await win.execute('return Object.entries(localStorage)');
    for (const [key, value] of entries) assert.ok(!value.includes(token), `local storage "${key}" holds the token`);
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
  });

  after(async () => {
    await win?.close();
    await releasePort?.();
    await devnode?.stop();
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
    assert.ok(progress.length >= 3, `one progress step per chunk: ${JSON.stringify(progress)}`);

    await win.execute(`document.getElementById('download-object').value = arguments[0]`, [receipt.manifest_digest]);
    const download = await step(clickAndSettle, 'download-real-file');
    assert.equal(JSON.parse(download.output).download_verified, true, download.output);
    await waitForFileContent(path.join(userDirs.downloadDir, 'verified-object.bin'), bytes);
    await assertNoTokenStored();
    await assertNoUnprovokedErrors();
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
});
