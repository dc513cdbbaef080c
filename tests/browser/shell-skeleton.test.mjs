// The page as served: its head, the frame's elements with the names, texts and
// tooltips the scripts and the style sheet rely on, and the worker registration
// of its inline script.
import assert from 'node:assert/strict';
import { test } from 'node:test';
import { useShellBrowser, waitForConsole } from '../support/shell-page.mjs';

const REMOTE = { tavix_mode: 'remote', tavix_lang: 'zh' };

const env = useShellBrowser();

/** index.html as served, parsed without running it, reduced to what the tests compare. */
function servedPage(page) {
  return page.evaluate(async () => {
    const source = await (await fetch('index.html', { cache: 'no-store' })).text();
    const doc = new DOMParser().parseFromString(source, 'text/html');
    const byId = (id) => doc.getElementById(id);
    const text = (element) => (element ? element.textContent.trim() : null);
    const meta = (name) => doc.querySelector(`meta[name="${name}"]`)?.getAttribute('content') ?? null;
    const link = (rel) => doc.querySelector(`link[rel="${rel}"]`)?.getAttribute('href') ?? null;
    const items = (selector, icon, label) =>
      [...doc.querySelectorAll(selector)].map((item) => [
        item.tagName,
        item.className,
        item.getAttribute('href'),
        item.dataset.tab,
        text(item.querySelector(icon)),
        text(item.querySelector(label)),
      ]);
    const button = (id) => {
      const element = byId(id);
      return {
        tag: element.tagName,
        className: element.className,
        hidden: element.style.display === 'none',
        tooltip: element.getAttribute('title'),
        text: text(element),
      };
    };
    const childIds = (element) => [...element.children].map((child) => `${child.tagName}#${child.id}`);
    const placeholder = byId('app-loading-placeholder');
    const sidebarFooter = doc.querySelector('#sidebar .sidebar-footer');
    const scripts = [...doc.body.querySelectorAll('script')];
    return {
      root: { lang: doc.documentElement.lang, theme: doc.documentElement.dataset.theme },
      charset: doc.querySelector('meta[charset]')?.getAttribute('charset'),
      viewport: meta('viewport'),
      title: doc.title,
      stylesheet: link('stylesheet'),
      icon: decodeURIComponent(link('icon')),
      manifest: link('manifest'),
      touchIcon: link('apple-touch-icon'),
      metas: Object.fromEntries(
        [
          'mobile-web-app-capable',
          'apple-mobile-web-app-capable',
          'apple-mobile-web-app-status-bar-style',
          'apple-mobile-web-app-title',
          'theme-color',
        ].map((name) => [name, meta(name)]),
      ),
      body: childIds(doc.body),
      appRoot: childIds(byId('app-root')),
      brand: ['.brand-icon', '.brand-title', '.brand-ver'].map((selector) =>
        text(doc.querySelector(`#sidebar .brand-header ${selector}`)),
      ),
      navMenuTag: doc.querySelector('#sidebar .nav-menu')?.tagName,
      nav: items('#sidebar .nav-menu > a', '.nav-icon', '.nav-label'),
      badge: {
        className: byId('sidebar-node-status').className,
        inFooter: sidebarFooter?.contains(byId('sidebar-node-status')),
        dot: Boolean(byId('sidebar-node-status').querySelector('.status-dot')),
        label: text(byId('sidebar-node-label')),
        footerLine: text(sidebarFooter?.lastElementChild),
      },
      topbar: {
        tag: byId('topbar').tagName,
        mainChildren: childIds(byId('main-viewport')),
        title: [byId('current-page-title').tagName, byId('current-page-title').className, text(byId('current-page-title'))],
        titleOnLeft: Boolean(doc.querySelector('.topbar-left #current-page-title')),
        modePill: text(doc.querySelector('.topbar-left .mode-pill')),
        right: [...doc.querySelector('.topbar-right').children].map((child) => child.id),
        install: button('pwa-install-btn'),
        language: button('quick-lang-btn'),
        theme: button('quick-theme-btn'),
        did: { className: byId('user-did-pill').className, tooltip: byId('user-did-pill').title, text: text(byId('user-did-pill')) },
      },
      content: {
        children: childIds(byId('content-container')),
        placeholder: [...placeholder.children].map(text),
        style: {
          display: placeholder.style.display,
          direction: placeholder.style.flexDirection,
          minHeight: placeholder.style.minHeight,
          gap: placeholder.style.gap,
          padding: placeholder.style.padding,
        },
      },
      bottom: items('#bottombar > a', '.bottom-icon', '.bottom-label'),
      modal: {
        className: byId('modal-overlay').className,
        card: Boolean(byId('modal-overlay').querySelector(':scope > .modal-card')),
        title: [byId('modal-title').tagName, text(byId('modal-title'))],
        titleInHeader: Boolean(doc.querySelector('.modal-card > .modal-header > #modal-title')),
        parts: [...doc.querySelector('.modal-card').children].map((child) => `${child.id}.${child.className}`),
      },
      scripts: scripts.map((script) => script.getAttribute('src') ?? 'inline'),
    };
  });
}

test('the served page carries the head and the frame the scripts and the style sheet address', async () => {
  await env.withShell({ storage: REMOTE }, async (shell) => {
    const seen = await servedPage(shell.page);
    assert.deepEqual(seen.root, { lang: 'zh-CN', theme: 'dark' });
    assert.equal(seen.charset.toLowerCase(), 'utf-8');
    assert.equal(seen.viewport, 'width=device-width, initial-scale=1.0, maximum-scale=1.0, user-scalable=no, viewport-fit=cover');
    assert.equal(seen.title, 'Tavix 统一图形客户端');
    assert.equal(seen.stylesheet, 'style.css');
    assert.match(seen.icon, /^data:image\/svg\+xml,<svg [^>]*viewBox="0 0 100 100"[^>]*><text y="\.9em" font-size="90">⚡<\/text><\/svg>$/);
    assert.equal(seen.manifest, 'manifest.json');
    assert.equal(seen.touchIcon, 'icons/icon-192.png');
    assert.deepEqual(seen.metas, {
      'mobile-web-app-capable': 'yes',
      'apple-mobile-web-app-capable': 'yes',
      'apple-mobile-web-app-status-bar-style': 'black-translucent',
      'apple-mobile-web-app-title': 'Tavix',
      'theme-color': '#0284c7',
    });

    // toast-alerts: drawn nowhere, it carries the error toasts' assertive announcements.
    assert.deepEqual(seen.body, ['DIV#app-root', 'DIV#modal-overlay', 'DIV#toast-container', 'DIV#toast-alerts', 'SCRIPT#', 'SCRIPT#']);
    assert.deepEqual(seen.scripts, ['inline', 'app.js']);
    assert.deepEqual(seen.appRoot, ['ASIDE#sidebar', 'MAIN#main-viewport', 'NAV#bottombar']);

    assert.deepEqual(seen.brand, ['⚡', 'TAVIX CLIENT', 'Core Native v1.0.0']);
    assert.equal(seen.navMenuTag, 'NAV');
    assert.deepEqual(seen.nav, [
      ['A', 'nav-item active', '#home', 'home', '📊', '首页总览'],
      ['A', 'nav-item', '#chat', 'chat', '💬', '加密通讯'],
      ['A', 'nav-item', '#forum', 'forum', '📜', '社区论坛'],
      ['A', 'nav-item', '#files', 'files', '🔒', '安全存储'],
      ['A', 'nav-item', '#apps', 'apps', '📦', '应用中心'],
      ['A', 'nav-item', '#network', 'network', '🌐', '网络节点'],
      ['A', 'nav-item', '#identity', 'identity', '🔑', '身份与贡献'],
      ['A', 'nav-item', '#devtools', 'devtools', '🛠️', '开发工具'],
      ['A', 'nav-item', '#settings', 'settings', '⚙️', '系统设置'],
    ]);
    assert.deepEqual(seen.badge, {
      className: 'status-badge',
      inFooter: true,
      dot: true,
      label: 'Gateway: 8185 (Connected)',
      footerLine: 'Tavix Desktop / Mobile GUI',
    });

    assert.equal(seen.topbar.tag, 'HEADER');
    assert.deepEqual(seen.topbar.mainChildren, ['HEADER#topbar', 'SECTION#content-container']);
    assert.deepEqual(seen.topbar.title, ['H1', 'page-title', '首页总览']);
    assert.equal(seen.topbar.titleOnLeft, true);
    assert.equal(seen.topbar.modePill, 'NATIVE HYBRID');
    assert.deepEqual(seen.topbar.right, ['pwa-install-btn', 'quick-lang-btn', 'quick-theme-btn', 'user-did-pill']);
    assert.deepEqual(seen.topbar.install, {
      tag: 'BUTTON', className: 'btn btn-primary btn-sm', hidden: true, tooltip: '安装为独立桌面/移动端应用', text: '📲 安装应用',
    });
    assert.deepEqual(seen.topbar.language, {
      tag: 'BUTTON', className: 'btn btn-secondary btn-sm', hidden: false, tooltip: '切换语言', text: '🌐 中/EN',
    });
    assert.deepEqual(seen.topbar.theme, {
      tag: 'BUTTON', className: 'btn btn-secondary btn-sm', hidden: false, tooltip: '切换主题', text: '🌓',
    });
    assert.deepEqual(seen.topbar.did, { className: 'did-pill', tooltip: '点击复制当前 DID', text: 'did:tavix:800a3e...0065' });

    assert.deepEqual(seen.content.children, ['DIV#app-loading-placeholder']);
    assert.deepEqual(seen.content.placeholder, [
      '⚡', '正在启动 Tavix 统一客户端...', 'Initializing PWA Shell & Microservices Engine',
    ]);
    assert.deepEqual(seen.content.style, { display: 'flex', direction: 'column', minHeight: '55vh', gap: '14px', padding: '20px' });

    assert.deepEqual(seen.bottom, [
      ['A', 'bottom-item active', '#home', 'home', '📊', '总览'],
      ['A', 'bottom-item', '#chat', 'chat', '💬', '通讯'],
      ['A', 'bottom-item', '#files', 'files', '🔒', '存储'],
      ['A', 'bottom-item', '#apps', 'apps', '📦', '应用'],
      ['A', 'bottom-item', '#network', 'network', '🌐', '网络'],
      ['A', 'bottom-item', '#settings', 'settings', '⚙️', '设置'],
    ]);

    assert.deepEqual(seen.modal, {
      className: 'modal-overlay',
      card: true,
      title: ['H3', '操作确认'],
      titleInHeader: true,
      parts: ['.modal-header', 'modal-body.modal-body', 'modal-footer.modal-footer'],
    });
  });
});

test('served from the local machine, the page registers the offline worker once it has loaded', async () => {
  const cases = [
    { name: 'registered', fails: false, line: '[Tavix PWA] ServiceWorker registered with scope: http://worker.test/ui/', updates: 1 },
    { name: 'refused', fails: true, line: '[Tavix PWA] ServiceWorker registration failed:', updates: 0 },
  ];
  for (const { name, fails, line, updates } of cases) {
    await env.withShell({
      storage: REMOTE,
      initScript: (refuse) => {
        window.__registrations = [];
        window.__updates = 0;
        ServiceWorkerContainer.prototype.register = function register(url, ...rest) {
          window.__registrations.push({ url: String(url), options: rest.length, readyState: document.readyState });
          if (refuse) return Promise.reject(new Error('worker refused'));
          return Promise.resolve({
            scope: 'http://worker.test/ui/',
            update() {
              window.__updates += 1;
              return Promise.resolve();
            },
          });
        };
      },
      initScriptArg: fails,
    }, async (shell) => {
      await waitForConsole(shell, line);
      const seen = await shell.page.evaluate(() => ({ registrations: window.__registrations, updates: window.__updates }));
      // Relative to the page, so the worker's scope is the page's folder; after the load event.
      assert.deepEqual(seen.registrations, [{ url: 'sw.js?v=1.0.3', options: 0, readyState: 'complete' }], name);
      assert.equal(seen.updates, updates, name);
    });
  }
});
