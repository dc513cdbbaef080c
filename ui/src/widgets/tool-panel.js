// The tool panel that seven tabs share: it lists the gateway tools whose names
// fit the tab, shows a tool's input schema, runs it with typed JSON arguments
// (a destructive tool only with the box ticked), and on the files and apps
// tabs moves objects and stages native packages. Its texts are fixed Chinese.
// Everything the gateway says is written as text.
import { apiRequest, callTool } from '../core/api.js';
import { errorText } from '../core/errors.js';
import { html } from '../core/html.js';
import { t } from '../core/i18n.js';
import { HOSTED_ORIGINS, nodeSecrets } from '../core/nodes.js';
import { getActiveRemoteNode } from '../core/selection.js';
import { stageNativePackage } from '../core/staging.js';
import { State } from '../core/state.js';
import { downloadObject, offerDownload, uploadObject } from '../core/transfer.js';
import { whileBusy } from './busy-button.js';

export const STORES = Object.freeze(['cofrex', 'pakro', 'nrs']);

/**
 * A tab's tool panel: its heading's text key, which tool names it lists and
 * whether it moves files.
 * @typedef {{titleKey: string, filter: (name: string) => boolean, fileOperations: boolean}} ToolPanel
 */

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

const pretty = (value) => JSON.stringify(value, null, 2);

/** Fails an operation with one of the panel's own messages. */
function refuse(key) {
  return new Error(t(key));
}

function fileOperationsMarkup() {
  return html`
    <hr>
    <input type="file" id="real-file" aria-label="${t('panel.file')}">
    <select id="file-app" aria-label="${t('panel.store')}">${STORES.map((store) => html`<option value="${store}">${store}</option>`)}</select>
    <button type="button" id="upload-real-file" class="btn btn-secondary">${t('panel.upload')}</button>
    <p>${t('panel.upload_note')}</p>
    <input type="text" id="download-object" class="input-text" placeholder="${t('panel.download_object')}">
    <button type="button" id="download-real-file" class="btn btn-secondary">${t('panel.download')}</button>
    <hr>
    <input type="text" id="native-name" class="input-text" placeholder="${t('panel.native_name')}">
    <input type="text" id="native-version" class="input-text" placeholder="${t('panel.native_version')}">
    <button type="button" id="stage-native-package" class="btn btn-secondary">${t('panel.stage')}</button>`;
}

/** @param {ToolPanel} panel */
function panelMarkup(panel) {
  return html`<div class="card">
    <a href="${downloadsUrl()}" target="_blank" rel="noopener noreferrer">${t('panel.downloads')}</a>
    <h2>${t(panel.titleKey)}</h2>
    <p>${t('panel.intro')}</p>
    <label>${t('panel.token')}<input type="password" id="operation-token" class="input-text" autocomplete="off"></label>
    <button type="button" id="load-real-tools" class="btn btn-primary">${t('panel.load')}</button>
    <p id="tool-count"></p>
    <select id="real-tool" class="input-text" aria-label="${t('panel.tool')}"></select>
    <pre id="real-schema" style="white-space: pre-wrap"></pre>
    <label>${t('panel.arguments')}<textarea id="real-arguments" class="input-textarea" rows="7">{}</textarea></label>
    <label><input type="checkbox" id="real-confirm"> ${t('panel.confirm')}</label>
    <button type="button" id="run-real-tool" class="btn btn-primary">${t('panel.run')}</button>
    ${panel.fileOperations ? fileOperationsMarkup() : ''}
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
 * The latest drawing of each panel: where an operation that ends after the
 * shell drew the panel afresh (language, theme) shows its result.
 * @type {Map<ToolPanel, PanelDrawing>}
 */
const latestDrawings = new Map();

/**
 * Fills `container` with the tool panel and binds its buttons. Touches no
 * network until the user asks. An operation shows its result in this drawing
 * while it is shown; once the shell has drawn the panel afresh, in the panel's
 * drawing on screen; once the tab was left (`signal` aborted, and no newer
 * drawing shown), nowhere.
 * @param {HTMLElement} container
 * @param {ToolPanel} panel the tab's heading, tool names and file operations
 * @param {{signal?: AbortSignal}} [context]
 */
export function renderToolPanel(container, panel, { signal } = {}) {
  container.innerHTML = String(panelMarkup(panel));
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
      element('tool-count').textContent = t('panel.count', { count, kept: tools.length });
      showSelection();
    },
  };
  latestDrawings.set(panel, drawing);
  /** @returns {PanelDrawing|null} where a result goes now */
  const target = () => {
    if (!signal?.aborted) return drawing;
    const latest = latestDrawings.get(panel);
    return latest && !latest.signal?.aborted ? latest : null;
  };

  const show = (text) => target()?.show(text);
  const showFailure = (error) => show(`${t('panel.failure')}${errorText(error)}`);

  /** Runs a button's operation with the button disabled until it has ended. */
  const bindOperation = (id, operation) => {
    const button = /** @type {HTMLButtonElement} */ (element(id));
    button.addEventListener('click', () => whileBusy(button, null, () => operation().catch(showFailure)));
  };

  element('load-real-tools').addEventListener('click', async () => {
    adoptTypedToken(field('operation-token'));
    try {
      const listing = /** @type {{tools?: unknown, count?: unknown} | null} */ (await apiRequest('/api/gateway/tools'));
      const shown = target();
      if (!shown) return;
      const listed = listing?.tools;
      if (!Array.isArray(listed)) throw refuse('panel.no_tool_list');
      const tools = listed.filter((tool) => typeof tool?.name === 'string' && panel.filter(tool.name));
      shown.showListing(tools, listing.count ?? listed.length);
    } catch (error) {
      showFailure(error);
    }
  });

  bindOperation('run-real-tool', async () => {
    const tool = kept.find((entry) => entry.name === toolList.value);
    if (!tool) throw refuse('panel.no_tool');
    const confirmed = confirmBox.checked;
    if (tool.annotations === null || typeof tool.annotations !== 'object') throw refuse('panel.no_annotations');
    if (tool.annotations.destructiveHint === true && !confirmed) throw refuse('panel.unconfirmed');
    const started = performance.now();
    const args = JSON.parse(/** @type {HTMLTextAreaElement} */ (element('real-arguments')).value);
    const value = await callTool(tool.name, args, { confirm: confirmed });
    show(pretty({ elapsed_ms: Math.round(performance.now() - started), result: value }));
  });

  if (!panel.fileOperations) return;
  const chosenFile = () => field('real-file').files?.[0];
  const progress = (done, total) => show(t('panel.progress', { done, total }));

  bindOperation('upload-real-file', async () => {
    if (!confirmBox.checked) throw refuse('panel.upload_unconfirmed');
    const file = chosenFile();
    if (!file) throw refuse('panel.no_file');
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
