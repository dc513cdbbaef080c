// The client core, set up in this order: storage, the token map and the token
// migration, the default node list, the client state, the event bus, then the
// registry, the API client, localisation and the notices, then the tool panel
// with its object transfer and native package staging.
export { getStorage, setStorage, clearStorage, useStorage, AUTH_TOKEN_KEY } from './core/storage.js';
export {
  nodeSecrets,
  migrateStoredTokens,
  defaultRemoteNodes,
  defaultNodeUrl,
  getRemoteNodes,
  HOSTED_ORIGINS,
  DEFAULT_NODE_ID,
  REMOTE_NODES_KEY,
  ACTIVE_NODE_KEY,
} from './core/nodes.js';
export { State, createState, LOCAL_GATEWAY_URL } from './core/state.js';
export { Events } from './core/events.js';
export { getActiveRemoteNode, isLocalNodeOffline } from './core/selection.js';
export { saveRemoteNodes, setActiveRemoteNode, addRemoteNode, removeRemoteNode } from './core/registry.js';
export {
  checkLocalNodeHealth,
  verifyRemoteNodeAuth,
  LOCAL_PROBE_LIMIT_MS,
  REMOTE_CHECK_LIMIT_MS,
} from './core/connectivity.js';
export { travelsUnencrypted, outOfWindowReach, isLoopbackHost } from './core/node-address.js';
export { updateAppNodeBadge, updateNavLockState, shortenDid } from './core/indicators.js';
export { apiRequest, callTool, sha256, decodeToolResult, randomUuid } from './core/api.js';
export { BUILTIN_I18N, getInitialLang, initI18n, t, setLanguage, setTheme } from './core/i18n.js';
export { showToast, showConfirm, showJsonModal } from './core/notices.js';
export { html, trusted, escapeHtml, TrustedHtml } from './core/html.js';
export { encodeBase64, decodeBase64 } from './core/base64.js';
export {
  uploadObject,
  downloadObject,
  offerDownload,
  MAX_TRANSFER_BYTES,
  CHUNK_BYTES,
  UPLOAD_TTL,
  DOWNLOAD_NAME,
  REVOKE_DELAY_MS,
} from './core/transfer.js';
export { stageNativePackage, PACKAGE_STORE, NATIVE_PACKAGE_FILE } from './core/staging.js';
export { renderToolPanel, toolNameFilter, downloadsUrl, STORES } from './core/tool-panel.js';
