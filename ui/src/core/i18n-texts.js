// The shared interface texts, the one source of the built-in dictionaries and
// of the served dictionary files. Each key holds [Chinese, English], so both
// languages always have the same sections and keys in the same order.
import { LOCAL_GATEWAY_URL } from './local-gateway.js';

const TEXTS = {
  app: {
    title: ['Tavix 统一图形客户端', 'Tavix Unified Graphical Client'],
    subtitle: ['去中心化原生操作系统与应用生态控制中心', 'Decentralized Native OS & Application Ecosystem Console'],
    version: ['v1.0.0 (Core Native)', 'v1.0.0 (Core Native)'],
    status_online: ['正常运行', 'Online'],
    status_offline: ['已断开', 'Disconnected'],
    status_connecting: ['连接中...', 'Connecting...'],
    mode_local: ['本地节点', 'Local Node'],
    mode_remote: ['远程网关', 'Remote Gateway'],
    mode_hybrid: ['混合模式', 'Hybrid Mode'],
    switch_lang: ['语言 / Language', 'Language / 语言'],
    theme_dark: ['赛博深黑', 'Cyber Dark'],
    theme_light: ['清爽明亮', 'Clean Light'],
    theme_contrast: ['高对比度', 'High Contrast'],
  },
  nav: {
    home: ['首页总览', 'Home'],
    chat: ['加密通讯', 'Brisle'],
    forum: ['社区论坛', 'Forum'],
    files: ['安全存储', 'Files & Vault'],
    apps: ['应用中心', 'App Store'],
    network: ['网络节点', 'Network Nodes'],
    identity: ['身份与贡献', 'Identity & PoUW'],
    devtools: ['开发工具', 'Dev Tools'],
    settings: ['系统设置', 'Settings'],
  },
  common: {
    confirm: ['确认', 'Confirm'],
    cancel: ['取消', 'Cancel'],
    delete: ['删除', 'Delete'],
    save: ['保存', 'Save'],
    edit: ['编辑', 'Edit'],
    copy: ['复制', 'Copy'],
    copied: ['已复制到剪贴板', 'Copied to clipboard'],
    refresh: ['刷新', 'Refresh'],
    search: ['搜索...', 'Search...'],
    loading: ['加载中...', 'Loading...'],
    success: ['成功', 'Success'],
    error: ['错误', 'Error'],
    details: ['详情', 'Details'],
    actions: ['操作', 'Actions'],
    status: ['状态', 'Status'],
    name: ['名称', 'Name'],
    version: ['版本', 'Version'],
    size: ['大小', 'Size'],
    date: ['日期', 'Date'],
    upload: ['上传', 'Upload'],
    download: ['下载', 'Download'],
    view_raw: ['查看原始数据', 'View Raw'],
    advanced: ['高级选项', 'Advanced'],
    close: ['关闭', 'Close'],
  },
  home: {
    welcome: ['欢迎使用 Tavix 统一客户端', 'Welcome to the Tavix Unified Client'],
    welcome_sub: ['在一处查看并操作您的节点、网关与配套服务', 'Watch and operate your node, its gateway and companion services in one place'],
    quick_actions: ['快捷操作', 'Quick Actions'],
    system_health: ['系统健康状态', 'System Health'],
    gateway_telemetry: ['网关遥测', 'Gateway Telemetry'],
    recent_activity: ['最近活动', 'Recent Activity'],
    act_chat: ['发起加密通讯', 'Start a Secure Chat'],
    act_files: ['管理安全存储', 'Manage Secure Storage'],
    act_forum: ['浏览社区论坛', 'Browse the Forum'],
    act_apps: ['打开应用中心', 'Open the App Center'],
    act_network: ['查看网络节点', 'View Network Nodes'],
    local_offline_alert: [
      `⚠️ 未检测到本地真实节点: 当前处于本地模式，但 ${LOCAL_GATEWAY_URL} 未响应。使用本地节点需要用户本地真实有节点运行。`,
      `⚠️ No local real node detected: Currently in local mode, but ${LOCAL_GATEWAY_URL} is not responding. Local mode requires an actual running Tavix node.`,
    ],
    remote_unauth_alert: [
      '🔒 远程节点需要身份鉴权: 当前活跃远程节点尚未配置有效的 Auth Token 凭证。',
      '🔒 Remote node requires authentication: Active remote node does not have a valid Auth Token configured.',
    ],
    switch_remote: ['切换至远程网关', 'Switch to Remote Gateway'],
    config_auth: ['配置鉴权凭证', 'Configure Auth Token'],
    probe_local: ['探测本地节点', 'Probe Local Node'],
  },
  chat: {
    title: ['Brisle 端到端加密通讯', 'Brisle End-to-End Encrypted Messenger'],
    dual_ui: ['界面风格切换', 'UI Switcher'],
    ui_minimalist: ['现代简约版', 'Modern Minimalist'],
    ui_classic: ['经典丰富版', 'Classic Rich'],
    ui_switch_tip: ['可随时在两种界面风格之间切换，会话内容保持不变', 'Switch between the two layouts at any time; your conversations stay as they are'],
    contacts: ['联系人', 'Contacts'],
    new_conversation: ['新建加密对话', 'New Secure Chat'],
    enter_recipient: ['输入对方 DID 或公钥地址', 'Enter recipient DID or public key'],
    send: ['发送', 'Send'],
    input_placeholder: ['输入加密消息...', 'Type encrypted message...'],
    attach_file: ['附加文件', 'Attach File'],
    encryption_badge: ['端到端加密', 'End-to-End Encrypted'],
    empty_messages: ['暂无消息，发送第一条加密消息开始对话', 'No messages yet. Send the first encrypted message to start.'],
  },
  forum: {
    title: ['Ostrel 去中心化社区论坛', 'Ostrel Decentralized Community Forum'],
    new_post: ['发布新帖', 'New Post'],
    post_title: ['帖子标题', 'Post Title'],
    post_category: ['分类', 'Category'],
    post_content: ['帖子内容', 'Content'],
    sign_and_publish: ['签名并发布', 'Sign & Publish'],
    cat_governance: ['治理提案', 'Governance'],
    cat_technical: ['技术讨论', 'Technical'],
    cat_apps: ['应用生态', 'Apps & Ecosystem'],
    cat_general: ['综合讨论', 'General'],
    signature_verified: ['签名已验证', 'Signature Verified'],
    replies: ['回复', 'Replies'],
  },
  files: {
    title: ['NRS & Cofrex 安全存储保险库', 'NRS & Cofrex Secure Storage Vault'],
    vault_type: ['存储类型', 'Vault Type'],
    vault_nrs: ['NRS 分布式存储', 'NRS Distributed Storage'],
    vault_cofrex: ['Cofrex 加密保险库', 'Cofrex Encrypted Vault'],
    upload_file: ['上传文件', 'Upload File'],
    create_folder: ['新建文件夹', 'New Folder'],
    stealth_mode: ['隐匿模式', 'Stealth Mode'],
    drop_tip: ['将文件拖放到此处上传', 'Drop files here to upload'],
    download: ['下载', 'Download'],
    delete_confirm: ['确定要删除此文件吗？此操作无法撤销。', 'Delete this file? This cannot be undone.'],
  },
  apps: {
    title: ['Pakro 去中心化应用中心', 'Pakro Decentralized App Center'],
    subtitle: ['浏览、安装并管理经过签名验证的去中心化应用', 'Browse, install and manage signature-verified decentralized apps'],
    install_pkg: ['安装应用包', 'Install Package'],
    installed_tab: ['已安装', 'Installed'],
    market_tab: ['应用市场', 'Marketplace'],
    rollback: ['回滚', 'Roll Back'],
    uninstall: ['卸载', 'Uninstall'],
    update: ['更新', 'Update'],
    publisher: ['发布者', 'Publisher'],
    digest: ['摘要', 'Digest'],
    dependencies: ['依赖项', 'Dependencies'],
    dep_check_ok: ['依赖检查通过', 'Dependency check passed'],
    install_confirm: ['确定要安装此应用包吗？', 'Install this package?'],
    uninstall_confirm: ['确定要卸载此应用吗？', 'Uninstall this app?'],
  },
  network: {
    title: ['Kavren8 & HXP 网络节点网格', 'Kavren8 & HXP Network Mesh'],
    subtitle: ['管理网格连接、洋葱路由与网络配置', 'Manage mesh connections, onion routing and network profiles'],
    profiles_title: ['网络配置文件', 'Network Profiles'],
    virtual_broker: ['虚拟代理', 'Virtual Broker'],
    k8r2_import: ['导入 K8R2 配置', 'Import K8R2 Profile'],
    hxp_title: ['HXP 洋葱网关', 'HXP Onion Gateway'],
    hops: ['跳数', 'Hops'],
    ping_test: ['延迟测试', 'Ping Test'],
    privacy_masked: ['隐私信息已隐藏', 'Privacy Masked'],
    node_topology: ['节点拓扑', 'Node Topology'],
    local_node: ['本地节点', 'Local Node'],
    remote_nodes: ['远程节点', 'Remote Nodes'],
    manage_nodes: ['管理节点', 'Manage Nodes'],
  },
  identity: {
    title: ['身份管理与贡献证明 (PoUW)', 'Identity & Proof of Useful Work (PoUW)'],
    did: ['去中心化身份 (DID)', 'Decentralized Identity (DID)'],
    kdn_domain: ['KDN 域名', 'KDN Domain'],
    pouw_status: ['贡献证明状态', 'PoUW Status'],
    engine_reward: ['引擎奖励', 'Engine Rewards'],
    apply_weight: ['申请权重', 'Apply for Weight'],
    export_keys: ['导出密钥', 'Export Keys'],
    switch_account: ['切换账户', 'Switch Account'],
  },
  devtools: {
    title: ['原生组件全功能开发工具箱', 'Native Component Developer Studio'],
    subtitle: ['查询链上数据、运行合约并调试原生组件', 'Query chain data, run contracts and debug native components'],
    tab_ostrel: ['Ostrel 链查询', 'Ostrel Chain'],
    tab_vex: ['Vex 执行器', 'Vex Runner'],
    tab_kqm: ['KQM 计算器', 'KQM Calculator'],
    tab_rq12: ['RQ12 汇编器', 'RQ12 Assembler'],
    tab_mcp: ['MCP 工具', 'MCP Tools'],
    ostrel_query: ['执行查询', 'Run Query'],
    vex_run: ['运行', 'Run'],
    kqm_calc: ['计算', 'Calculate'],
    rq12_asm: ['汇编', 'Assemble'],
    rq12_run: ['运行', 'Run'],
    rq12_step: ['单步执行', 'Step'],
    rq12_reset: ['重置', 'Reset'],
  },
  settings: {
    title: ['系统与组件生命周期设置', 'System & Component Lifecycle Settings'],
    runtime_mode: ['客户端运行模式配置', 'Client Runtime Mode'],
    local_gateway_url: ['本地网关地址', 'Local Gateway URL'],
    components_lifecycle: ['按需组件启动管理 (On-demand Launcher)', 'On-Demand Component Launcher'],
    comp_ostrel: ['Ostrel 区块链', 'Ostrel Blockchain'],
    comp_kavren8: ['Kavren8 网格集群', 'Kavren8 Mesh Cluster'],
    comp_nrs: ['NRS 与 Pakro 存储', 'NRS & Pakro Storage'],
    comp_brisle: ['Brisle 通讯桥', 'Brisle Bridge'],
    comp_hxp: ['HXP 洋葱网关', 'HXP Onion Gateway'],
    accessibility: ['无障碍与键盘导航', 'Accessibility & Keyboard Navigation'],
    keyboard_shortcuts: [
      '快捷键说明: [1-9] 切换模块，[Esc] 关闭弹窗，[Ctrl+K] 全局搜索',
      'Shortcuts: [1-9] Switch Modules, [Esc] Close Modals, [Ctrl+K] Global Search',
    ],
    local_node_title: ['本地节点连接与真实状态', 'Local Node Connection & Real Verification'],
    local_node_desc: [
      '使用本地节点需要用户本地真实有节点运行。若本地未启动，客户端将无法进行写操作与本地 RPC 交互。',
      'Using local node requires an actual Tavix node daemon running locally. If not running, local RPC and write operations are blocked.',
    ],
    local_node_probe: ['探测本地节点', 'Probe Local Node'],
    local_node_online: ['本地真实节点在线', 'Local Real Node Online'],
    local_node_offline: ['未检测到本地真实节点', 'No Local Real Node Detected'],
    local_node_checking: ['检测本地节点中...', 'Probing Local Node...'],
    local_node_help: [
      '本地启动指引: 请在终端执行 systemctl start tavix-gateway 或运行 ./tools/control_center.sh',
      "Start local node daemon: run 'systemctl start tavix-gateway' or './tools/control_center.sh' in terminal.",
    ],
    remote_nodes_title: ['远程节点网关与鉴权管理', 'Remote Node Gateways & Auth Management'],
    remote_nodes_desc: [
      '使用远程节点需要身份鉴权 (Auth Token)。您可以自定义添加新的远程节点并测试连接与鉴权有效性。',
      'Using a remote node requires authentication (Auth Token). You can add custom remote nodes and test their connection and auth validity.',
    ],
    add_node: ['添加新远程节点', 'Add New Remote Node'],
    node_name: ['节点名称', 'Node Name'],
    node_url: ['节点地址 (URL)', 'Node Endpoint (URL)'],
    auth_token: ['鉴权凭证 (Auth Token)', 'Auth Token'],
    auth_token_tip: ['用于 Bearer / X-Tavix-Auth 远程身份验证', 'Used for Bearer / X-Tavix-Auth remote authentication'],
    test_auth: ['测试鉴权', 'Test Auth'],
    set_active: ['设为活跃', 'Set Active'],
    active_badge: ['当前活跃', 'Active'],
    auth_valid: ['鉴权通过', 'Auth Verified'],
    auth_invalid: ['鉴权失败', 'Auth Failed'],
    auth_required: ['待鉴权', 'Auth Required'],
    delete_node: ['删除节点', 'Delete Node'],
    cannot_delete_default: ['系统默认节点不可删除', 'The default system node cannot be deleted'],
    add_node_btn: ['添加并测试该节点', 'Add & Verify Node'],
  },
};

// Served in i18n/zh.json and i18n/en.json only, after the built-in chat keys.
const CHAT_FILE_TEXTS = {
  login_title: ['Brisle 密聊身份登录', 'Brisle Identity Sign In'],
  login_desc: ['选择您偏好的 UI 风格并解锁端到端加密会话凭证', 'Choose your preferred UI style and unlock your end-to-end encrypted session'],
  login_btn: ['登录并进入加密通讯', 'Sign In & Enter Encrypted Chat'],
  username_placeholder: ['输入用户名或 DID', 'Enter username or DID'],
  passphrase_placeholder: ['输入加密私钥密码 / 会话密令', 'Enter private key passphrase / session secret'],
  logout_btn: ['锁定会话 / 退出', 'Lock Session / Sign Out'],
  classic_telemetry: ['经典版实时安全信令与拓扑遥测', 'Classic Mode Real-Time Security Signaling & Telemetry'],
  ratchet_status: ['双棘轮状态: 就绪', 'Double Ratchet: Ready'],
  cipher_info: ['加密套件: XChaCha20-Poly1305 / HKDF-SHA256', 'Cipher Suite: XChaCha20-Poly1305 / HKDF-SHA256'],
  onion_route: ['中继节点: HXP Onion 3-Hop Multi-Path', 'Relay Router: HXP Onion 3-Hop Multi-Path'],
};

const LANGUAGE_INDEX = { zh: 0, en: 1 };

function pick(section, index) {
  return Object.fromEntries(Object.entries(section).map(([key, texts]) => [key, texts[index]]));
}

function dictionaryFor(language, withFileTexts) {
  const index = LANGUAGE_INDEX[language];
  const dictionary = {};
  for (const [name, section] of Object.entries(TEXTS)) {
    dictionary[name] = pick(withFileTexts && name === 'chat' ? { ...section, ...CHAT_FILE_TEXTS } : section, index);
  }
  return dictionary;
}

/** The dictionaries built into the bundle: 12 sections, 180 keys per language. */
export const BUILTIN_I18N = { zh: dictionaryFor('zh', false), en: dictionaryFor('en', false) };

/**
 * The dictionary served as `i18n/<language>.json`: the built-in set plus the
 * messenger's sign-in and telemetry texts.
 * @param {'zh'|'en'} language
 */
export function servedDictionary(language) {
  return dictionaryFor(language, true);
}
