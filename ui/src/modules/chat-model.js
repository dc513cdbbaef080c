// The messenger's own model: the layout, the session, the conversation shown,
// the voice toggle and the conversations, kept in the page's local storage.
// Nothing here talks to a gateway, the host or a peer: conversations are local
// records and the cipher names the views show are labels.
import { getStorage, setStorage } from '../core.js';

export const UI_MODE_KEY = 'brisle_ui_mode';
export const LOGGED_IN_KEY = 'brisle_logged_in';
export const MESSAGES_KEY = 'brisle_msgs';

export const DEFAULT_CONTACT = 'genesis-node';
export const DID_PREFIX = 'did:tavix:mesh:';
export const HANDSHAKE_TEXT = '端到端加密握手已建立。';
export const HANDSHAKE_TIME = '刚刚';

/**
 * The two contacts every view offers, in list order. Their list time and
 * preview are fixed texts; they do not follow the conversation.
 */
export const FIXED_CONTACTS = Object.freeze([
  Object.freeze({
    id: 'genesis-node',
    listName: 'Genesis Node',
    classicName: 'Genesis Node',
    minimalistName: 'Genesis Node (Node #0)',
    letter: 'G',
    listTime: '10:03',
    preview: '双 UI 架构测试中...',
    chip: 'Genesis Node (主节点)',
    gradient: ['#0284c7', '#38bdf8'],
  }),
  Object.freeze({
    id: 'community-bot',
    listName: 'Community Bot',
    classicName: 'Community Bot',
    minimalistName: 'Community Bot',
    letter: 'C',
    listTime: '09:15',
    preview: '#48 提案已发布',
    chip: 'Community Bot',
    gradient: ['#818cf8', '#a855f7'],
  }),
]);

/** @param {string} id */
export function fixedContact(id) {
  return FIXED_CONTACTS.find((contact) => contact.id === id) ?? null;
}

/**
 * @typedef {{ id: number, sender: string, text: string, time: string }} MessageRecord
 */

/** The conversations used whenever no usable map is stored. */
export function seedConversations() {
  return new Map([
    ['genesis-node', [
      { id: 1, sender: 'genesis-node', text: '欢迎加入 Tavix 鸣笺端到端加密通讯网络！所有消息均由 XChaCha20-Poly1305 密封。', time: '10:00' },
      { id: 2, sender: 'me', text: '收到！经典丰富版已直接复刻鸣笺原生界面架构。', time: '10:02' },
      { id: 3, sender: 'genesis-node', text: '可在上方随时切换“现代简约版”与“经典丰富版”，加密会话状态实时无损保持。', time: '10:03' },
    ]],
    ['community-bot', [
      { id: 1, sender: 'community-bot', text: 'Ostrel 治理委员会 #48 提案已发起，欢迎前往社区论坛参与投票。', time: '09:15' },
    ]],
  ]);
}

/**
 * A stored record in its four fields, or null when it cannot be shown (not an
 * object, or a sender or text that is not text). A time that is not text is
 * shown as none.
 * @param {unknown} value
 * @returns {MessageRecord|null}
 */
function usableRecord(value) {
  if (value === null || typeof value !== 'object' || Array.isArray(value)) return null;
  const record = /** @type {{id?: unknown, sender?: unknown, text?: unknown, time?: unknown}} */ (value);
  if (typeof record.sender !== 'string' || typeof record.text !== 'string') return null;
  const id = /** @type {number} */ (record.id); // kept as stored
  return { id, sender: record.sender, text: record.text, time: typeof record.time === 'string' ? record.time : '' };
}

/**
 * The conversations held in the stored text, or the seed when the text is
 * missing, empty, not JSON or not a JSON object. A member whose value is not
 * a list is skipped, and so is a record that cannot be shown, so that one
 * damaged entry cannot break the whole tab; the next stored message then
 * writes the map without them.
 * @param {string} text
 * @returns {Map<string, MessageRecord[]>}
 */
export function parseConversations(text) {
  if (!text) return seedConversations();
  let parsed;
  try {
    parsed = JSON.parse(text);
  } catch {
    return seedConversations();
  }
  if (parsed === null || typeof parsed !== 'object' || Array.isArray(parsed)) return seedConversations();
  const conversations = new Map();
  for (const [id, list] of Object.entries(parsed)) {
    if (!Array.isArray(list)) continue;
    conversations.set(id, list.map(usableRecord).filter(Boolean));
  }
  return conversations;
}

/**
 * The conversations in their stored form: one JSON object whose members are
 * the contact ids. Built as own data members, so an id such as "__proto__"
 * is stored like any other.
 * @param {Map<string, MessageRecord[]>} conversations
 */
export function serializeConversations(conversations) {
  return JSON.stringify(Object.fromEntries(conversations));
}

/**
 * Local time as two-digit hours (00 to 23) and minutes.
 * @param {Date} date
 */
export function formatTime(date) {
  const pad = (value) => String(value).padStart(2, '0');
  return `${pad(date.getHours())}:${pad(date.getMinutes())}`;
}

/**
 * The messenger's model. The views read its fields and change them only
 * through its operations.
 */
export class ChatModel {
  /**
   * Loads the model from storage.
   * @param {{ now?: () => Date }} [options] the clock, for tests
   */
  constructor({ now = () => new Date() } = {}) {
    this.now = now;
    /** "classic" or "minimalist"; any other stored value shows the classic layout. */
    this.chatUiMode = getStorage(UI_MODE_KEY, 'classic');
    this.isChatLoggedIn = getStorage(LOGGED_IN_KEY) === 'true';
    this.activeContact = DEFAULT_CONTACT;
    this.isVoiceRecording = false;
    /**
     * Contact id to that conversation's records, oldest first. A Map, so a
     * typed id such as "constructor" names nothing inherited.
     * @type {Map<string, MessageRecord[]>}
     */
    this.messagesStore = parseConversations(getStorage(MESSAGES_KEY));
  }

  get isMinimalist() {
    return this.chatUiMode === 'minimalist';
  }

  /** @param {'classic'|'minimalist'} mode */
  setLayout(mode) {
    this.chatUiMode = mode;
    setStorage(UI_MODE_KEY, mode);
  }

  /** Only once the sign-in passphrase has been accepted. */
  openSession() {
    this.isChatLoggedIn = true;
    setStorage(LOGGED_IN_KEY, 'true');
  }

  /** The conversations stay as they are. */
  lockSession() {
    this.isChatLoggedIn = false;
    setStorage(LOGGED_IN_KEY, 'false');
  }

  /** @param {string} id */
  selectConversation(id) {
    this.activeContact = id;
  }

  /**
   * The user's own message to the conversation shown; the whole map is then
   * stored. A text of blanks changes nothing.
   * @param {string} text
   * @returns {boolean} whether a message was added
   */
  appendMessage(text) {
    const trimmed = String(text).trim();
    if (!trimmed) return false;
    const date = this.now();
    let list = this.messagesStore.get(this.activeContact);
    if (!list) {
      list = [];
      this.messagesStore.set(this.activeContact, list);
    }
    list.push({ id: date.getTime(), sender: 'me', text: trimmed, time: formatTime(date) });
    setStorage(MESSAGES_KEY, serializeConversations(this.messagesStore));
    return true;
  }

  /**
   * Shows the conversation with `recipient`, starting it with the handshake
   * line when there is none yet. An existing conversation keeps its messages.
   * Nothing is stored here: a new conversation reaches storage with its first
   * message.
   * @param {string} recipient
   */
  openConversation(recipient) {
    if (!this.messagesStore.has(recipient)) {
      this.messagesStore.set(recipient, [
        { id: this.now().getTime(), sender: recipient, text: HANDSHAKE_TEXT, time: HANDSHAKE_TIME },
      ]);
    }
    this.activeContact = recipient;
  }

  toggleRecording() {
    this.isVoiceRecording = !this.isVoiceRecording;
  }

  /**
   * @param {string} id
   * @returns {MessageRecord[]} the conversation's records, or none
   */
  readConversation(id) {
    return this.messagesStore.get(id) ?? [];
  }

  /**
   * The conversations the list offers after the fixed contacts: every other
   * one held, in the order they were opened (or stored).
   * @returns {string[]}
   */
  extraConversations() {
    return [...this.messagesStore.keys()].filter((id) => !fixedContact(id));
  }
}

/** The model of this page, loaded once when the bundle is evaluated. */
export const chatModel = new ChatModel();
