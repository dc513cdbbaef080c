// Chinese on the desktop: the interface speaks Chinese by default, and WebKitGTK draws
// it with whatever fonts fontconfig offers. Without a CJK font every Chinese character
// is an empty box. scripts/setup.sh installs the font the package recommends.
import assert from 'node:assert/strict';
import { execFile } from 'node:child_process';
import { promisify } from 'node:util';
import { test } from 'node:test';
import { dictionaryFiles } from '../../ui/i18n/dictionaries.mjs';

const run = promisify(execFile);

// Characters a Latin font lacks: Han ideographs, CJK punctuation, full-width forms.
const NEEDS_CJK_FONT = /[\p{Script=Han}\u3000-\u303f\uff00-\uffef]/u;
const SAMPLE = '统一图形客户端';
const HINT = 'no font draws Chinese: run scripts/setup.sh (it installs fonts-noto-cjk)';

/** Every text of a dictionary, with its dotted key. */
function* textsOf(dictionary, prefix = '') {
  for (const [key, value] of Object.entries(dictionary)) {
    const name = prefix ? `${prefix}.${key}` : key;
    if (typeof value === 'string') yield [name, value];
    else yield* textsOf(value, name);
  }
}

/** The code points fontconfig's `%{charset}` lists ("20-7e a0-17f ..."), as a test. */
function charsetTest(ranges) {
  const spans = ranges.trim().split(/\s+/).map((range) => {
    const [low, high = low] = range.split('-').map((hex) => Number.parseInt(hex, 16));
    return [low, high];
  });
  return (codePoint) => spans.some(([low, high]) => codePoint >= low && codePoint <= high);
}

/** The font fontconfig picks for `pattern`: its family, languages and character set. */
async function matchFont(pattern) {
  const { stdout } = await run('fc-match', ['--format', '%{family}\n%{lang}\n%{charset}', pattern]);
  const [family, languages, charset] = stdout.split('\n');
  return { family, languages: languages.split('|'), covers: charsetTest(charset) };
}

test('a font for Chinese is installed and is the one chosen for Chinese sans-serif text', async () => {
  const { stdout } = await run('fc-list', [':lang=zh', 'family']);
  const families = stdout.split('\n').filter(Boolean);
  assert.notEqual(families.length, 0, HINT);

  const font = await matchFont(`sans-serif:lang=zh-cn:charset=${[...SAMPLE].map((c) => c.codePointAt(0).toString(16)).join(' ')}`);
  assert.ok(font.languages.includes('zh-cn'), `fontconfig draws "${SAMPLE}" with ${font.family}, not a Chinese font; ${HINT}`);
  assert.ok(families.includes(font.family), `${font.family} is not among the Chinese fonts: ${families.join('; ')}`);
});

test('every Chinese text of the dictionaries has a glyph for each of its characters', async () => {
  const font = await matchFont('sans-serif:lang=zh-cn');
  const files = dictionaryFiles();
  const missing = [];
  let checked = 0;
  for (const file of ['zh.json', 'zh-CN.json']) {
    for (const [key, text] of textsOf(files[file])) {
      const lacking = [...text].filter((c) => NEEDS_CJK_FONT.test(c) && !font.covers(c.codePointAt(0)));
      checked += text.length;
      if (lacking.length) missing.push(`${file} ${key} "${text}": ${lacking.join('')}`);
    }
  }
  assert.ok(checked > 1000, `only ${checked} characters of Chinese text were found`);
  assert.deepEqual(missing, [], `${font.family} has no glyph for these characters; ${HINT}`);
});
