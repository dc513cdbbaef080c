// The client core and the views every tab shares. The core (core/) is the
// model and the gateway client, set up in this order: storage, the token map
// and the token migration, the default node list, the client state, the event
// bus, the registry, the API client and localisation, then the object transfer
// and native package staging. The views (widgets/) draw what the core
// announces: the theme, the indicators, the notices, and the tool panel.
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
export { apiRequest, callTool, sha256, decodeToolResult, randomUuid } from './core/api.js';
export { BUILTIN_I18N, getInitialLang, initI18n, t, setLanguage } from './core/i18n.js';
export { setTheme } from './core/theme.js';
export { setRuntimeMode } from './core/mode.js';
export { errorText } from './core/errors.js';
export { html, trusted, escapeHtml, TrustedHtml } from './core/html.js';
export { encodeBase64, decodeBase64, decodeBase64Into } from './core/base64.js';
export { createSha256, sha256Bytes, digestText } from './core/sha256.js';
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
// The views, after the core; each subscribes to the events it draws on.
import './widgets/theme.js';
export { updateAppNodeBadge, updateNavLockState, shortenDid } from './widgets/indicators.js';
export { showToast, showConfirm, showJsonModal } from './widgets/notices.js';
export { whileBusy } from './widgets/busy-button.js';
export { renderToolPanel, toolNameFilter, downloadsUrl, STORES } from './widgets/tool-panel.js';
