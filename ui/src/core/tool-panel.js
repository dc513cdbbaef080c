// The tool panel that seven tabs share: it lists the gateway tools whose names
// fit the tab, shows a tool's input schema, runs it with typed JSON arguments
// (a destructive tool only with the box ticked), and on the files and apps
// tabs moves objects and stages native packages. Its texts are fixed Chinese.
// Everything the gateway says is written as text.
import { apiRequest, callTool } from './api.js';
import { html } from './html.js';
import { HOSTED_ORIGINS, nodeSecrets } from './nodes.js';
import { getActiveRemoteNode } from './selection.js';
import { stageNativePackage } from './staging.js';
import { State } from './state.js';
import { downloadObject, offerDownload, uploadObject } from './transfer.js';

export const STORES = Object.freeze(['cofrex', 'pakro', 'nrs']);

export const PANEL_MESSAGES = Object.freeze({
  failure: '操作失败：',
  noTool: '请先连接并选择工具',
  unconfirmed: '写操作需要明确确认',
  noAnnotations: '工具描述缺少 annotations，无法执行',
  noToolList: '工具列表缺少 tools',
  uploadUnconfirmed: '上传写操作需要明确确认',
  noFile: '请选择文件',
});

/**
 * A test on tool names: true when the name begins with one of `prefixes` or
 * contains one of `words` (case-sensitive).
 * @param {{prefixes?: string[], words?: string[]}} patterns
 * @returns {(name: string) => boolean}
 */
export function toolNameFilter({ prefixes = [], words = [] }) {
  return (name) => prefixes.some((prefix) => name.startsWith(prefix)) || words.some((word) => name.includes(word));
}

/** The downloads page of the hosted web app. */
export function downloadsUrl(webApp = HOSTED_ORIGINS.webApp) {
  return new URL('/downloads/', webApp).href;
}

/** "已鉴权：<count> 个工具，本页 <n> 个" */
export function toolCountText(count, kept) {
  return `已鉴权：${count} 个工具，本页 ${kept} 个`;
}

/** "上传 <done>/<total> 字节" */
export function uploadProgressText(done, total) {
  return `上传 ${done}/${total} 字节`;
}

const pretty = (value) => JSON.stringify(value, null, 2);

function fileOperationsMarkup() {
  return html`
    <hr>
    <input type="file" id="real-file">
    <select id="file-app">${STORES.map((store) => html`<option value="${store}">${store}</option>`)}</select>
    <button type="button" id="upload-real-file" class="btn btn-secondary">分块上传实际内容</button>
    <p>上传只保存加密对象；上传不代表安装。</p>
    <input type="text" id="download-object" class="input-text" placeholder="对象 manifest_digest">
    <button type="button" id="download-real-file" class="btn btn-secondary">验证并下载实际内容</button>
    <hr>
    <input type="text" id="native-name" class="input-text" placeholder="原生包 ID（须匹配签名）">
    <input type="text" id="native-version" class="input-text" placeholder="原生包版本（须匹配签名）">
    <button type="button" id="stage-native-package" class="btn btn-secondary">生成 v2 引用包并验证原生签名暂存</button>`;
}

function panelMarkup(title, fileOperations) {
  return html`<div class="card">
    <a href="${downloadsUrl()}" target="_blank" rel="noopener noreferrer">各平台软件下载 / Downloads</a>
    <h2>${title}</h2>
    <p>操作使用已鉴权的真实后端。工具结果仅代表其声明的阶段；验签、暂存、安装、激活分别显示。</p>
    <label>Node administrator token（只保存在当前页面内存）<input type="password" id="operation-token" class="input-text" autocomplete="off"></label>
    <button type="button" id="load-real-tools" class="btn btn-primary">连接并刷新工具</button>
    <p id="tool-count"></p>
    <select id="real-tool" class="input-text"></select>
    <pre id="real-schema" style="white-space: pre-wrap"></pre>
    <label>参数 JSON<textarea id="real-arguments" class="input-textarea" rows="7">{}</textarea></label>
    <label><input type="checkbox" id="real-confirm"> 我确认执行所选写操作</label>
    <button type="button" id="run-real-tool" class="btn btn-primary">执行</button>
    ${fileOperations ? fileOperationsMarkup() : ''}
    <pre id="real-result" role="status" style="white-space: pre-wrap; overflow-wrap: anywhere; word-break: break-all"></pre>
  </div>`;
}

/**
 * One tool of a listing, as the panel reads it.
 * @typedef {{name: string, inputSchema?: unknown, annotations?: {destructiveHint?: boolean}}} ListedTool
 */

/**
 * A panel's drawing, as its operations reach it: its signal, its output area
 * and its tool list.
 * @typedef {object} PanelDrawing
 * @property {AbortSignal|undefined} signal
 * @property {(text: string) => void} show
 * @property {(tools: ListedTool[], count: unknown) => void} showListing
 */

/**
 * The latest drawing of each panel, by title: where an operation that ends
 * after the shell drew the panel afresh (language, theme) shows its result.
 * @type {Map<string, PanelDrawing>}
 */
const latestDrawings = new Map();

/**
 * Fills `container` with the tool panel and binds its buttons. Touches no
 * network until the user asks. An operation shows its result in this drawing
 * while it is shown; once the shell has drawn the panel afresh, in the panel's
 * drawing on screen; once the tab was left (`signal` aborted, and no newer
 * drawing shown), nowhere.
 * @param {HTMLElement} container
 * @param {string} title the heading
 * @param {(name: string) => boolean} filter which tool names the tab shows
 * @param {boolean} [fileOperations] the object transfer and staging controls
 * @param {{signal?: AbortSignal}} [context]
 */
export function renderToolPanel(container, title, filter, fileOperations = false, { signal } = {}) {
  container.innerHTML = String(panelMarkup(title, fileOperations));
  const element = (id) => /** @type {HTMLElement} */ (container.querySelector(`#${id}`));
  // The panel's fields: text fields, the file chooser, the check box and the selection lists.
  const field = (id) => /** @type {HTMLInputElement} */ (element(id));
  const list = (id) => /** @type {HTMLSelectElement} */ (element(id));
  const result = element('real-result');
  const toolList = list('real-tool');
  const schema = element('real-schema');
  const confirmBox = field('real-confirm');
  /** @type {ListedTool[]} */
  let kept = [];

  const showSelection = () => {
    const tool = kept.find((entry) => entry.name === toolList.value);
    schema.textContent = tool ? pretty(tool.inputSchema) ?? '' : '';
    confirmBox.checked = false;
  };
  toolList.addEventListener('change', showSelection);

  /** @type {PanelDrawing} */
  const drawing = {
    signal,
    show: (text) => {
      result.textContent = text;
    },
    showListing: (tools, count) => {
      const options = tools.map((tool) => {
        const option = document.createElement('option');
        option.value = tool.name;
        option.textContent = tool.name;
        return option;
      });
      kept = tools;
      toolList.replaceChildren(...options);
      element('tool-count').textContent = toolCountText(count, tools.length);
      showSelection();
    },
  };
  latestDrawings.set(title, drawing);
  /** @returns {PanelDrawing|null} where a result goes now */
  const target = () => {
    if (!signal?.aborted) return drawing;
    const latest = latestDrawings.get(title);
    return latest && !latest.signal?.aborted ? latest : null;
  };

  const show = (text) => target()?.show(text);
  const showFailure = (error) => show(`${PANEL_MESSAGES.failure}${error?.message ?? error}`);

  /** Runs a button's operation with the button disabled until it has ended. */
  const bindOperation = (id, operation) => {
    const button = /** @type {HTMLButtonElement} */ (element(id));
    button.addEventListener('click', async () => {
      button.disabled = true;
      try {
        await operation();
      } catch (error) {
        showFailure(error);
      } finally {
        button.disabled = false;
      }
    });
  };

  element('load-real-tools').addEventListener('click', async () => {
    adoptTypedToken(field('operation-token'));
    try {
      const listing = /** @type {{tools?: unknown, count?: unknown} | null} */ (await apiRequest('/api/gateway/tools'));
      const shown = target();
      if (!shown) return;
      const listed = listing?.tools;
      if (!Array.isArray(listed)) throw new Error(PANEL_MESSAGES.noToolList);
      const tools = listed.filter((tool) => typeof tool?.name === 'string' && filter(tool.name));
      shown.showListing(tools, listing.count ?? listed.length);
    } catch (error) {
      showFailure(error);
    }
  });

  bindOperation('run-real-tool', async () => {
    const tool = kept.find((entry) => entry.name === toolList.value);
    if (!tool) throw new Error(PANEL_MESSAGES.noTool);
    const confirmed = confirmBox.checked;
    if (tool.annotations === null || typeof tool.annotations !== 'object') throw new Error(PANEL_MESSAGES.noAnnotations);
    if (tool.annotations.destructiveHint === true && !confirmed) throw new Error(PANEL_MESSAGES.unconfirmed);
    const started = performance.now();
    const args = JSON.parse(/** @type {HTMLTextAreaElement} */ (element('real-arguments')).value);
    const value = await callTool(tool.name, args, { confirm: confirmed });
    show(pretty({ elapsed_ms: Math.round(performance.now() - started), result: value }));
  });

  if (!fileOperations) return;
  const chosenFile = () => field('real-file').files?.[0];
  const progress = (done, total) => show(uploadProgressText(done, total));

  bindOperation('upload-real-file', async () => {
    if (!confirmBox.checked) throw new Error(PANEL_MESSAGES.uploadUnconfirmed);
    const file = chosenFile();
    if (!file) throw new Error(PANEL_MESSAGES.noFile);
    const receipt = await uploadObject(file, list('file-app').value, progress);
    show(pretty({ file: file.name, receipt, installed: false }));
  });

  bindOperation('download-real-file', async () => {
    const { bytes, digest } = await downloadObject(list('file-app').value, field('download-object').value.trim());
    offerDownload(bytes);
    show(pretty({ download_verified: true, bytes: bytes.length, digest }));
  });

  bindOperation('stage-native-package', async () => {
    const staged = await stageNativePackage(
      {
        confirmed: confirmBox.checked,
        file: chosenFile(),
        name: field('native-name').value,
        version: field('native-version').value,
      },
      { progress, built: (pkg) => show(pretty({ package: pkg, staging: true })) },
    );
    show(pretty(staged));
  });
}

/**
 * A token typed into the panel belongs to the gateway the panel's requests go
 * to now: the local gateway's (`State.authToken`) in local mode, else the
 * active remote node's (the live node and its entry in `nodeSecrets`). It is
 * never stored, and the field is emptied.
 * @param {HTMLInputElement} field
 */
function adoptTypedToken(field) {
  const token = field.value;
  if (token === '') return;
  field.value = '';
  if (State.runtimeMode === 'local') {
    State.authToken = token;
    return;
  }
  const node = getActiveRemoteNode();
  node.authToken = token;
  nodeSecrets.set(node.id, token);
}
