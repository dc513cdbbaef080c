// The tool panel that seven tabs share: it lists the gateway tools whose names
// fit the tab, shows a tool's input schema, runs it with typed JSON arguments
// (a destructive tool only with the box ticked), and on the files and apps
// tabs moves objects and stages native packages. Its texts are fixed Chinese.
// Everything the gateway says is written as text.
import { apiRequest, callToolEnvelope, decodeToolResult } from '../core/api.js';
import { errorText } from '../core/errors.js';
import { html } from '../core/html.js';
import { t } from '../core/i18n.js';
import { HOSTED_ORIGINS, nodeSecrets } from '../core/nodes.js';
import { getActiveRemoteNode } from '../core/selection.js';
import { stageNativePackage } from '../core/staging.js';
import { State } from '../core/state.js';
import { clearCallHistory, recordCall } from '../core/tool-history.js';
import { downloadObject, offerDownload, prepareUpload, uploadObject } from '../core/transfer.js';
import { whileBusy } from './busy-button.js';
import { drawCallHistory } from './call-history.js';
import { drawResult } from './result-view.js';
import { drawSchemaForm } from './schema-form.js';
import { progressReporter } from './transfer-progress.js';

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
    <div id="file-drop" class="file-drop">
      <input type="file" id="real-file" aria-label="${t('panel.file')}">
      <span>${t('panel.drop_file')}</span>
    </div>
    <select id="file-app" aria-label="${t('panel.store')}">${STORES.map((store) => html`<option value="${store}">${store}</option>`)}</select>
    <button type="button" id="upload-real-file" class="btn btn-secondary">${t('panel.upload')}</button>
    <p>${t('panel.upload_note')}</p>
    <div id="transfer-progress" class="transfer-progress" hidden></div>
    <input type="text" id="download-object" class="input-text" placeholder="${t('panel.download_object')}">
    <button type="button" id="download-real-file" class="btn btn-secondary">${t('panel.download')}</button>
    <hr>
    <input type="text" id="native-name" class="input-text" placeholder="${t('panel.native_name')}">
    <input type="text" id="native-version" class="input-text" placeholder="${t('panel.native_version')}">
    <button type="button" id="stage-native-package" class="btn btn-secondary">${t('panel.stage')}</button>`;
}

/** @param {ToolPanel} panel */
function panelMarkup(panel) {
  return html`<div class="card tool-panel">
    <a href="${downloadsUrl()}" target="_blank" rel="noopener noreferrer">${t('panel.downloads')}</a>
    <h2>${t(panel.titleKey)}</h2>
    <p>${t('panel.intro')}</p>
    <label>${t('panel.token')}<input type="password" id="operation-token" class="input-text" autocomplete="off"></label>
    <button type="button" id="load-real-tools" class="btn btn-primary">${t('panel.load')}</button>
    <p id="tool-count"></p>
    <select id="real-tool" class="input-text" aria-label="${t('panel.tool')}"></select>
    <div id="tool-glance" class="tool-glance"></div>
    <pre id="real-schema" style="white-space: pre-wrap"></pre>
    <div id="schema-form" class="schema-form"></div>
    <label>${t('panel.arguments')}<textarea id="real-arguments" class="input-textarea" rows="7">{}</textarea></label>
    <label><input type="checkbox" id="real-confirm"> ${t('panel.confirm')}</label>
    <button type="button" id="run-real-tool" class="btn btn-primary">${t('panel.run')}</button>
    <button type="button" id="cancel-real-operation" class="btn btn-secondary" disabled>${t('panel.cancel')}</button>
    <div id="result-view" class="result-view"></div>
    <details id="call-history" class="call-history" open>
      <summary>${t('panel.history')}</summary>
      <button type="button" id="clear-call-history" class="btn btn-secondary">${t('panel.history_clear')}</button>
      <ol id="call-history-list" class="call-history-list"></ol>
    </details>
    ${panel.fileOperations ? fileOperationsMarkup() : ''}
    <pre id="real-result" role="status" style="white-space: pre-wrap; overflow-wrap: anywhere; word-break: break-all"></pre>
  </div>`;
}

/**
 * One tool of a listing, as the panel reads it.
 * @typedef {{name: string, title?: unknown, description?: unknown, inputSchema?: unknown, annotations?: {destructiveHint?: boolean, title?: unknown, [hint: string]: unknown}}} ListedTool
 */

/** The annotations shown as badges, each with its text key; only a hint that is true is shown. */
const BADGES = Object.freeze([
  ['readOnlyHint', 'panel.badge_read_only'],
  ['destructiveHint', 'panel.badge_destructive'],
  ['idempotentHint', 'panel.badge_idempotent'],
  ['openWorldHint', 'panel.badge_open_world'],
]);

/**
 * The selected tool at a glance: its badges, title and description, as text.
 * @param {HTMLElement} area
 * @param {ListedTool|undefined} tool
 */
function drawGlance(area, tool) {
  area.replaceChildren();
  if (!tool) return;
  const annotations = tool.annotations ?? {};
  for (const [hint, key] of BADGES) {
    if (annotations[hint] !== true) continue;
    const badge = document.createElement('span');
    badge.className = `tool-badge tool-badge-${hint}`;
    badge.textContent = t(key);
    area.append(badge);
  }
  const title = typeof tool.title === 'string' ? tool.title : annotations.title;
  /** @type {Array<[unknown, string]>} */
  const lines = [
    [title, 'tool-title'],
    [tool.description, 'tool-description'],
  ];
  for (const [text, className] of lines) {
    if (typeof text !== 'string' || text === '') continue;
    const line = document.createElement('p');
    line.className = className;
    line.textContent = text;
    area.append(line);
  }
}

/**
 * A panel's drawing, as its operations reach it: its signal, its output area
 * and its tool list.
 * @typedef {object} PanelDrawing
 * @property {AbortSignal|undefined} signal
 * @property {(text: string, urgent?: boolean) => void} show `urgent`: a failure, announced at once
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
  /** Every tool name of the last listing, the tab's filter aside: which optional tools the node offers. */
  let listedNames = new Set();
  /** The operations running now; the cancel button stops them all. */
  const running = new Set();
  const cancelButton = /** @type {HTMLButtonElement} */ (element('cancel-real-operation'));
  cancelButton.addEventListener('click', () => running.forEach((controller) => controller.abort()));

  const argumentsBox = /** @type {HTMLTextAreaElement} */ (element('real-arguments'));
  let fillForm = () => {};
  argumentsBox.addEventListener('input', () => fillForm());

  const showSelection = () => {
    const tool = kept.find((entry) => entry.name === toolList.value);
    schema.textContent = tool ? pretty(tool.inputSchema) ?? '' : '';
    fillForm = drawSchemaForm(element('schema-form'), tool?.inputSchema, argumentsBox);
    drawGlance(element('tool-glance'), tool);
    confirmBox.closest('label')?.classList.toggle('confirm-destructive', tool?.annotations?.destructiveHint === true);
    confirmBox.checked = false;
  };
  toolList.addEventListener('change', showSelection);

  /** @type {PanelDrawing} */
  const drawing = {
    signal,
    show: (text, urgent = false) => {
      // A screen reader interrupts itself for a failure and waits its turn for the rest.
      result.setAttribute('aria-live', urgent ? 'assertive' : 'polite');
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

  const show = (text, urgent = false) => target()?.show(text, urgent);
  const showFailure = (error) => show(`${t('panel.failure')}${errorText(error)}`, true);

  /**
   * Runs a button's operation with the button disabled until it has ended;
   * the cancel button aborts the signal it is given. A cancelled operation
   * says so, unless stopping it failed as well (a lease not released).
   * @param {string} id
   * @param {(signal: AbortSignal) => Promise<void>} operation
   */
  const bindOperation = (id, operation) => {
    const button = /** @type {HTMLButtonElement} */ (element(id));
    button.addEventListener('click', () => {
      const controller = new AbortController();
      running.add(controller);
      cancelButton.disabled = false;
      return whileBusy(button, null, async () => {
        try {
          await operation(controller.signal);
        } catch (error) {
          if (isCancellation(error, controller.signal)) show(t('panel.cancelled'));
          else showFailure(error);
        } finally {
          running.delete(controller);
          cancelButton.disabled = running.size === 0;
        }
      });
    });
  };

  element('load-real-tools').addEventListener('click', async () => {
    adoptTypedToken(field('operation-token'));
    try {
      const listing = /** @type {{tools?: unknown, count?: unknown} | null} */ (await apiRequest('/api/gateway/tools'));
      const shown = target();
      if (!shown) return;
      const listed = listing?.tools;
      if (!Array.isArray(listed)) throw refuse('panel.no_tool_list');
      listedNames = new Set(listed.map((tool) => tool?.name));
      const tools = listed.filter((tool) => typeof tool?.name === 'string' && panel.filter(tool.name));
      shown.showListing(tools, listing.count ?? listed.length);
    } catch (error) {
      showFailure(error);
    }
  });

  bindOperation('run-real-tool', async (cancelled) => {
    const tool = kept.find((entry) => entry.name === toolList.value);
    if (!tool) throw refuse('panel.no_tool');
    const confirmed = confirmBox.checked;
    if (tool.annotations === null || typeof tool.annotations !== 'object') throw refuse('panel.no_annotations');
    if (tool.annotations.destructiveHint === true && !confirmed) throw refuse('panel.unconfirmed');
    const started = performance.now();
    const text = argumentsBox.value;
    const args = JSON.parse(text);
    const record = (ok) => {
      recordCall({ tool: tool.name, args: text, elapsedMs: Math.round(performance.now() - started), ok, at: new Date().toLocaleTimeString() });
      showHistory();
    };
    let envelope;
    try {
      envelope = await callToolEnvelope(tool.name, args, { confirm: confirmed, signal: cancelled });
    } catch (error) {
      record(false);
      throw error;
    }
    record(envelope?.isError !== true);
    drawResult(element('result-view'), envelope, showFailure);
    const value = decodeToolResult(envelope);
    show(pretty({ elapsed_ms: Math.round(performance.now() - started), result: value }), envelope?.isError === true);
  });

  /** Puts a call from the history back into the panel: its tool (when listed here) and its arguments. */
  const pickFromHistory = (entry) => {
    if (kept.some((listed) => listed.name === entry.tool)) {
      toolList.value = entry.tool;
      showSelection();
    }
    argumentsBox.value = entry.args;
    fillForm();
  };
  const showHistory = () => drawCallHistory(element('call-history-list'), pickFromHistory);
  element('clear-call-history').addEventListener('click', () => {
    clearCallHistory();
    showHistory();
  });
  showHistory();

  // Ctrl+Enter (Cmd+Enter) anywhere in the panel runs the selected tool, as the run button does.
  container.addEventListener('keydown', (event) => {
    if (event.key !== 'Enter' || !(event.ctrlKey || event.metaKey)) return;
    event.preventDefault();
    element('run-real-tool').click();
  });

  if (!panel.fileOperations) return;
  const chosenFile = () => field('real-file').files?.[0];
  const progressArea = element('transfer-progress');
  /**
   * An upload's progress: the bar, and the progress text in the output area
   * whenever the bar is redrawn. Each write to the page costs the engine a
   * repaint (and a screen reader an announcement), which for every 16 KiB
   * chunk would slow the transfer itself.
   */
  const uploadProgress = () => {
    const drawBar = progressReporter(progressArea);
    return (done, total) => {
      if (drawBar(done, total)) show(t('panel.progress', { done, total }));
    };
  };
  /** The same, drawn from the first report on: staging checks its fields before it uploads. */
  const laterUploadProgress = () => {
    /** @type {((done: number, total: number) => void) | null} */
    let report = null;
    return (done, total) => {
      report ??= uploadProgress();
      report(done, total);
    };
  };

  // A file dropped on the file area counts as chosen in the file chooser.
  const dropArea = element('file-drop');
  dropArea.addEventListener('dragover', (event) => {
    event.preventDefault();
    dropArea.classList.add('file-drop-over');
  });
  dropArea.addEventListener('dragleave', () => dropArea.classList.remove('file-drop-over'));
  dropArea.addEventListener('drop', (event) => {
    event.preventDefault();
    dropArea.classList.remove('file-drop-over');
    const files = event.dataTransfer?.files;
    if (files && files.length > 0) {
      field('real-file').files = files;
      prepareUpload(chosenFile());
    }
  });
  // An upload needs the file's digests before its first call: hashing starts at the choice.
  field('real-file').addEventListener('change', () => prepareUpload(chosenFile()));

  bindOperation('upload-real-file', async (signal) => {
    if (!confirmBox.checked) throw refuse('panel.upload_unconfirmed');
    const file = chosenFile();
    if (!file) throw refuse('panel.no_file');
    const store = list('file-app').value;
    const releasable = listedNames.has(`${store}_upload_release`);
    const receipt = await uploadObject(file, store, uploadProgress(), { signal, releasable });
    show(pretty({ file: file.name, receipt, installed: false }));
  });

  bindOperation('download-real-file', async (signal) => {
    const progress = progressReporter(progressArea);
    const { length, digest, file } = await downloadObject(list('file-app').value, field('download-object').value.trim(), { signal, progress });
    // A cancel that came while the whole was being checked still offers nothing.
    signal.throwIfAborted();
    offerDownload(file);
    show(pretty({ download_verified: true, bytes: length, digest }));
  });

  bindOperation('stage-native-package', async () => {
    const staged = await stageNativePackage(
      {
        confirmed: confirmBox.checked,
        file: chosenFile(),
        name: field('native-name').value,
        version: field('native-version').value,
      },
      { progress: laterUploadProgress(), built: (pkg) => show(pretty({ package: pkg, staging: true })) },
    );
    show(pretty(staged));
  });
}

/**
 * Whether a failure is the cancel itself rather than something that went
 * wrong while stopping (a lease that could not be released).
 * @param {unknown} error
 * @param {AbortSignal} signal
 */
function isCancellation(error, signal) {
  return signal.aborted && (error === signal.reason || (error instanceof DOMException && error.name === 'AbortError'));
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
