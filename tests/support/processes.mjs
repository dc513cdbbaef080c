// The processes a test or benchmark started, found under the one it spawned
// (WebKitWebDriver, the host and WebKit's helper processes), read from /proc.
import { readdir, readFile } from 'node:fs/promises';
import path from 'node:path';

/**
 * The processes under `root`, each with the file name of its program and its command line.
 * @param {number} root
 * @returns {Promise<{pid: number, program: string, cmdline: string}[]>}
 */
export async function descendants(root) {
  const children = new Map();
  for (const entry of await readdir('/proc')) {
    if (!/^\d+$/.test(entry)) continue;
    const stat = await readFile(`/proc/${entry}/stat`, 'utf8').catch(() => '');
    const ppid = Number(stat.slice(stat.lastIndexOf(')') + 2).split(' ')[1]);
    if (!children.has(ppid)) children.set(ppid, []);
    children.get(ppid).push(Number(entry));
  }
  const found = [];
  const walk = async (pid) => {
    for (const child of children.get(pid) ?? []) {
      const cmdline = (await readFile(`/proc/${child}/cmdline`, 'utf8').catch(() => '')).replaceAll('\0', ' ');
      found.push({ pid: child, program: path.basename(cmdline.split(' ')[0]), cmdline });
      await walk(child);
    }
  };
  await walk(root);
  return found;
}
