// Toasts, the confirmation dialog and the JSON dialog in Chromium.
import assert from 'node:assert/strict';
import { describe, test } from 'node:test';
import { useCoreFixture } from '../support/browser.mjs';

const env = useCoreFixture({ permissions: ['clipboard-read', 'clipboard-write'] });
let page;

const toasts = () =>
  page.evaluate(() =>
    [...document.querySelectorAll('#toast-container > *')].map((toast) => ({
      className: toast.className,
      parts: [...toast.childNodes].map((node) => (node.nodeType === Node.TEXT_NODE ? `#text${node.textContent}` : `${node.tagName}:${node.textContent}`)),
      opacity: toast.style.opacity,
      elements: toast.querySelectorAll('span *').length,
    })),
  );

const overlayShown = () => page.evaluate(() => getComputedStyle(document.getElementById('modal-overlay')).display !== 'none');

describe('toasts', () => {
  test('carry the mark and class of their type and show the message as text', async () => {
    page = await env.open();
    const cases = [
      // [type, class, mark]
      ['success', 'toast success', '✓'],
      ['error', 'toast error', '✕'],
      ['info', 'toast info', 'ℹ'],
      ['warning', 'toast warning', 'ℹ'],
      ['notice', 'toast notice', 'ℹ'],
      [undefined, 'toast info', 'ℹ'],
    ];
    const message = (type) => `<b>${type}</b> & more`;
    await page.evaluate((shown) => {
      for (const [type, text] of shown) core.showToast(text, type ?? undefined);
    }, cases.map(([type]) => [type ?? null, message(type)]));
    assert.deepEqual(
      await toasts(),
      cases.map(([type, className, mark]) => ({ className, parts: [`SPAN:${mark}`, '#text ', `SPAN:${message(type)}`], opacity: '', elements: 0 })),
    );
  });

  test('fade at 3500 ms and are removed 250 ms later, each on its own timers', async () => {
    page = await env.open();
    await page.clock.install({ time: new Date('2030-01-01T00:00:00Z') });
    await page.clock.pauseAt(new Date('2030-01-01T00:00:10Z')); // time moves only when told
    await page.evaluate(() => core.showToast('first', 'success'));
    await page.clock.runFor(1000);
    await page.evaluate(() => core.showToast('second', 'info'));
    const opacities = async () => (await toasts()).map((toast) => `${toast.parts[2]}=${toast.opacity}`);

    await page.clock.runFor(2499);
    assert.deepEqual(await opacities(), ['SPAN:first=', 'SPAN:second=']);
    await page.clock.runFor(1); // 3500 ms after the first
    assert.deepEqual(await opacities(), ['SPAN:first=0', 'SPAN:second=']);
    await page.clock.runFor(249);
    assert.deepEqual(await opacities(), ['SPAN:first=0', 'SPAN:second=']);
    await page.clock.runFor(1); // 3750 ms after the first
    assert.deepEqual(await opacities(), ['SPAN:second=']);
    await page.clock.runFor(1000); // 3750 ms after the second
    assert.deepEqual(await opacities(), []);
  });

  test('an error is announced assertively once; other toasts stay in the polite container', async () => {
    page = await env.open();
    await page.clock.install();
    await page.evaluate(() => {
      core.showToast('disk full', 'error');
      core.showToast('saved', 'success');
    });
    const spoken = () =>
      page.evaluate(() => ({
        alerts: [...document.getElementById('toast-alerts').children].map((line) => line.textContent),
        hidden: [...document.querySelectorAll('#toast-container > .toast')].map((toast) => `${toast.className}:${toast.getAttribute('aria-hidden')}`),
      }));
    // Regression: errors were only in the polite region, read after whatever was being read.
    assert.deepEqual(await spoken(), { alerts: ['disk full'], hidden: ['toast error:true', 'toast success:null'] });
    await page.clock.runFor(3750);
    assert.deepEqual(await spoken(), { alerts: [], hidden: [] }, 'the announcement leaves with its toast');
  });

  test('need a toast container', async () => {
    page = await env.open();
    const result = await page.evaluate(() => {
      document.getElementById('toast-container').remove();
      core.showToast('nowhere', 'error');
      return document.querySelectorAll('.toast').length;
    });
    assert.equal(result, 0);
  });
});

describe('confirmation dialog', () => {
  /** Opens a confirmation and records its answer in window.answers[name]. */
  const ask = (name, title, message) =>
    page.evaluate(
      ({ name, title, message }) => {
        window.answers ??= {};
        window.answers[name] = 'pending';
        core.showConfirm(title, message).then((answer) => {
          window.answers[name] = answer;
        });
      },
      { name, title, message },
    );
  const answers = () => page.evaluate(() => window.answers);
  const dialog = () =>
    page.evaluate(() => ({
      title: document.getElementById('modal-title').textContent,
      body: [...document.getElementById('modal-body').children].map((el) => [el.tagName, el.textContent, el.style.lineHeight, el.style.color, el.children.length]),
      buttons: [...document.getElementById('modal-footer').children].map((el) => [el.id, el.className, el.textContent]),
    }));

  test('shows title and message as text with the dictionary\'s labels, and answers true or false', async () => {
    page = await env.open({ tavix_lang: 'zh' });
    await page.evaluate(() => core.initI18n());
    await ask('yes', '删除 <i>节点</i>', 'Remove <script>x</script>?');
    assert.equal(await overlayShown(), true);
    assert.deepEqual(await dialog(), {
      title: '删除 <i>节点</i>',
      body: [['P', 'Remove <script>x</script>?', '1.6', 'var(--text-main)', 0]],
      buttons: [['modal-cancel', 'btn btn-secondary', '取消'], ['modal-ok', 'btn btn-primary', '确认']],
    });
    await page.click('#modal-ok');
    assert.equal((await answers()).yes, true);
    assert.equal(await overlayShown(), false);

    await page.evaluate(async () => {
      core.State.language = 'en';
      await core.initI18n();
    });
    await ask('no', 'Title', 'Message');
    assert.deepEqual((await dialog()).buttons.map((button) => button[2]), ['Cancel', 'Confirm'], 'labels taken when the dialog opens');
    await page.click('#modal-cancel');
    assert.equal((await answers()).no, false);
    assert.equal(await overlayShown(), false);
  });

  test('hidden by Escape or replaced by another dialog, a confirmation answers false', async () => {
    page = await env.open();
    // The shell's Escape handling hides the overlay directly.
    await ask('escaped', 'A', 'a');
    await page.evaluate(() => {
      document.getElementById('modal-overlay').style.display = 'none';
    });
    await page.waitForFunction(() => window.answers.escaped !== 'pending');
    assert.equal((await answers()).escaped, false);

    await ask('replaced', 'B', 'b');
    const oldOk = await page.$('#modal-ok');
    await ask('replacing', 'C', 'c');
    assert.equal((await answers()).replaced, false);
    assert.equal((await answers()).replacing, 'pending');
    assert.equal(await overlayShown(), true);

    // The replaced dialog's buttons no longer answer anything.
    await oldOk.evaluate((button) => button.click());
    assert.equal((await answers()).replacing, 'pending');
    await page.click('#modal-ok');
    assert.equal((await answers()).replacing, true);

    await ask('before json', 'D', 'd');
    await page.evaluate(() => core.showJsonModal('JSON', { a: 1 }));
    await page.waitForFunction(() => window.answers['before json'] !== 'pending');
    assert.equal((await answers())['before json'], false);
    assert.deepEqual(Object.values(await answers()), [false, false, true, false], 'every confirmation answered once');
  });
});

test('a dialog takes the keyboard on opening and gives it back when hidden', async () => {
  page = await env.open();
  await page.evaluate(() => {
    const opener = document.createElement('button');
    opener.id = 'opener';
    document.body.append(opener);
    opener.focus();
  });
  const focused = () => page.evaluate(() => document.activeElement?.id);
  const cases = [
    // [dialog, focused on opening, how it is hidden]
    ['confirm', 'modal-cancel', 'Enter'],
    ['confirm', 'modal-cancel', 'hidden'],
    ['json', 'modal-close', 'Enter'],
    ['json', 'modal-close', 'hidden'],
  ];
  for (const [dialog, first, hiding] of cases) {
    const label = `${dialog} closed by ${hiding}`;
    await page.evaluate((kind) => {
      if (kind === 'confirm') core.showConfirm('A', 'a');
      else core.showJsonModal('B', { b: 1 });
    }, dialog);
    // Regression: the focus stayed on the opener, so Enter opened the dialog again.
    assert.equal(await focused(), first, label);
    if (hiding === 'Enter') await page.keyboard.press('Enter');
    // The shell's Escape hides the overlay directly.
    else await page.evaluate(() => (document.getElementById('modal-overlay').style.display = 'none'));
    await page.waitForFunction(() => document.activeElement?.id === 'opener');
    assert.equal(await overlayShown(), false, label);
  }
});

describe('JSON dialog', () => {
  test('shows text unchanged and other values as JSON indented by two spaces', async () => {
    page = await env.open();
    const cases = [
      ['  <b>raw</b>\n  text ', '  <b>raw</b>\n  text '],
      [{ name: 'x', list: [1, { deep: true }] }, '{\n  "name": "x",\n  "list": [\n    1,\n    {\n      "deep": true\n    }\n  ]\n}'],
      [42, '42'],
      [null, 'null'],
    ];
    for (const [data, expected] of cases) {
      const shown = await page.evaluate((data) => {
        core.showJsonModal('<i>Result</i>', data);
        const body = document.getElementById('modal-body');
        return {
          title: document.getElementById('modal-title').textContent,
          blocks: [...body.children].map((el) => el.tagName),
          text: body.firstElementChild.textContent,
          elements: body.firstElementChild.children.length,
        };
      }, data);
      assert.deepEqual(shown, { title: '<i>Result</i>', blocks: ['PRE'], text: expected, elements: 0 }, JSON.stringify(data));
    }
  });

  test('Copy writes the shown text and says so at once; Close hides the overlay', async () => {
    page = await env.open({ tavix_lang: 'zh' });
    await page.evaluate(() => core.initI18n());
    await page.evaluate(() => core.showJsonModal('Data', { token: 'none', n: 1 }));
    const buttons = await page.evaluate(() => [...document.getElementById('modal-footer').children].map((el) => [el.id, el.className, el.textContent]));
    assert.deepEqual(buttons, [['modal-copy', 'btn btn-secondary', '复制'], ['modal-close', 'btn btn-primary', '关闭']]);

    const toastRightAfterClick = await page.evaluate(() => {
      document.getElementById('modal-copy').click();
      return document.querySelector('#toast-container .toast')?.textContent;
    });
    assert.equal(toastRightAfterClick, '✓ 已复制到剪贴板');
    assert.equal(await page.evaluate(() => navigator.clipboard.readText()), '{\n  "token": "none",\n  "n": 1\n}');
    assert.equal(await overlayShown(), true, 'the dialog stays open');

    await page.click('#modal-close');
    assert.equal(await overlayShown(), false);
  });

  // Regression: without a clipboard interface (a page that is not secure) the
  // copy used to report "copied" although nothing was copied.
  test('Copy without a clipboard interface says so instead of claiming success', async () => {
    page = await env.open({ tavix_lang: 'en' });
    const shown = await page.evaluate(async () => {
      await core.initI18n();
      Object.defineProperty(navigator, 'clipboard', { value: undefined, configurable: true });
      core.showJsonModal('Data', 'text');
      document.getElementById('modal-copy').click();
      return [...document.querySelectorAll('#toast-container .toast')].map((toast) => [toast.className, toast.textContent]);
    });
    assert.deepEqual(shown, [['toast warning', 'ℹ Clipboard unavailable']]);
  });
});

test('setTheme applies the theme to the document root and stores it', async () => {
  page = await env.open();
  const result = await page.evaluate(() => {
    core.setTheme('contrast');
    const first = document.documentElement.dataset.theme;
    core.setTheme('no-such-theme');
    return [first, document.documentElement.dataset.theme, localStorage.getItem('tavix_theme'), window.coreEvents.filter(([name]) => name === 'theme_changed')];
  });
  assert.deepEqual(result, ['contrast', 'no-such-theme', 'no-such-theme', [['theme_changed', 'contrast'], ['theme_changed', 'no-such-theme']]]);
});
