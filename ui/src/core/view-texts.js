// The views' own texts, looked up through `t` like the dictionary's shared
// texts (i18n-texts.js) but neither served as dictionary files nor replaced by
// them. A row holds [Chinese, English], or one text that both languages show:
// the tool panel's and the classic messenger's texts are fixed Chinese, and a
// few are bilingual in themselves. A "{name}" is filled in by the caller.

/** @type {Record<string, Record<string, string | [string, string]>>} */
const VIEW_TEXTS = {
  // The API client's refusals; the local one names the local gateway's address.
  refusal: {
    local_offline: [
      '本地节点未启动或无法连接 ({address})。使用本地节点需要用户本地真实有节点运行。请启动本地进程或切换至远程网关。',
      'Local node is offline or unreachable ({address}). Local mode requires an actual running Tavix node daemon.',
    ],
    missing_token: [
      '使用远程节点需要身份鉴权 (Auth Token)。请在“系统设置”中配置有效的访问凭证。',
      'Remote node requires authentication credentials (Auth Token). Please configure a valid token in Settings.',
    ],
  },
  probe: {
    no_answer: ['{ms} 毫秒内无响应', 'No answer within {ms} ms'],
  },
  // The node badge, the DID pill and the lock marks.
  badge: {
    local_online: ['本地节点: 在线', 'Local Node: Online'],
    local_checking: ['本地节点: 检测中...', 'Local Node: Checking...'],
    local_offline: ['本地节点: 离线 (未启动)', 'Local Node: Offline (Not Running)'],
    remote: ['远程网关: ', 'Remote: '],
    remote_auth_required: ['远程网关: 待鉴权凭证', 'Remote: Auth Required'],
    remote_disconnected: ['远程网关: 无法连接', 'Remote: Disconnected'],
    did_offline: ['本地节点离线 (无可用身份)', 'Local: Offline (No Node)'],
    locked: ['已锁定: 本地节点未运行 (仅开放系统设置)', 'Locked: Local node is offline (Settings only)'],
  },
  notice: {
    clipboard_unavailable: ['剪贴板不可用', 'Clipboard unavailable'],
  },
  shell: {
    gate: [
      '本地节点未启动。使用本地节点需要用户本地真实有节点运行，当前仅开放【系统设置】页。',
      'Local node is offline. Local mode requires a running node; only Settings is accessible.',
    ],
    locked_item: ['本地节点未启动，当前仅开放【系统设置】页。', 'Local node is offline. Only Settings is accessible.'],
    command_prompt: '全局快捷检索 / 命令 (输入 {tabs}):',
    installed: 'Tavix 客户端已成功安装到本地设备',
    render_error_title: '⚠️ 模块加载异常 / Component Render Error',
    render_error_text: '无法加载模块 ',
    render_error_home: '返回首页 / Return Home',
  },
  // The bottom bar's short labels, as the page first shows them in Chinese.
  bottom: {
    home: '总览',
    chat: '通讯',
    files: '存储',
    apps: '应用',
    network: '网络',
    settings: '设置',
  },
  // The tool panel: fixed Chinese, with a few English words.
  panel: {
    title_home: '节点实时总览',
    title_forum: '真实社区论坛',
    title_files: 'Cofrex 分块对象存储',
    title_apps: 'Pakro 与原生应用管理',
    title_network: 'Kavren8 / HXP 实时网络能力',
    title_identity: '身份、所有权与白名单审批',
    title_devtools: '原生开发工具与 MCP 目录',
    downloads: '各平台软件下载 / Downloads',
    intro: '操作使用已鉴权的真实后端。工具结果仅代表其声明的阶段；验签、暂存、安装、激活分别显示。',
    token: 'Node administrator token（只保存在当前页面内存）',
    load: '连接并刷新工具',
    count: '已鉴权：{count} 个工具，本页 {kept} 个',
    arguments: '参数 JSON',
    confirm: '我确认执行所选写操作',
    run: '执行',
    upload: '分块上传实际内容',
    upload_note: '上传只保存加密对象；上传不代表安装。',
    download_object: '对象 manifest_digest',
    download: '验证并下载实际内容',
    native_name: '原生包 ID（须匹配签名）',
    native_version: '原生包版本（须匹配签名）',
    stage: '生成 v2 引用包并验证原生签名暂存',
    progress: '上传 {done}/{total} 字节',
    failure: '操作失败：',
    no_tool: '请先连接并选择工具',
    unconfirmed: '写操作需要明确确认',
    no_annotations: '工具描述缺少 annotations，无法执行',
    no_tool_list: '工具列表缺少 tools',
    upload_unconfirmed: '上传写操作需要明确确认',
    no_file: '请选择文件',
    // Names for the panel's fields that show no text of their own.
    tool: ['工具', 'Tool'],
    file: ['要上传的文件', 'File to upload'],
    store: ['对象存储区', 'Object store'],
  },
  // The messenger's notices and prompts.
  messenger: {
    to_classic: '已切换至鸣笺经典丰富版',
    to_minimalist: '已切换至 Brisle 现代简约版',
    signed_in: '鸣笺已进入会话',
    locked: '已锁定会话并返回登录页',
    new_conversation: '已建立新会话',
    recording: '正在录音… 再次点击发送',
    voice_sent: '语音已发送',
    voice_token: '[音: 语音 3秒]',
    image_prompt: '输入图片或 NRS/Cofrex 附件文件名发送 (例如: PHOTO.jpg 或 WELCOME.txt):',
    image_token: '[图: {name} | nrs://{name}]',
    video_prompt: '输入视频附件名称发送 (例如: clip.mp4):',
    video_token: '[视: {name}]',
    checking: ['验证中…', 'Checking…'],
    passphrase_set: ['已设置本设备的鸣笺口令：此后在本设备登录需使用同一口令。', 'Passphrase set: later sign-ins on this device need the same passphrase.'],
    open_chip: ['打开与该用户的会话', 'Open the conversation with this user'],
    passphrase_empty: ['请输入口令。', 'Enter a passphrase.'],
    passphrase_wrong: ['口令不正确，会话仍保持锁定。', 'Wrong passphrase; the session stays locked.'],
    passphrase_damaged: [
      '本设备保存的口令校验记录已损坏；可在系统设置中重置客户端后重新设置口令。',
      'The passphrase check stored on this device is damaged; reset the client in Settings to set a new passphrase.',
    ],
    passphrase_unavailable: [
      '此页面无法使用浏览器的加密接口（需经 https、localhost 或客户端窗口打开），无法校验口令。',
      'This page cannot use the browser’s cryptography (it needs https, localhost or the client window), so the passphrase cannot be checked.',
    ],
  },
  // The classic messenger: fixed Chinese, one character on each of its round buttons.
  classic: {
    brand: '鸣笺',
    edition: '经典版',
    sign_in: '登录你的账户',
    username: '用户名',
    password: '密码',
    enter: '进入',
    back: '返回',
    back_title: '返回联系人',
    online: '在线',
    admin: '管理用户',
    admin_mark: '管',
    logout: '退出',
    logout_mark: '退',
    admin_title: '用户与联系人 (鸣笺)',
    admin_text: '点选某用户，再勾选其可聊天联系人；端到端双向密钥生效。',
    close: '关闭',
    search: '搜索联系人',
    image: '发送图片',
    image_title: '从保险库/本地发送图片与附件',
    image_mark: '图',
    video: '发送视频',
    video_title: '发送视频附件',
    video_mark: '视',
    voice: '录制语音',
    voice_title: '录制语音消息',
    voice_mark: '音',
    stop_mark: '停',
    message: '消息',
    send: '发送',
    send_mark: '发',
  },
  // The settings page.
  settings_page: {
    banner_title: ['本地真实节点未运行 — 当前仅开放系统设置', 'Local Node Required — Only Settings Accessible'],
    banner_text: [
      '当前客户端处于【本地节点】模式，但未在本地检测到运行中的 Tavix 节点服务 (http://127.0.0.1:8185)。在本地真实节点启动前，总览、聊天、文件存储、身份等其他选项卡已锁定。您可以启动本地节点后重试探测，或在此直接切换至远程网关。',
      'You are currently in Local Node Mode, but no Tavix daemon is detected at http://127.0.0.1:8185. All other tabs (Home, Chat, Files, Apps, Identity, etc.) are locked until a real node is verified, or until you switch to a remote gateway.',
    ],
    banner_probe: ['立即探测本地节点 (8185)', 'Probe Local Node (8185)'],
    banner_switch: ['一键切换至远程网关', 'One-Click Switch to Remote Gateway'],
    subtitle: [
      '配置本地/远程节点拓扑、身份鉴权凭证、组件按需生命周期、外观主题与无障碍交互',
      'Configure local/remote node topology, authentication credentials, component lifecycle, themes and accessibility',
    ],
    mode_label: ['客户端运行模式', 'Runtime Mode'],
    endpoint_label: ['当前生效网关端点', 'Active Gateway Endpoint'],
    hint_local: [
      '💡 本地模式将所有 RPC 与交互直接打入本地主机。本机必须真实运行有 Tavix 节点服务。',
      '💡 Local mode routes all RPC and transactions directly to localhost. A real running Tavix node is required.',
    ],
    hint_remote: [
      '💡 远程模式通过云端可信网关中继访问，必须配置有效的访问鉴权 Token。',
      '💡 Remote mode routes traffic through an authenticated cloud gateway. Authentication token is mandatory.',
    ],
    help_notice: ['节点未就绪提示:', 'Notice:'],
    theme_title: ['外观主题', 'Appearance Theme'],
    reset_title: ['危险操作 / 缓存清理', 'Danger Zone / Cache Reset'],
    reset_text: [
      '重置本地缓存、断开网关会话，但不会删除您存储在 NRS/Cofrex 中的链上物理密文：',
      'Reset local client cache and session state. On-chain ciphertext in NRS/Cofrex will not be deleted:',
    ],
    reset_button: ['清除客户端本地缓存并重置会话', 'Clear Local Cache & Reset Session'],
    probe_failed: ['本地真实节点未响应: ', 'Local node unreachable: '],
    probe_online: ['本地真实节点检测通过，状态在线！', 'Local node verified online!'],
    switched_remote: ['已切换至远程网关模式', 'Switched to Remote Gateway mode'],
    probing: ['正在探测...', 'Probing...'],
    probe_verified: ['本地真实节点检测通过，状态在线！', 'Local node verified successfully!'],
    mode_switched: ['客户端运行模式已切换为: ', 'Runtime mode switched to '],
    endpoint_saved: ['端点已更新', 'Endpoint saved'],
    theme_switched: ['主题已切换为: ', 'Theme switched to: '],
    reset_confirm_title: ['重置确认', 'Reset Confirmation'],
    reset_confirm_text: [
      '确定要清空本地所有会话与缓存吗？应用将恢复初始设置。',
      'Are you sure you want to clear all local sessions and caches? The app will reset to defaults.',
    ],
    reset_done: ['缓存已清空，正在重置客户端...', 'Cache cleared, resetting client...'],
    mode_local: ['纯本地私有节点环境', 'Local Private Environment'],
    mode_remote: ['连接远程主网关', 'Remote Gateway Node'],
    mode_hybrid: ['本地存储 + 远程共识中继', 'Local Storage + Remote Relay'],
    language_title: '语言 / Language',
    language_zh: '🇨🇳 简体中文',
    language_en: '🇬🇧 English',
    language_switched: 'Language switched to: ',
  },
  node_card: {
    default_badge: ['官方默认', 'System Default'],
    subtitle: ['支持多节点切换与鉴权配置', 'Custom Endpoints & Auth Tokens'],
    check_ok: ['节点鉴权成功！延迟: ', 'Node auth verified! Latency: '],
    check_failed: ['节点鉴权未通过: ', 'Auth failed: '],
    activated: ['当前生效远程节点已切换', 'Active node updated'],
    not_found: ['节点不存在: ', 'Node not found: '],
    token_saved: ['节点鉴权凭证已保存', 'Auth token saved for node'],
    delete_title: ['删除远程节点', 'Delete Remote Node'],
    delete_text: ['确定要删除此自定义远程节点吗？', 'Are you sure you want to remove this custom remote node?'],
    deleted: ['远程节点已删除', 'Remote node removed'],
    url_required: ['节点 URL 不能为空', 'Node URL is required'],
    url_scheme: ['节点 URL 必须以 http:// 或 https:// 开头', 'URL must start with http:// or https://'],
    token_required: ['使用远程节点必须配置鉴权凭证 (Auth Token)', 'Auth Token is required for remote node'],
    added: ['自定义远程节点已添加，正在测试鉴权...', 'Custom remote node added, testing authentication...'],
    added_ok: ['新节点鉴权成功，随时可切换使用！', 'New node authenticated and ready!'],
    added_failed: ['节点已添加，但鉴权未通过: ', 'Node added but auth failed: '],
    unverified: '未验证',
    name_example: 'e.g. 自建私有网关 / Private Cloud Gateway',
    url_example: 'https://node.example.com',
    token_example: 'tvx_sk_3f9c2a7e...',
  },
  launcher: {
    stop: ['⏹️ 停止服务', '⏹️ Stop Service'],
    start: ['▶️ 启动服务', '▶️ Start Service'],
    port: ['本地端口', 'Local Port'],
    status: ['状态', 'Status'],
    subtitle: ['按需独立加载，避免强制全量开销', 'On-demand loading to save system overhead'],
    intro: [
      '客户端无需强制常驻所有服务，您可以根据使用场景自由启闭本地后台进程：',
      'The client does not mandate all daemon processes to run permanently. You can toggle local background microservices freely:',
    ],
    no_host: '此浏览器没有本地进程管理权限；请通过原生客户端或服务管理器操作',
  },
  // The settings page's shortcut card, one entry a digit, in route order.
  shortcut: {
    home: ['首页总览', 'Home Overview'],
    chat: ['Brisle 通讯', 'Brisle Comms'],
    forum: ['社区论坛', 'Community Forum'],
    files: ['安全存储', 'Safe Storage'],
    apps: ['应用中心', 'App Store'],
    network: ['网络节点', 'Mesh Nodes'],
    identity: ['身份与贡献', 'Identity & Stake'],
    devtools: ['开发工具', 'Dev Tools'],
    settings: ['系统设置', 'System Settings'],
  },
};

/**
 * A view's text in a language, or undefined when there is none.
 * @param {string} path "section.key"
 * @param {'zh'|'en'} language
 * @returns {string|undefined}
 */
export function viewText(path, language) {
  const [section, key, ...rest] = String(path).split('.');
  if (rest.length > 0 || !Object.hasOwn(VIEW_TEXTS, section) || !Object.hasOwn(VIEW_TEXTS[section], key)) return undefined;
  const row = VIEW_TEXTS[section][key];
  return typeof row === 'string' ? row : row[language === 'en' ? 1 : 0];
}
