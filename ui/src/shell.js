// The application controller: start-up, the hash router with its offline gate,
// the navigation, the quick controls, the install prompt and the keyboard.
import {
  State,
  Events,
  t,
  errorText,
  initI18n,
  setLanguage,
  setTheme,
  showToast,
  checkLocalNodeHealth,
  isLocalNodeOffline,
  updateAppNodeBadge,
} from './core.js';
import { TABS, TAB_NAMES } from './tabs.js';
import { drawNavigation, relabelNavigation } from './widgets/navigation.js';

/**
 * The route table, from the tab registry. A Map, so that only the nine tab
 * names can ever match (no inherited keys).
 * @type {Map<string, import('./tabs.js').Tab>}
 */
const routes = new Map(TABS.map((tab) => [tab.name, tab]));

/** The install-prompt event kept until the user uses the install button. */
let deferredPrompt = null;

/** Aborts the signal of the tab drawn last, when it is left or drawn again. */
let currentRender = new AbortController();

/** @param {unknown} name */
function isRoute(name) {
  return typeof name === 'string' && routes.has(name);
}

/** @returns {NodeListOf<HTMLElement>} */
function navItems() {
  return document.querySelectorAll('.nav-item, .bottom-item');
}

/**
 * The tab named by the location hash ("#Chat ", any case, blanks around), or null.
 * @returns {string | null}
 */
function getHashTab() {
  let fragment = location.hash.replace(/^#/, '');
  try {
    // The address bar percent-encodes blanks ("# chat " arrives as "#%20chat%20").
    fragment = decodeURIComponent(fragment);
  } catch {
    // a malformed escape: keep the raw text, which then names no tab
  }
  const name = fragment.trim().toLowerCase();
  return isRoute(name) ? name : null;
}

/**
 * Shows a tab; the only way the page content changes tab. Renders again when
 * the tab is already current (language and theme changes rely on that). The
 * tab drawn before is told through its signal that it is gone.
 * @param {string} tabName
 */
function navigate(tabName) {
  let tab = tabName;
  if (isLocalNodeOffline() && tab !== 'settings') {
    showToast(t('shell.gate'), 'warning');
    tab = 'settings';
  }
  if (!isRoute(tab)) tab = isLocalNodeOffline() ? 'settings' : 'home';

  State.currentTab = tab;
  // replaceState: no history entry and no hashchange event.
  if (location.hash !== `#${tab}`) history.replaceState(history.state, '', `#${tab}`);

  const { render, titleKey } = routes.get(tab);
  const title = t(titleKey);
  document.getElementById('current-page-title').textContent = title;
  document.title = `${title} - ${t('app.title')}`;
  for (const item of navItems()) item.classList.toggle('active', item.dataset.tab === tab);

  const container = document.getElementById('content-container');
  currentRender.abort();
  const rendering = new AbortController();
  currentRender = rendering;
  container.replaceChildren();
  try {
    const result = render(container, { signal: rendering.signal });
    // A rejection after the tab was left belongs to a page nobody sees.
    if (isThenable(result)) {
      result.then(undefined, (error) => {
        if (!rendering.signal.aborted) reportRenderError(container, tab, error);
      });
    }
  } catch (error) {
    reportRenderError(container, tab, error);
  }
}

/**
 * @param {unknown} value
 * @returns {value is PromiseLike<unknown>}
 */
function isThenable(value) {
  return value !== null && typeof value === 'object' && 'then' in value && typeof value.then === 'function';
}

/**
 * @param {HTMLElement} container
 * @param {string} tab
 * @param {unknown} error
 */
function reportRenderError(container, tab, error) {
  console.error(`[Router] Error rendering ${tab}:`, error);
  showRenderError(container, tab, error);
}

/**
 * @param {HTMLElement} container
 * @param {string} tab
 * @param {unknown} error
 */
function showRenderError(container, tab, error) {
  const panel = document.createElement('div');
  panel.style.cssText =
    'max-width: 800px; margin: 40px auto; padding: 24px; background: rgba(239, 68, 68, 0.1);' +
    'border: 1px solid var(--accent-red); border-radius: var(--radius-md);';
  const heading = document.createElement('h3');
  heading.style.cssText = 'color: var(--accent-red); margin-bottom: 10px;';
  heading.textContent = t('shell.render_error_title');
  const text = document.createElement('p');
  text.style.marginBottom = '16px';
  const name = document.createElement('b');
  name.textContent = tab;
  text.append(t('shell.render_error_text'), name, `: ${errorText(error)}`);
  const button = document.createElement('button');
  button.type = 'button';
  button.className = 'btn btn-secondary btn-sm';
  button.textContent = t('shell.render_error_home');
  button.addEventListener('click', () => {
    // When home itself failed the hash is already #home and no hashchange would come.
    if (location.hash === '#home') navigate('home');
    else location.hash = '#home';
  });
  panel.append(heading, text, button);
  container.replaceChildren(panel);
}

/**
 * A navigation the user asked for: the tab, then the keyboard and screen
 * reader taken to its heading, so they start on the new page and not in the
 * navigation.
 * @param {string} tabName
 */
function openTab(tabName) {
  navigate(tabName);
  document.getElementById('current-page-title')?.focus();
}

function onHashChange() {
  const tab = getHashTab();
  if (!tab || tab === State.currentTab) return;
  openTab(isLocalNodeOffline() && tab !== 'settings' ? 'settings' : tab);
}

/** Binds the navigation items, the quick language and theme buttons and the DID pill. */
function setupNavigation() {
  for (const item of navItems()) {
    item.addEventListener('click', (event) => {
      event.preventDefault();
      const tab = item.dataset.tab;
      if (isLocalNodeOffline() && tab !== 'settings') {
        showToast(t('shell.locked_item'), 'warning');
        openTab('settings');
      } else {
        openTab(tab);
      }
    });
  }

  document.getElementById('quick-lang-btn').addEventListener('click', () => {
    const next = String(State.language).startsWith('en') ? 'zh' : 'en';
    Promise.resolve(setLanguage(next)).catch((error) => {
      console.error('[Shell] Language switch failed:', error);
      showToast(errorText(error), 'error');
    });
  });

  document.getElementById('quick-theme-btn').addEventListener('click', () => {
    setTheme(State.theme === 'dark' ? 'light' : 'dark');
  });

  const pill = /** @type {HTMLElement} */ (document.getElementById('user-did-pill'));
  pill.addEventListener('click', async () => {
    const did = State.userDid;
    try {
      await navigator.clipboard.writeText(did);
      showToast(t('common.copied'), 'success');
    } catch {
      // No clipboard (or no permission): show the identity so it can be copied by hand.
      showToast(did, 'info');
    }
  });
  // The pill is a button to the keyboard too: Enter or Space copies.
  pill.addEventListener('keydown', (event) => {
    if (event.key !== 'Enter' && event.key !== ' ') return;
    event.preventDefault();
    pill.click();
  });
}

/** Offers the platform's install prompt through the install button. */
function setupPwaInstallPrompt() {
  const button = document.getElementById('pwa-install-btn');

  window.addEventListener('beforeinstallprompt', (event) => {
    event.preventDefault();
    deferredPrompt = event;
    button.style.display = 'inline-flex';
  });

  button.addEventListener('click', async () => {
    const prompt = deferredPrompt;
    if (!prompt) return;
    button.style.display = 'none';
    try {
      await prompt.prompt();
      const choice = await prompt.userChoice;
      console.log('[PWA] User choice:', choice && choice.outcome);
    } catch (error) {
      console.warn('[PWA] Install prompt failed:', error);
    } finally {
      deferredPrompt = null;
    }
  });

  window.addEventListener('appinstalled', () => {
    console.log('[PWA] Application successfully installed.');
    showToast(t('shell.installed'), 'success');
    button.style.display = 'none';
    deferredPrompt = null;
  });
}

/** Escape, Ctrl/Cmd+K and the digits 1 to 9 (the digits not while typing in a field). */
function setupKeyboardShortcuts() {
  window.addEventListener('keydown', (event) => {
    if (event.key === 'Escape') {
      closeOverlay();
      return;
    }

    if ((event.ctrlKey || event.metaKey) && (event.key === 'k' || event.key === 'K')) {
      event.preventDefault();
      const answer = window.prompt(t('shell.command_prompt', { tabs: TAB_NAMES.join(', ') }));
      if (answer === null) return;
      const tab = answer.toLowerCase();
      if (isRoute(tab)) openTab(tab);
      return;
    }

    const focused = document.activeElement;
    if (focused && (focused.tagName === 'INPUT' || focused.tagName === 'TEXTAREA')) return;

    if (/^[1-9]$/.test(event.key)) openTab(TAB_NAMES[Number(event.key) - 1]);
  });
}

/**
 * Hides the dialog overlay. A confirmation still waiting is answered as
 * cancelled by the dialogs themselves, which watch the overlay being hidden.
 */
function closeOverlay() {
  const overlay = document.getElementById('modal-overlay');
  if (overlay) overlay.style.display = 'none';
}

/** The router's answers to the bus; the indicators follow the same events by themselves. */
function subscribeToEvents() {
  const applyGate = () => {
    if (isLocalNodeOffline() && State.currentTab !== 'settings') navigate('settings');
  };
  Events.on('navigate', (tab) => navigate(/** @type {string} */ (tab)));
  Events.on('local_node_offline', () => {
    if (State.currentTab !== 'settings') navigate('settings');
  });
  Events.on('local_node_status_changed', applyGate);
  Events.on('mode_changed', applyGate);
  Events.on('language_changed', () => {
    markDocumentLanguage();
    relabelNavigation(TABS);
    navigate(State.currentTab);
  });
  Events.on('theme_changed', () => navigate(State.currentTab));
}

/** Screen readers pick their voice from the document's language. */
function markDocumentLanguage() {
  document.documentElement.lang = State.language === 'en' ? 'en' : 'zh-CN';
}

async function startUp() {
  await initI18n();
  markDocumentLanguage();
  drawNavigation(TABS);
  setTheme(State.theme);

  setupNavigation();
  setupKeyboardShortcuts();
  setupPwaInstallPrompt();

  // The loading placeholder stays up while the probe runs. The indicators
  // follow the probe's events; in the other modes nothing is announced, so
  // they are drawn once here.
  if (State.runtimeMode === 'local') await checkLocalNodeHealth();
  else updateAppNodeBadge();

  // A navigation made while the steps above waited has already set the hash.
  let first = getHashTab() || State.currentTab || 'home';
  if (isLocalNodeOffline() && first !== 'settings') first = 'settings';
  navigate(first);

  window.addEventListener('hashchange', onHashChange);
  subscribeToEvents();
  console.log('[Tavix GUI] Universal Client Initialized.');
}

/**
 * Starts the interface. Never rejects: a failure is logged and raised as a
 * window error, which brings up the load-error panel while nothing has rendered.
 * @returns {Promise<void>}
 */
export async function initApp() {
  try {
    await startUp();
  } catch (error) {
    console.error('[Tavix GUI] Start-up failed:', error);
    window.dispatchEvent(new ErrorEvent('error', { message: errorText(error), error }));
  }
}
