// The tool panel of the seven tool tabs in Chromium, against the fake gateway:
// its markup, loading and filtering the tools, the confirmation box, running a
// tool, the token field, and gateway text shown as text.
import assert from 'node:assert/strict';
import { readFile } from 'node:fs/promises';
import path from 'node:path';
import { test } from 'node:test';
import { REPO_DIR, useCoreFixture } from '../support/browser.mjs';
import { clickAndSettle, drawToolTab, loadTools, openToolPanel } from '../support/transfer-page.mjs';

const TOKENS = ['test-token', 'typed-token', 'remote-admin'];
const MARKUP = '<img src=x onerror="window.pwned=1"><b>bold</b>';
const env = useCoreFixture({ tokens: TOKENS, gateway: true });

const tool = (name, destructiveHint, extra = {}) => ({
  name,
  description: `${name} tool`,
  inputSchema: { type: 'object', properties: { id: { type: 'string' } } },
  annotations: { destructiveHint },
  ...extra,
});
const answer = (value) => ({ json: { content: [{ type: 'text', text: JSON.stringify(value) }] } });

/** Tool calls received, without the big or random fields. */
function calls() {
  return env.gateway.toolCalls().map(({ name, arguments: args, confirm }) => ({ name, arguments: args, confirm }));
}

/** The panel's markup, one line per element: tag, id, classes, chosen attributes and own text. */
function describePanel(page) {
  return page.evaluate(() => {
    const attributes = ['type', 'href', 'target', 'rel', 'autocomplete', 'placeholder', 'rows', 'role', 'value'];
    const card = document.querySelector('#content-container > .card');
    return [card, ...card.querySelectorAll('*')].map((element) => {
      let line = element.tagName.toLowerCase();
      if (element.id) line += `#${element.id}`;
      for (const name of element.classList) line += `.${name}`;
      for (const name of attributes) if (element.hasAttribute(name)) line += `[${name}=${element.getAttribute(name)}]`;
      const text = [...element.childNodes].filter((node) => node.nodeType === 3).map((node) => node.data).join('');
      if (text.trim() !== '') line += ` "${text}"`;
      return line;
    });
  });
}

test('the panel draws its elements in order, with the file operations only on files and apps, and sends nothing', async () => {
  const origins = JSON.parse(await readFile(path.join(REPO_DIR, 'config', 'hosted-origins.json'), 'utf8'));
  const head = (title) => [
    'div.card.tool-panel',
    `a[href=${new URL('/downloads/', origins.webApp).href}][target=_blank][rel=noopener noreferrer] "各平台软件下载 / Downloads"`,
    `h2 "${title}"`,
    'p "操作使用已鉴权的真实后端。工具结果仅代表其声明的阶段；验签、暂存、安装、激活分别显示。"',
    'label "Node administrator token（只保存在当前页面内存）"',
    'input#operation-token.input-text[type=password][autocomplete=off]',
    'button#load-real-tools.btn.btn-primary[type=button] "连接并刷新工具"',
    'p#tool-count',
    'select#real-tool.input-text',
    'div#tool-glance.tool-glance',
    'pre#real-schema',
    'div#schema-form.schema-form',
    'label "参数 JSON"',
    'textarea#real-arguments.input-textarea[rows=7] "{}"',
    'label " 我确认执行所选写操作"',
    'input#real-confirm[type=checkbox]',
    'button#run-real-tool.btn.btn-primary[type=button] "执行"',
    'button#cancel-real-operation.btn.btn-secondary[type=button] "取消当前操作"',
    'div#result-view.result-view',
    'details#call-history.call-history',
    'summary "本页调用记录"',
    'button#clear-call-history.btn.btn-secondary[type=button] "清除记录"',
    'ol#call-history-list.call-history-list',
  ];
  const fileOperations = [
    'hr',
    'div#file-drop.file-drop',
    'input#real-file[type=file]',
    'span "或将文件拖放到此处"',
    'select#file-app',
    'option[value=cofrex] "cofrex"',
    'option[value=pakro] "pakro"',
    'option[value=nrs] "nrs"',
    'button#upload-real-file.btn.btn-secondary[type=button] "分块上传实际内容"',
    'p "上传只保存加密对象；上传不代表安装。"',
    'div#transfer-progress.transfer-progress',
    'input#download-object.input-text[type=text][placeholder=对象 manifest_digest]',
    'button#download-real-file.btn.btn-secondary[type=button] "验证并下载实际内容"',
    'hr',
    'input#native-name.input-text[type=text][placeholder=原生包 ID（须匹配签名）]',
    'input#native-version.input-text[type=text][placeholder=原生包版本（须匹配签名）]',
    'button#stage-native-package.btn.btn-secondary[type=button] "生成 v2 引用包并验证原生签名暂存"',
  ];
  const tail = ['pre#real-result[role=status]'];
  const cases = [
    // [tab, title, file operations]
    ['home', '节点实时总览', false],
    ['forum', '真实社区论坛', false],
    ['files', 'Cofrex 分块对象存储', true],
    ['apps', 'Pakro 与原生应用管理', true],
    ['network', 'Kavren8 / HXP 实时网络能力', false],
    ['identity', '身份、所有权与白名单审批', false],
    ['devtools', '原生开发工具与 MCP 目录', false],
  ];
  const page = await openToolPanel(env, 'home');
  for (const [tab, title, files] of cases) {
    await page.evaluate(drawToolTab, tab);
    assert.deepEqual(await describePanel(page), [...head(title), ...(files ? fileOperations : []), ...tail], tab);
    const state = await page.evaluate(() => ({
      arguments: document.getElementById('real-arguments').value,
      store: document.getElementById('file-app')?.value,
      wraps: ['real-schema', 'real-result'].map((id) => getComputedStyle(document.getElementById(id)).whiteSpace),
    }));
    assert.deepEqual(state, { arguments: '{}', store: files ? 'cofrex' : undefined, wraps: ['pre-wrap', 'pre-wrap'] }, tab);
  }
  assert.deepEqual(env.gateway.requests, [], 'drawing the panel sends nothing');
});

test('running before any load fails with its message and sends nothing', async () => {
  const page = await openToolPanel(env, 'home');
  const run = await page.evaluate(clickAndSettle, 'run-real-tool');
  assert.equal(run.output, '操作失败：请先连接并选择工具');
  assert.deepEqual(env.gateway.requests, []);
});

test('a load that keeps no tool shows 0 for the tab, an empty list and schema, and running still fails', async () => {
  env.gateway.script({ tools: [tool('nrs_put', true), tool('cofrex_get', false)], count: 40 });
  const page = await openToolPanel(env, 'forum');
  const load = await page.evaluate(loadTools);
  assert.equal(load.count, '已鉴权：40 个工具，本页 0 个');
  const view = await page.evaluate(() => ({
    options: document.getElementById('real-tool').options.length,
    schema: document.getElementById('real-schema').textContent,
  }));
  assert.deepEqual(view, { options: 0, schema: '' });
  const run = await page.evaluate(clickAndSettle, 'run-real-tool');
  assert.equal(run.output, '操作失败：请先连接并选择工具');
  assert.deepEqual(calls(), []);
});

test('each tab lists the tools whose names pass its filter, in listing order; a name passing two filters is on both', async () => {
  const names = [
    'node_status', 'components_list', 'mesh_stats', 'forum_post', 'cbb_read', 'wiki_page', 'cofrex_put', 'nrs_get',
    'pakro_list', 'os_package_info', 'kavren8_peers', 'hxp_route', 'registration_open', 'identity_show', 'zkn_prove',
    'zkc_check', 'recovery_start', 'ostrel_block', 'vex_run', 'kqm_query', 'rq12_eval', 'tavix_version',
    'pakro_status', // home (contains "status") and apps (begins with "pakro_")
    'tavix_forum_index', // devtools and forum
    'Node_Status', 'xcofrex_put', 'package', 'unrelated', // no tab: case, prefix in the middle, word without "_"
  ];
  env.gateway.script({ tools: names.map((name) => tool(name, false)) });
  const expected = {
    home: ['node_status', 'components_list', 'mesh_stats', 'pakro_status'],
    forum: ['forum_post', 'cbb_read', 'wiki_page', 'tavix_forum_index'],
    files: ['cofrex_put', 'nrs_get'],
    apps: ['pakro_list', 'os_package_info', 'pakro_status'],
    network: ['kavren8_peers', 'hxp_route'],
    identity: ['registration_open', 'identity_show', 'zkn_prove', 'zkc_check', 'recovery_start'],
    devtools: ['ostrel_block', 'vex_run', 'kqm_query', 'rq12_eval', 'tavix_version', 'tavix_forum_index'],
  };
  const page = await openToolPanel(env, 'home');
  for (const [tab, shown] of Object.entries(expected)) {
    await page.evaluate(drawToolTab, tab);
    const load = await page.evaluate(loadTools);
    assert.equal(load.count, `已鉴权：${names.length} 个工具，本页 ${shown.length} 个`, tab);
    const options = await page.evaluate(() =>
      [...document.getElementById('real-tool').options].map((option) => [option.value, option.textContent]),
    );
    assert.deepEqual(options, shown.map((name) => [name, name]), tab);
  }
});

test('a destructive tool runs only with the box ticked; any other tool runs either way with confirm equal to the box', async () => {
  env.gateway.script({
    tools: [tool('nrs_wipe', true), tool('nrs_peek', false), tool('nrs_count', false, { annotations: {} })],
    calls: { nrs_wipe: answer({ wiped: 1 }), nrs_peek: answer({ seen: 2 }), nrs_count: answer(3) },
  });
  const page = await openToolPanel(env, 'files');
  await page.evaluate(loadTools);
  const cases = [
    // [tool, box ticked, expected output record's result or failure]
    ['nrs_wipe', false, '操作失败：写操作需要明确确认'],
    ['nrs_wipe', true, { wiped: 1 }],
    ['nrs_peek', false, { seen: 2 }],
    ['nrs_peek', true, { seen: 2 }],
    ['nrs_count', false, 3], // annotations without destructiveHint: not destructive
  ];
  for (const [name, ticked, expected] of cases) {
    const before = calls().length;
    await page.selectOption('#real-tool', name);
    await page.setChecked('#real-confirm', ticked);
    await page.fill('#real-arguments', '{"id": "x-1"}');
    const run = await page.evaluate(clickAndSettle, 'run-real-tool');
    const label = `${name} ticked=${ticked}`;
    if (typeof expected === 'string') {
      assert.equal(run.output, expected, label);
      assert.equal(calls().length, before, `${label}: nothing sent`);
      continue;
    }
    const shown = JSON.parse(run.output);
    assert.deepEqual(Object.keys(shown), ['elapsed_ms', 'result'], label);
    assert.ok(Number.isInteger(shown.elapsed_ms) && shown.elapsed_ms >= 0, label);
    assert.deepEqual(shown.result, expected, label);
    assert.equal(run.output, JSON.stringify(shown, null, 2), `${label}: indented by two spaces`);
    assert.deepEqual(calls().slice(before), [{ name, arguments: { id: 'x-1' }, confirm: ticked }], label);
  }
  // Each panel run has a fresh idempotency key.
  const keys = env.gateway.toolCalls().map((call) => call.idempotency_key);
  assert.equal(new Set(keys).size, keys.length);
  for (const key of keys) assert.match(key, /^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$/);
});

test('a failure is announced at once, a result in its turn', async () => {
  env.gateway.script({
    tools: [tool('nrs_peek', false), tool('nrs_fail', false)],
    calls: { nrs_peek: answer({ seen: 2 }), nrs_fail: { json: { content: [{ type: 'text', text: 'no such object' }], isError: true } } },
  });
  const page = await openToolPanel(env, 'files');
  const urgency = () => page.evaluate(() => document.getElementById('real-result').getAttribute('aria-live'));
  await page.evaluate(clickAndSettle, 'run-real-tool');
  // Regression: the failure text waited behind whatever the screen reader was reading.
  assert.equal(await urgency(), 'assertive', 'run before a load');
  await page.evaluate(loadTools);
  const cases = [
    // [tool, aria-live of the result]
    ['nrs_peek', 'polite'],
    ['nrs_fail', 'assertive'], // the tool's own error
    ['nrs_peek', 'polite'],
  ];
  for (const [name, expected] of cases) {
    await page.selectOption('#real-tool', name);
    await page.evaluate(clickAndSettle, 'run-real-tool');
    assert.equal(await urgency(), expected, name);
  }
});

test('changing the selection shows its schema and clears the box; repeated runs of one tool keep it ticked', async () => {
  const schema = { type: 'object', required: ['path'], properties: { path: { type: 'string' } } };
  env.gateway.script({
    tools: [tool('cofrex_erase', true, { inputSchema: schema }), tool('cofrex_list', false, { inputSchema: undefined })],
    calls: { cofrex_erase: answer({ erased: true }) },
  });
  const page = await openToolPanel(env, 'files');
  await page.evaluate(loadTools);
  const view = () =>
    page.evaluate(() => ({
      schema: document.getElementById('real-schema').textContent,
      ticked: document.getElementById('real-confirm').checked,
    }));
  assert.deepEqual(await view(), { schema: JSON.stringify(schema, null, 2), ticked: false });
  await page.check('#real-confirm');
  for (let run = 0; run < 2; run += 1) {
    await page.evaluate(clickAndSettle, 'run-real-tool');
    assert.equal((await view()).ticked, true, `after run ${run + 1}`);
  }
  assert.deepEqual(calls().map((call) => call.confirm), [true, true]);
  await page.selectOption('#real-tool', 'cofrex_list');
  assert.deepEqual(await view(), { schema: '', ticked: false }, 'a tool without a schema shows none');
  await page.check('#real-confirm');
  await page.selectOption('#real-tool', 'cofrex_erase');
  assert.deepEqual(await view(), { schema: JSON.stringify(schema, null, 2), ticked: false });
  // A new load applies the selection again, which clears the box too.
  await page.check('#real-confirm');
  await page.evaluate(loadTools);
  assert.equal((await view()).ticked, false);
});

test('a typed token is used for the load and later calls, kept in memory only, and the field is emptied', async () => {
  env.gateway.script({ tools: [tool('kavren8_peers', false)], calls: { kavren8_peers: answer({ peers: 4 }) } });
  env.gateway.script({ tokens: { valid: ['typed-token'] } });
  const page = await openToolPanel(env, 'network', { token: '' });

  // Without a token the remote mode refuses before sending anything.
  const refused = await page.evaluate(loadTools);
  assert.match(refused.output, /^操作失败：使用远程节点需要身份鉴权/);
  assert.equal(env.gateway.requests.length, 0);

  const load = await page.evaluate(loadTools, { token: 'typed-token' });
  assert.equal(load.count, '已鉴权：1 个工具，本页 1 个');
  const held = await page.evaluate(() => {
    const { State, nodeSecrets, getActiveRemoteNode } = window.core;
    const node = getActiveRemoteNode();
    return {
      field: document.getElementById('operation-token').value,
      state: State.authToken,
      node: node.authToken,
      secret: nodeSecrets.get(node.id),
    };
  });
  // The token belongs to the remote node the panel talks to; the local gateway's stays empty.
  assert.deepEqual(held, { field: '', state: '', node: 'typed-token', secret: 'typed-token' });

  // An empty field changes nothing on the next load; the token stays in force for runs.
  await page.evaluate(loadTools);
  const run = await page.evaluate(clickAndSettle, 'run-real-tool');
  assert.deepEqual(JSON.parse(run.output).result, { peers: 4 });
  const sent = env.gateway.requests.filter((r) => r.method !== 'OPTIONS');
  assert.equal(sent.length, 3);
  for (const request of sent) {
    assert.equal(request.headers['x-tavix-auth'], 'typed-token');
    assert.equal(request.headers.authorization, 'Bearer typed-token');
  }
  // The storage check after this test looks for the token in every stored entry.
});

test('a token typed in local mode is attached to the local gateway\'s requests as well', async () => {
  env.gateway.script({ tools: [tool('node_status', false)], tokens: { valid: ['typed-token'] } });
  const page = await openToolPanel(env, 'home', { token: '', storage: { tavix_mode: 'local' } });
  await page.evaluate((url) => Object.assign(window.core.State, { localGatewayUrl: url, localNodeStatus: 'online' }), env.gateway.url);
  const load = await page.evaluate(loadTools, { token: 'typed-token' });
  assert.equal(load.count, '已鉴权：1 个工具，本页 1 个');
  assert.equal(env.gateway.received('GET', '/api/gateway/tools')[0].headers['x-tavix-auth'], 'typed-token');
});

// Regression: in local mode the active remote node's token went to the local
// address, so whatever answered there received a remote administrator token;
// and a token typed in local mode became the remote node's and went there.
test('each gateway gets only its own token: no remote token on the local address, no local one on a remote node', async () => {
  env.gateway.script({ tools: [tool('node_status', false)], tokens: { valid: ['typed-token', 'remote-admin'] } });
  const page = await openToolPanel(env, 'home', { token: 'remote-admin', storage: { tavix_mode: 'local' } });
  await page.evaluate((url) => Object.assign(window.core.State, { localGatewayUrl: url, localNodeStatus: 'online' }), env.gateway.url);

  const bare = await page.evaluate(loadTools);
  assert.match(bare.output, /^操作失败：/);
  const [local] = env.gateway.received('GET', '/api/gateway/tools');
  assert.equal(local.headers.authorization, undefined);
  assert.equal(local.headers['x-tavix-auth'], undefined);

  // Typed in local mode: the local gateway's token, not the remote node's.
  await page.evaluate(loadTools, { token: 'typed-token' });
  assert.equal(env.gateway.received('GET', '/api/gateway/tools')[1].headers['x-tavix-auth'], 'typed-token');
  const held = await page.evaluate(() => {
    const { State, nodeSecrets, getActiveRemoteNode } = window.core;
    const node = getActiveRemoteNode();
    return { state: State.authToken, node: node.authToken, secret: nodeSecrets.get(node.id) };
  });
  assert.deepEqual(held, { state: 'typed-token', node: 'remote-admin', secret: 'remote-admin' });

  // In remote mode the node gets its own token, never the local one.
  await page.evaluate(() => {
    window.core.State.runtimeMode = 'remote';
  });
  await page.evaluate(loadTools);
  const [, , remote] = env.gateway.received('GET', '/api/gateway/tools');
  assert.equal(remote.headers['x-tavix-auth'], 'remote-admin');
  assert.equal(remote.headers.authorization, 'Bearer remote-admin');
});

test('what cannot run or load ends in a failure text and sends nothing further', async () => {
  env.gateway.script({ tools: [tool('pakro_list', false), { name: 'pakro_bare', inputSchema: {} }] });
  const page = await openToolPanel(env, 'apps');
  await page.evaluate(loadTools);

  await page.selectOption('#real-tool', 'pakro_bare');
  await page.check('#real-confirm');
  let run = await page.evaluate(clickAndSettle, 'run-real-tool');
  assert.equal(run.output, '操作失败：工具描述缺少 annotations，无法执行');

  await page.selectOption('#real-tool', 'pakro_list');
  await page.fill('#real-arguments', '{"id": ');
  run = await page.evaluate(clickAndSettle, 'run-real-tool');
  assert.match(run.output, /^操作失败：.*JSON/);
  assert.deepEqual(calls(), []);

  // A listing without `tools` fails and leaves the earlier list, options and count.
  const options = () => page.evaluate(() => [...document.getElementById('real-tool').options].map((o) => o.value));
  const countBefore = await page.locator('#tool-count').textContent();
  env.gateway.script({ toolsReply: { json: { count: 9 } } });
  const load = await page.evaluate(loadTools);
  assert.equal(load.output, '操作失败：工具列表缺少 tools');
  assert.equal(await page.locator('#tool-count').textContent(), countBefore);
  assert.deepEqual(await options(), ['pakro_list', 'pakro_bare']);

  // So does a refused load, with the gateway's own text.
  env.gateway.script({ toolsReply: { status: 503, json: { error: 'Gateway draining' } } });
  assert.equal((await page.evaluate(loadTools)).output, '操作失败：Gateway draining');
  assert.deepEqual(await options(), ['pakro_list', 'pakro_bare']);
});

test('gateway text with markup is shown literally everywhere the panel writes it', async () => {
  const name = `nrs_${MARKUP}`;
  env.gateway.script({
    tools: [tool(name, false, { inputSchema: { description: MARKUP } }), tool('nrs_fail', false)],
    calls: {
      [name]: answer({ note: MARKUP }),
      nrs_fail: { json: { content: [{ type: 'text', text: MARKUP }], isError: true } },
    },
  });
  const page = await openToolPanel(env, 'files');
  await page.evaluate(loadTools);
  const run = await page.evaluate(clickAndSettle, 'run-real-tool');
  assert.deepEqual(JSON.parse(run.output).result, { note: MARKUP });
  await page.selectOption('#real-tool', 'nrs_fail');
  const failed = await page.evaluate(clickAndSettle, 'run-real-tool');
  assert.equal(failed.output, `操作失败：${MARKUP}`);
  await page.selectOption('#real-tool', name);
  const view = await page.evaluate(() => ({
    option: document.getElementById('real-tool').options[0].textContent,
    schema: document.getElementById('real-schema').textContent,
    injected: document.querySelectorAll('#content-container img, #content-container b').length,
    pwned: window.pwned === 1,
  }));
  assert.deepEqual(view, {
    option: name,
    schema: JSON.stringify({ description: MARKUP }, null, 2),
    injected: 0,
    pwned: false,
  });
  assert.equal(calls()[0].name, name);
});

test('a load or a run that ends after the tab was left draws nothing', async () => {
  let releaseLoad;
  let releaseRun;
  env.gateway.script({
    tools: [tool('hxp_route', false)],
    calls: { hxp_route: { ...answer({ routed: true }), bodyAfter: new Promise((resolve) => (releaseRun = resolve)) } },
  });
  const page = await openToolPanel(env, 'network');
  await page.evaluate(loadTools);

  // The run: held at the gateway, the tab left, then answered.
  const ran = page.evaluate(clickAndSettle, 'run-real-tool');
  await waitFor(() => calls().length === 1);
  await page.evaluate(() => window.__panel.abort());
  releaseRun();
  assert.equal((await ran).output, '', 'the late result is not drawn');

  // The load: its answer held, the tab left, then answered with another list.
  env.gateway.script({
    toolsReply: { json: { tools: [tool('hxp_other', false)], count: 1 }, bodyAfter: new Promise((resolve) => (releaseLoad = resolve)) },
  });
  const loaded = page.evaluate(() => {
    window.__answered = new Promise((resolve) => {
      const original = Response.prototype.json;
      Response.prototype.json = function json() {
        const value = original.call(this);
        value.then(() => setTimeout(resolve, 0));
        return value;
      };
    });
    document.getElementById('load-real-tools').click();
  });
  await loaded;
  await waitFor(() => env.gateway.received('GET', '/api/gateway/tools').length === 2);
  releaseLoad();
  await page.evaluate(() => window.__answered);
  const view = await page.evaluate(() => ({
    options: [...document.getElementById('real-tool').options].map((option) => option.value),
    count: document.getElementById('tool-count').textContent,
    output: document.getElementById('real-result').textContent,
  }));
  assert.deepEqual(view, { options: ['hxp_route'], count: '已鉴权：1 个工具，本页 1 个', output: '' });
});

// Regression: a panel drawn again by the shell (language, theme) while a load
// or a run was under way never showed its result: the new drawing stayed empty.
test('a load or a run that ends after the panel was drawn again shows its result in the drawing on screen', async () => {
  let releaseRun;
  let releaseLoad;
  env.gateway.script({
    tools: [tool('hxp_route', false)],
    calls: { hxp_route: { ...answer({ routed: true }), bodyAfter: new Promise((resolve) => (releaseRun = resolve)) } },
  });
  const page = await openToolPanel(env, 'network');
  await page.evaluate(loadTools);

  // The run: held at the gateway, the panel drawn again, then answered.
  await page.evaluate(() => document.getElementById('run-real-tool').click());
  await waitFor(() => calls().length === 1);
  await page.evaluate(drawToolTab, 'network');
  releaseRun();
  await page.waitForFunction(() => document.getElementById('real-result').textContent !== '');
  assert.deepEqual(JSON.parse(await page.textContent('#real-result')).result, { routed: true });

  // The load: held, the panel drawn again, then answered.
  env.gateway.script({
    toolsReply: { json: { tools: [tool('hxp_other', false)], count: 5 }, bodyAfter: new Promise((resolve) => (releaseLoad = resolve)) },
  });
  await page.evaluate(() => document.getElementById('load-real-tools').click());
  await waitFor(() => env.gateway.received('GET', '/api/gateway/tools').length === 2);
  await page.evaluate(drawToolTab, 'network');
  releaseLoad();
  await page.waitForFunction(() => document.getElementById('tool-count').textContent !== '');
  const view = await page.evaluate(() => ({
    options: [...document.getElementById('real-tool').options].map((option) => option.value),
    count: document.getElementById('tool-count').textContent,
  }));
  assert.deepEqual(view, { options: ['hxp_other'], count: '已鉴权：5 个工具，本页 1 个' });
  // The listing arrived in this drawing, so it runs from here.
  env.gateway.script({ calls: { hxp_other: answer({ other: true }) } });
  const run = await page.evaluate(clickAndSettle, 'run-real-tool');
  assert.deepEqual(JSON.parse(run.output).result, { other: true });
});

/** Waits for a condition on the Node side (a request reaching the gateway). */
async function waitFor(condition) {
  while (!condition()) await new Promise((resolve) => setTimeout(resolve, 10));
}
