// The messenger tab: a sign-in screen and a conversation room, each in the
// classic layout (a fixed dark palette with a green accent) or the minimalist
// one (the application theme). Every control changes the model and draws the
// whole tab again. Message texts, times and contact ids are inserted as text.
import { html, showToast, t, trusted } from '../core.js';
import { chatModel as model, DID_PREFIX, fixedContact, FIXED_CONTACTS } from './chat-model.js';
import { checkPassphrase, keepVerifier } from './chat-passphrase.js';

const CIPHER = 'XChaCha20-Poly1305';
const OWN_DID = `${DID_PREFIX}genesis-node`;


/** The drawing on screen: where a sign-in check that ends later reports. */
let currentView = null;
/** A sign-in check under way; another submission is ignored until it ends. */
let signInPending = false;

/**
 * Draws the messenger tab and binds its controls. Redraws after its own
 * actions keep the router's signal.
 * @param {HTMLElement} container
 * @param {{ signal?: AbortSignal }} [context]
 */
export function renderChat(container, { signal = new AbortController().signal } = {}) {
  const view = { container, signal };
  currentView = view;
  if (!model.isChatLoggedIn) {
    container.innerHTML = String(model.isMinimalist ? minimalistSignIn() : classicSignIn());
    bindSignIn(view);
  } else {
    container.innerHTML = String(model.isMinimalist ? minimalistRoom() : classicRoom());
    bindRoom(view);
    scrollToEnd(container);
  }
}

/** @param {{ container: HTMLElement, signal: AbortSignal }} view */
function redraw(view) {
  renderChat(view.container, { signal: view.signal });
}

// ---- Sign-in screens ----

// The classic layout's colours are the style sheet's (.brisle-classic-root).
function classicToggles() {
  return html`<div class="dual-ui-toggle-group">
    <button type="button" id="toggle-minimalist" class="btn btn-secondary btn-sm">${t('chat.ui_minimalist')}</button>
    <button type="button" id="toggle-classic" class="btn btn-sm">${t('chat.ui_classic')}</button>
  </div>`;
}

function minimalistToggles() {
  return html`<div class="dual-ui-toggle-group" style="white-space: nowrap;">
    <button type="button" id="toggle-minimalist" class="btn btn-primary btn-sm">${t('chat.ui_minimalist')}</button>
    <button type="button" id="toggle-classic" class="btn btn-secondary btn-sm">${t('chat.ui_classic')}</button>
  </div>`;
}

function busyButton(label) {
  return signInPending ? html`${t('messenger.checking')}` : html`${label}`;
}

function busyAttributes() {
  return trusted(signInPending ? ' disabled aria-busy="true"' : '');
}

// The passphrase field has no length limit in either layout: a limit cuts a
// pasted passphrase silently, and one layout must accept what the other set.
function classicSignIn() {
  return html`<div class="chat-page-wrapper brisle-classic-root">
  <div class="chat-login-container login-classic">
    <div class="chat-login-card login-box">
      <div class="chat-login-switcher-bar">
        <div class="classic-brand">
          <strong>${t('classic.brand')}</strong>
          <span class="badge">${t('classic.edition')}</span>
        </div>
        ${classicToggles()}
      </div>
      <form id="chat-login-form">
        <h2>${t('classic.brand')}</h2>
        <p>${t('classic.sign_in')}</p>
        <input id="chat-username" type="text" name="username" autocomplete="username" maxlength="24" placeholder="${t('classic.username')}" aria-label="${t('classic.username')}" required>
        <input id="chat-passphrase" type="password" name="password" autocomplete="current-password" placeholder="${t('classic.password')}" aria-label="${t('classic.password')}" required>
        <button type="submit" id="chat-login-btn"${busyAttributes()}>${busyButton(t('classic.enter'))}</button>
        <div id="loginError" class="error" aria-live="polite"></div>
      </form>
      <div class="classic-login-foot">
        <span>DID: ${OWN_DID}</span>
        <span class="classic-cipher">${CIPHER}</span>
      </div>
    </div>
  </div>
</div>`;
}

function cipherBadge() {
  return html`<span class="status-badge" style="color: var(--accent-green);"><span class="status-dot"></span>${CIPHER}</span>`;
}

function minimalistSignIn() {
  const label = 'display: block; margin-bottom: 6px; font-size: 0.78rem; color: var(--text-muted);';
  return html`<div class="chat-page-wrapper">
  <div class="chat-login-container login-minimalist">
    <div class="chat-login-card">
      <div class="chat-login-switcher-bar">
        <div style="display: flex; align-items: center; gap: 8px;">
          <strong>💬 Brisle</strong>
          <span class="mode-pill">${t('chat.dual_ui')}</span>
        </div>
        ${minimalistToggles()}
      </div>
      <div style="text-align: center; margin-bottom: 18px;">
        <div style="font-size: 2.2rem; line-height: 1.2;">🔐</div>
        <h3 style="margin: 6px 0; color: var(--text-main);">${t('chat.login_title')}</h3>
        <p style="margin: 0 0 10px; font-size: 0.82rem; color: var(--text-muted);">${t('chat.login_desc')}</p>
        <div style="display: flex; justify-content: center;">${cipherBadge()}</div>
      </div>
      <form id="chat-login-form" style="display: flex; flex-direction: column; gap: 12px;">
        <div>
          <label for="chat-username" style="${label}">${t('common.name')} / DID</label>
          <input id="chat-username" class="input-text" type="text" autocomplete="username" value="Genesis Node (Node #0)" placeholder="${t('chat.username_placeholder')}">
        </div>
        <div>
          <label for="chat-passphrase" style="${label}">${t('settings.auth_token')} / Passphrase</label>
          <input id="chat-passphrase" class="input-text" type="password" autocomplete="current-password" placeholder="${t('chat.passphrase_placeholder')}">
        </div>
        <button type="submit" id="chat-login-btn" class="btn btn-primary" style="width: 100%;"${busyAttributes()}>${busyButton(`🚀 ${t('chat.login_btn')}`)}</button>
      </form>
      <div style="display: flex; justify-content: space-between; align-items: center; gap: 8px; margin-top: 16px; font-size: 0.75rem; color: var(--text-dim);">
        <span>DID: ${OWN_DID}</span>
        <span class="mode-pill">${t('chat.ui_minimalist')}</span>
      </div>
    </div>
  </div>
</div>`;
}

/** @param {{ container: HTMLElement, signal: AbortSignal }} view */
function bindLayoutToggles(view, { inRoom }) {
  const { container } = view;
  container.querySelector('#toggle-minimalist').addEventListener('click', () => {
    model.setLayout('minimalist');
    showToast(inRoom ? t('messenger.to_minimalist') : t('chat.ui_minimalist'), 'info');
    redraw(view);
  });
  container.querySelector('#toggle-classic').addEventListener('click', () => {
    model.setLayout('classic');
    showToast(t('messenger.to_classic'), 'info');
    redraw(view);
  });
}

/** @param {{ container: HTMLElement, signal: AbortSignal }} view */
function bindSignIn(view) {
  bindLayoutToggles(view, { inRoom: false });
  const form = view.container.querySelector('#chat-login-form');
  form.addEventListener('submit', (event) => {
    event.preventDefault();
    signIn(/** @type {HTMLInputElement} */ (view.container.querySelector('#chat-passphrase')).value);
  });
}

/** Marks the sign-in button of the drawing on screen as working or not. */
function setSignInBusy(busy) {
  const button = currentView?.container.querySelector('#chat-login-btn');
  if (!button) return;
  button.disabled = busy;
  if (busy) {
    button.setAttribute('aria-busy', 'true');
    button.dataset.label = button.textContent;
    button.textContent = t('messenger.checking');
  } else {
    button.removeAttribute('aria-busy');
    button.textContent = button.dataset.label ?? (model.isMinimalist ? `🚀 ${t('chat.login_btn')}` : t('classic.enter'));
  }
}

/**
 * Checks the passphrase (a key derivation that takes a moment) and opens the
 * session when it is accepted. The outcome goes to the messenger drawing on
 * screen when the check ends; when the tab has been left by then, it is
 * dropped and nothing is stored.
 * @param {string} passphrase
 */
async function signIn(passphrase) {
  if (signInPending) return;
  signInPending = true;
  const errorArea = currentView?.container.querySelector('#loginError');
  if (errorArea) errorArea.textContent = '';
  setSignInBusy(true);
  let outcome;
  try {
    outcome = { accepted: await checkPassphrase(passphrase) };
  } catch (error) {
    outcome = { refused: error };
  } finally {
    signInPending = false;
  }
  const view = currentView;
  if (!view || view.signal.aborted || model.isChatLoggedIn) return;
  if (outcome.refused) {
    setSignInBusy(false);
    showRefusal(view, outcome.refused);
    return;
  }
  if (outcome.accepted.newVerifier) keepVerifier(outcome.accepted.newVerifier);
  model.openSession();
  showToast(t('messenger.signed_in'), 'success');
  if (outcome.accepted.newVerifier) showToast(t('messenger.passphrase_set'), 'info');
  redraw(view);
}

/** The classic form shows a refusal in its message area, the minimalist one as a toast. */
function showRefusal(view, error) {
  const message = error?.message ? String(error.message) : String(error);
  const errorArea = view.container.querySelector('#loginError');
  if (errorArea) errorArea.textContent = message;
  else showToast(message, 'error');
}

// ---- Rooms ----

/** The header name of a conversation in a layout; one without a fixed entry is named by its id. */
function peerName(id, layout) {
  const contact = fixedContact(id);
  if (!contact) return id;
  return layout === 'minimalist' ? contact.minimalistName : contact.classicName;
}

/**
 * The entries of the contact list: the fixed contacts, then every other
 * conversation held, with its last message as time and preview.
 */
function contactEntries() {
  const extras = model.extraConversations().map((id) => {
    const last = model.readConversation(id).at(-1);
    return {
      id,
      listName: id,
      letter: firstLetter(id),
      listTime: last?.time ?? '',
      preview: last?.text ?? '',
      gradient: ['#059669', '#34d399'],
    };
  });
  return [...FIXED_CONTACTS, ...extras];
}

/** @param {string} id */
function firstLetter(id) {
  const [first = '?'] = id;
  return first.toUpperCase();
}

const ELLIPSIS = 'white-space: nowrap; overflow: hidden; text-overflow: ellipsis;';

function classicRoom() {
  const shown = model.activeContact;
  const contacts = contactEntries().map((contact) => html`<button type="button" class="contact chat-classic-contact${contact.id === shown ? ' active' : ''}" data-id="${contact.id}">
          <span class="avatar chat-classic-avatar">${contact.letter}</span>
          <span style="flex: 1; min-width: 0;">
            <span style="display: flex; justify-content: space-between; gap: 6px;">
              <strong style="${ELLIPSIS}">${contact.listName}</strong>
              <small style="flex-shrink: 0;">${contact.listTime}</small>
            </span>
            <span class="contact-preview" style="display: block; ${ELLIPSIS}">${contact.preview}</span>
          </span>
        </button>`);
  const chips = FIXED_CONTACTS.map(
    (contact) =>
      html`<button type="button" class="user-chip${contact.id === shown ? ' active' : ''}" data-id="${contact.id}" title="${t('messenger.open_chip')}">${contact.chip}</button>`,
  );
  const messages = model.readConversation(shown).map(
    (record) => html`<article class="message chat-classic-msg${record.sender === 'me' ? ' mine' : ''}">${record.text}<time>${record.time}</time></article>`,
  );
  const recording = model.isVoiceRecording;
  return html`<div class="chat-page-wrapper brisle-classic-root">
  <div class="chat-classic-app">
    <div class="chat-classic-header">
      <button type="button" id="chat-back-btn" class="chat-classic-head-btn" aria-label="${t('classic.back')}" title="${t('classic.back_title')}">‹</button>
      <strong id="chat-peer-title" style="flex: 1 1 auto;">${peerName(shown, 'classic')}</strong>
      <span class="online">● ${t('classic.online')}</span>
      <span class="classic-cipher">${CIPHER}</span>
      ${classicToggles()}
      <button type="button" id="chat-admin-btn" class="chat-classic-head-btn btn-text-badge" aria-label="${t('classic.admin')}" title="${t('classic.admin')}">${t('classic.admin_mark')}</button>
      <button type="button" id="chat-logout-btn" class="chat-classic-head-btn btn-text-badge" aria-label="${t('classic.logout')}" title="${t('chat.logout_btn')}">${t('classic.logout_mark')}</button>
    </div>
    <div id="chat-admin-panel" class="chat-classic-admin" hidden>
      <div class="chat-classic-admin-head">
        <strong>${t('classic.admin_title')}</strong>
        <button type="button" id="chat-close-admin-btn" class="chat-classic-head-btn" aria-label="${t('classic.close')}" title="${t('classic.close')}">✕</button>
      </div>
      <p>${t('classic.admin_text')}</p>
      <div class="chat-classic-chips">${chips}</div>
    </div>
    <div class="chat-container">
      <div class="chat-sidebar">
        <input id="contact-search" type="search" placeholder="${t('classic.search')}…" aria-label="${t('classic.search')}">
        <div id="contact-list" class="list" style="flex: 1; min-height: 0; overflow-y: auto;">
        ${contacts}
        </div>
        <button type="button" id="add-contact-btn">+ ${t('chat.new_conversation')}</button>
      </div>
      <div class="chat-main">
        <div id="messages-box" class="messages chat-classic-messages">${messages}</div>
        <div class="chat-input-bar chat-classic-composer">
          <button type="button" id="attach-vault-btn" class="media-button chat-classic-media-btn" aria-label="${t('classic.image')}" title="${t('classic.image_title')}">${t('classic.image_mark')}</button>
          <button type="button" id="video-attach-btn" class="media-button chat-classic-media-btn" aria-label="${t('classic.video')}" title="${t('classic.video_title')}">${t('classic.video_mark')}</button>
          <button type="button" id="voice-record-btn" class="media-button chat-classic-media-btn${recording ? ' recording' : ''}" aria-label="${t('classic.voice')}" title="${t('classic.voice_title')}">${t(recording ? 'classic.stop_mark' : 'classic.voice_mark')}</button>
          <input id="chat-input" class="chat-classic-input" type="text" maxlength="1000" enterkeyhint="send" autocomplete="off" placeholder="${t('classic.message')}…" aria-label="${t('classic.message')}">
          <button type="button" id="chat-send-btn" class="media-button chat-classic-media-btn" aria-label="${t('classic.send')}">${t('classic.send_mark')}</button>
        </div>
      </div>
    </div>
  </div>
</div>`;
}

function minimalistRoom() {
  const shown = model.activeContact;
  const contacts = contactEntries().map((contact) => {
    const active = contact.id === shown;
    const [from, to] = contact.gradient;
    return html`<div class="contact-item${active ? ' active' : ''}" data-id="${contact.id}" role="button" tabindex="0">
          <span style="display: flex; align-items: center; justify-content: center; flex-shrink: 0; width: 36px; height: 36px; border-radius: 50%; background: linear-gradient(135deg, ${from}, ${to}); color: #ffffff; font-weight: 700;">${contact.letter}</span>
          <span style="flex: 1; min-width: 0;">
            <span style="display: flex; justify-content: space-between; gap: 6px;">
              <strong style="font-size: 0.85rem; color: var(--text-main); ${ELLIPSIS}">${contact.listName}</strong>
              <small style="flex-shrink: 0; font-size: 0.7rem; color: var(--text-muted);">${contact.listTime}</small>
            </span>
            <span style="display: block; font-size: 0.75rem; color: var(--text-muted); ${ELLIPSIS}">${contact.preview}</span>
          </span>
        </div>`;
  });
  const messages = model.readConversation(shown).map(
    (record) => html`<div class="chat-bubble ${record.sender === 'me' ? 'bubble-mine' : 'bubble-theirs'}">
          <div>${record.text}</div>
          <div style="margin-top: 4px; font-size: 0.68rem; text-align: right;">${record.time}</div>
        </div>`,
  );
  return html`<div class="chat-page-wrapper">
  <div class="chat-subheader" style="flex-wrap: wrap; gap: 8px;">
    <div style="display: flex; flex-wrap: wrap; align-items: center; gap: 4px 12px; min-width: 0;">
      <strong style="color: var(--accent-cyan);">💬 ${t('chat.title')}</strong>
      ${cipherBadge()}
    </div>
    <div style="display: flex; flex-wrap: wrap; align-items: center; gap: 8px; white-space: nowrap;">
      <span style="font-size: 0.75rem; color: var(--text-muted);">${t('chat.dual_ui')}:</span>
      ${minimalistToggles()}
      <button type="button" id="chat-logout-btn" class="btn btn-secondary btn-sm" title="${t('chat.logout_btn')}">🔒 ${t('chat.logout_btn')}</button>
    </div>
  </div>
  <div class="chat-container">
    <div class="chat-sidebar">
      <input id="contact-search" class="input-text" type="search" placeholder="${t('common.search')}" aria-label="${t('common.search')}" style="margin: 10px; width: calc(100% - 20px);">
      <div id="contact-list" style="flex: 1; min-height: 0; overflow-y: auto;">
        ${contacts}
      </div>
      <button type="button" id="add-contact-btn" class="btn btn-secondary btn-sm" style="margin: 10px; width: calc(100% - 20px);">+ ${t('chat.new_conversation')}</button>
    </div>
    <div class="chat-main">
      <div style="flex-shrink: 0; padding: 12px 16px; border-bottom: 1px solid var(--border-subtle);">
        <div style="font-weight: 600; color: var(--text-main); ${ELLIPSIS}">${peerName(shown, 'minimalist')}</div>
        <div style="font-family: var(--font-mono); font-size: 0.72rem; color: var(--accent-cyan); ${ELLIPSIS}">${DID_PREFIX}${shown}</div>
      </div>
      <div id="messages-box" class="chat-messages">${messages}</div>
      <div class="chat-input-bar" style="display: flex; gap: 10px;">
        <input id="chat-input" class="input-text" type="text" placeholder="${t('chat.input_placeholder')}">
        <button type="button" id="chat-send-btn" class="btn btn-primary" style="flex-shrink: 0; white-space: nowrap;">${t('chat.send')}</button>
      </div>
    </div>
  </div>
</div>`;
}

/** @param {HTMLElement} container */
function scrollToEnd(container) {
  const box = container.querySelector('#messages-box');
  if (box) box.scrollTop = box.scrollHeight;
}

/**
 * Asks with the platform's prompt; a cancelled or empty answer is none.
 * @returns {string|null} the answer as the user typed it
 */
function ask(question, defaultAnswer = '') {
  const answer = window.prompt(question, defaultAnswer);
  return answer || null;
}

/** @param {{ container: HTMLElement, signal: AbortSignal }} view */
function bindRoom(view) {
  const { container, signal } = view;
  const byId = (id) => /** @type {HTMLElement} */ (container.querySelector(`#${id}`));
  bindLayoutToggles(view, { inRoom: true });

  byId('chat-logout-btn').addEventListener('click', () => {
    model.lockSession();
    showToast(t('messenger.locked'), 'info');
    redraw(view);
  });

  const list = byId('contact-list');
  const entries = /** @type {HTMLElement[]} */ ([...list.querySelectorAll('[data-id]')]);
  const open = (entry) => {
    model.selectConversation(entry.dataset.id);
    redraw(view);
  };
  list.addEventListener('click', (event) => {
    const entry = /** @type {Element} */ (event.target).closest('[data-id]');
    if (entry && list.contains(entry)) open(entry);
  });
  // The minimalist entries are not buttons; Enter and Space open them too.
  list.addEventListener('keydown', (event) => {
    const entry = /** @type {Element} */ (event.target).closest('.contact-item[data-id]');
    if (!entry || (event.key !== 'Enter' && event.key !== ' ')) return;
    event.preventDefault();
    open(entry);
  });

  bindSearch(/** @type {HTMLInputElement} */ (byId('contact-search')), entries);

  byId('add-contact-btn').addEventListener('click', () => {
    const recipient = ask(t('chat.enter_recipient'));
    if (!recipient) return;
    model.openConversation(recipient);
    redraw(view);
    showToast(t('messenger.new_conversation'), 'success');
  });

  const input = /** @type {HTMLInputElement} */ (byId('chat-input'));
  const send = () => {
    if (!model.appendMessage(input.value)) return;
    input.value = '';
    redraw(view);
  };
  byId('chat-send-btn').addEventListener('click', send);
  input.addEventListener('keydown', (event) => {
    // Enter that confirms an input method's candidate is not a send.
    if (event.key === 'Enter' && !event.isComposing) {
      event.preventDefault();
      send();
    }
  });
  // Keeps the field above an on-screen keyboard once it has opened.
  input.addEventListener('focus', () => {
    setTimeout(() => {
      if (!signal.aborted && input.isConnected) input.scrollIntoView({ behavior: 'smooth', block: 'nearest' });
    }, 200);
  });

  if (!model.isMinimalist) bindClassicRoom(view, { input, send, entries });
}

/**
 * Filters the contact list by list name or contact id, ignoring case.
 * @param {HTMLInputElement} field
 * @param {HTMLElement[]} entries
 */
function bindSearch(field, entries) {
  const shownDisplay = new Map(entries.map((entry) => [entry, entry.style.display]));
  field.addEventListener('input', () => {
    const query = field.value.trim().toLowerCase();
    for (const entry of entries) {
      const name = entry.querySelector('strong')?.textContent ?? '';
      const matches = !query || entry.dataset.id.toLowerCase().includes(query) || name.toLowerCase().includes(query);
      entry.style.display = matches ? shownDisplay.get(entry) : 'none';
    }
  });
}

/** The classic room's own controls: back, the admin panel and the media buttons. */
function bindClassicRoom(view, { input, send, entries }) {
  const { container } = view;
  const byId = (id) => /** @type {HTMLElement} */ (container.querySelector(`#${id}`));

  // Back to the contact list: on narrow screens a strip above the messages.
  byId('chat-back-btn').addEventListener('click', () => {
    const target = entries.find((entry) => entry.classList.contains('active')) ?? entries[0];
    byId('contact-list').scrollIntoView({ block: 'nearest' });
    target?.scrollIntoView({ block: 'nearest', inline: 'nearest' });
    target?.focus();
  });

  const panel = byId('chat-admin-panel');
  byId('chat-admin-btn').addEventListener('click', () => {
    panel.hidden = !panel.hidden;
  });
  byId('chat-close-admin-btn').addEventListener('click', () => {
    panel.hidden = true;
  });
  // A chip opens that user's conversation.
  for (const chip of /** @type {NodeListOf<HTMLElement>} */ (panel.querySelectorAll('.user-chip'))) {
    chip.addEventListener('click', () => {
      model.selectConversation(chip.dataset.id);
      redraw(view);
    });
  }

  const sendToken = (token) => {
    input.value = token;
    send();
  };
  byId('attach-vault-btn').addEventListener('click', () => {
    const name = ask(t('messenger.image_prompt'), 'PHOTO.jpg');
    if (name) sendToken(t('messenger.image_token', { name }));
  });
  byId('video-attach-btn').addEventListener('click', () => {
    const name = ask(t('messenger.video_prompt'), 'clip.mp4');
    if (name) sendToken(t('messenger.video_token', { name }));
  });
  byId('voice-record-btn').addEventListener('click', () => {
    model.toggleRecording();
    if (model.isVoiceRecording) {
      showToast(t('messenger.recording'), 'info');
      redraw(view);
      return;
    }
    sendToken(t('messenger.voice_token'));
    showToast(t('messenger.voice_sent'), 'success');
  });
}
