// The one client-state record, built from storage when the bundle loads.
import { detectLanguage, LANGUAGE_KEY } from './language.js';
import { LOCAL_GATEWAY_URL } from './local-gateway.js';
import { ACTIVE_NODE_KEY, DEFAULT_NODE_ID, getRemoteNodes, HOSTED_ORIGINS } from './nodes.js';
import { divertAuthToken, getStorage } from './storage.js';
import componentTable from '../../../config/components.json' with { type: 'json' };

export { LOCAL_GATEWAY_URL };

export const THEME_KEY = 'tavix_theme';
export const MODE_KEY = 'tavix_mode';

/**
 * The local components, in launcher order; keys are the host's service names. The
 * table is config/components.json, which the host's service control reads too; a row
 * shows its `shownPort` where it has one (a fixed text), else its port.
 * @returns {Record<string, {name: string, status: string, port: number}>}
 */
function initialComponents() {
  return Object.fromEntries(
    componentTable.components.map(({ key, name, port, shownPort }) => [key, { name, status: 'unverified', port: shownPort ?? port }]),
  );
}

/**
 * What the page's environment contributes to the initial state.
 * @returns {{protocol: string, language: string}}
 */
export function pageEnvironment() {
  let protocol = '';
  try {
    protocol = globalThis.location ? globalThis.location.protocol : '';
  } catch {
    protocol = '';
  }
  return { protocol, language: globalThis.navigator?.language ?? '' };
}

/**
 * A fresh client-state record from storage and the page's environment.
 * @param {{protocol?: string, language?: string}} [env]
 */
export function createState(env = pageEnvironment()) {
  return {
    currentTab: 'home',
    language: detectLanguage(getStorage(LANGUAGE_KEY), env.language),
    theme: getStorage(THEME_KEY, 'dark'),
    runtimeMode: getStorage(MODE_KEY, env.protocol === 'https:' ? 'remote' : 'local'),
    gatewayUrl: getStorage('tavix_gateway', HOSTED_ORIGINS.gateway),
    localGatewayUrl: LOCAL_GATEWAY_URL,
    localNodeStatus: 'checking',
    localNodeDetails: null,
    remoteNodes: getRemoteNodes(),
    activeRemoteNodeId: getStorage(ACTIVE_NODE_KEY, DEFAULT_NODE_ID),
    // The local gateway's token; a remote node's lives with the node (nodeSecrets).
    authToken: '',
    userDid: getStorage('tavix_did'),
    components: initialComponents(),
    i18nData: {},
  };
}

/** The client state: created once, never replaced; read and assigned directly. */
export const State = createState();

divertAuthToken((value) => {
  State.authToken = /** @type {string} */ (value);
});
