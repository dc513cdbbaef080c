// Finds the files that the interface folder refers to but does not hold: a page's
// src/href attributes and its worker registration, the worker's pre-cache list and
// the manifest's icons. The host answers a request for a missing file with
// index.html, so such a reference would quietly fetch the page instead of failing.
import { readdir, readFile, stat } from 'node:fs/promises';
import path from 'node:path';

const FOLDER_ORIGIN = 'http://interface-folder.invalid';

/**
 * The folder-relative path a reference names, or null when it leaves the folder
 * (another scheme or host: data:, https:, a protocol-relative URL). Resolved as a
 * browser would, from the referring file; a path ending in "/" names that folder's
 * index.html.
 * @param {string} fromFile the referring file, relative to the folder
 * @param {string} reference the reference as written
 * @returns {string|null}
 */
export function resolveReference(fromFile, reference) {
  let url;
  try {
    url = new URL(reference, `${FOLDER_ORIGIN}/${fromFile}`);
  } catch {
    return null;
  }
  if (url.origin !== FOLDER_ORIGIN) return null;
  let target = url.pathname;
  try {
    target = decodeURIComponent(target);
  } catch {
    // kept as written: a malformed escape names no file, and the check says so
  }
  return (target.endsWith('/') ? `${target}index.html` : target).slice(1);
}

/** Attribute values of src and href, and the script URL of a worker registration. */
function pageReferences(text) {
  const references = [];
  for (const match of text.matchAll(/\s(?:src|href)\s*=\s*(?:"([^"]*)"|'([^']*)')/gi)) {
    references.push(match[1] ?? match[2]);
  }
  for (const match of text.matchAll(/serviceWorker\s*\.\s*register\(\s*(['"`])([^'"`]*)\1/g)) {
    references.push(match[2]);
  }
  return references;
}

/** The string entries of the worker's `STATIC_ASSETS` list, or null when it has none. */
function workerReferences(text) {
  const list = /\bSTATIC_ASSETS\s*=\s*\[([\s\S]*?)\]/.exec(text);
  if (!list) return null;
  return [...list[1].matchAll(/(['"`])([^'"`]*)\1/g)].map((match) => match[2]);
}

/** The manifest's start page, icons and screenshots. */
function manifestReferences(manifest) {
  const references = [];
  if (typeof manifest.start_url === 'string') references.push(manifest.start_url);
  for (const list of [manifest.icons, manifest.screenshots]) {
    for (const image of Array.isArray(list) ? list : []) {
      if (typeof image?.src === 'string') references.push(image.src);
    }
  }
  return references;
}

async function isFile(file) {
  return stat(file).then((info) => info.isFile(), () => false);
}

/**
 * Every broken reference in the folder, as a sentence each; empty when all hold.
 * Covers each HTML page, `sw.js` and `manifest.json` when they exist.
 * @param {string} folder
 * @returns {Promise<string[]>}
 */
export async function findMissingReferences(folder) {
  const sources = [];
  const entries = await readdir(folder, { recursive: true, withFileTypes: true });
  for (const entry of entries) {
    if (!entry.isFile() || !entry.name.endsWith('.html')) continue;
    const name = path.relative(folder, path.join(entry.parentPath ?? entry.path, entry.name)).split(path.sep).join('/');
    sources.push({ name, references: pageReferences(await readFile(path.join(folder, name), 'utf8')) });
  }

  const problems = [];
  if (await isFile(path.join(folder, 'sw.js'))) {
    const references = workerReferences(await readFile(path.join(folder, 'sw.js'), 'utf8'));
    if (references) sources.push({ name: 'sw.js', references });
    else problems.push('sw.js has no STATIC_ASSETS list to check');
  }
  if (await isFile(path.join(folder, 'manifest.json'))) {
    let manifest;
    try {
      manifest = JSON.parse(await readFile(path.join(folder, 'manifest.json'), 'utf8'));
    } catch (error) {
      problems.push(`manifest.json is not valid JSON (${error.message})`);
    }
    if (manifest) sources.push({ name: 'manifest.json', references: manifestReferences(manifest) });
  }

  for (const { name, references } of sources) {
    for (const reference of references) {
      const target = resolveReference(name, reference);
      if (target !== null && !(await isFile(path.join(folder, target)))) {
        problems.push(`${name} refers to "${reference}", but ${target} is not in the interface folder`);
      }
    }
  }
  return problems;
}
