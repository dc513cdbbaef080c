// The two standalone launchers. The POSIX one runs for real, with stand-in
// openers first on PATH that record what they were asked to open; its static
// server takes the launcher's fixed port 8190 on 127.0.0.1.
import assert from 'node:assert/strict';
import { execFileSync, spawn } from 'node:child_process';
import { once } from 'node:events';
import { chmod, copyFile, mkdir, mkdtemp, readFile, rm, stat, symlink, writeFile } from 'node:fs/promises';
import net from 'node:net';
import os from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { after, before, test } from 'node:test';
import { buildInterface } from '../support/browser.mjs';

const repo = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '..', '..');
const LAUNCHER = path.join(repo, 'ui', 'tavix-launcher.sh');
const PORT = 8190;
const TARGET_URL = `http://127.0.0.1:${PORT}`;

let root;
let served; // the launcher's own folder
let elsewhere; // the current directory it is started from
let openerLog;
const launched = []; // each launcher leads a process group of its own, with its server in it

/** An address of this machine that is not loopback, or null. */
function otherAddress() {
  for (const addresses of Object.values(os.networkInterfaces())) {
    for (const address of addresses ?? []) {
      if (address.family === 'IPv4' && !address.internal) return address.address;
    }
  }
  return null;
}

/** Resolves true when something accepts a connection at host:port, false when it is refused. */
function accepts(host, port) {
  return new Promise((resolve, reject) => {
    const socket = net.connect({ host, port });
    socket.once('connect', () => {
      socket.destroy();
      resolve(true);
    });
    socket.once('error', (error) => (error.code === 'ECONNREFUSED' ? resolve(false) : reject(error)));
  });
}

/** The server starts in the background; the launcher waits half a second, so poll until it answers. */
async function waitUntilServing(launcher) {
  while (!(await accepts('127.0.0.1', PORT))) {
    if (launcher.exitCode !== null) throw new Error(`the launcher ended: ${launcher.output()}`);
    await new Promise((resolve) => setTimeout(resolve, 25));
  }
}

async function get(pathname) {
  const response = await fetch(`${TARGET_URL}${pathname}`);
  return { status: response.status, body: await response.text() };
}

/** Where a program of PATH really is; python3 may be a wrapper that needs more of PATH. */
function realProgram(program) {
  const script = program === 'python3'
    ? 'python3 -c "import os, sys; print(os.path.realpath(sys.executable))"'
    : `readlink -f "$(command -v ${program})"`;
  return execFileSync('bash', ['-c', script], { encoding: 'utf8' }).trim();
}

/** A folder for PATH holding links to the given programs and stand-in openers. */
async function binFolder(name, { programs = [], openers = [] }) {
  const folder = path.join(root, name);
  await mkdir(folder);
  for (const program of programs) await symlink(realProgram(program), path.join(folder, program));
  for (const opener of openers) {
    const file = path.join(folder, opener);
    await writeFile(file, `#!/bin/sh\necho "${opener} $*" >> "${openerLog}"\nexit "\${OPENER_STATUS:-0}"\n`);
    await chmod(file, 0o755);
  }
  return folder;
}

/** Runs the launcher by its path relative to `elsewhere`, in a process group of its own. */
function launch(PATH, env = {}) {
  const relative = path.relative(elsewhere, path.join(served, 'tavix-launcher.sh'));
  const child = spawn(relative, [], { cwd: elsewhere, env: { ...process.env, PATH, ...env }, detached: true });
  let output = '';
  child.stdout.on('data', (chunk) => { output += chunk; });
  child.stderr.on('data', (chunk) => { output += chunk; });
  child.output = () => output;
  child.ended = once(child, 'exit').then(([code, signal]) => ({ code, signal }));
  launched.push(child);
  return child;
}

async function openerCalls() {
  return (await readFile(openerLog, 'utf8').catch(() => '')).split('\n').filter(Boolean);
}

async function waitForOpener() {
  while ((await openerCalls()).length === 0) await new Promise((resolve) => setTimeout(resolve, 25));
  return openerCalls();
}

before(async () => {
  root = await mkdtemp(path.join(os.tmpdir(), 'tavix-launcher-'));
  served = path.join(root, 'client');
  elsewhere = path.join(root, 'somewhere', 'else');
  openerLog = path.join(root, 'opened.log');
  await mkdir(served);
  await mkdir(elsewhere, { recursive: true });
  await copyFile(LAUNCHER, path.join(served, 'tavix-launcher.sh'));
  await chmod(path.join(served, 'tavix-launcher.sh'), 0o755);
  await writeFile(path.join(served, 'index.html'), '<title>the launcher folder</title>');
  await writeFile(path.join(elsewhere, 'index.html'), '<title>the current folder</title>');
  assert.equal(await accepts('127.0.0.1', PORT), false, `port ${PORT} is taken by another program; free it to run these tests`);
});
after(async () => {
  // A server left behind by a failed test would hold the port for the next run.
  for (const child of launched) {
    try {
      process.kill(-child.pid, 'SIGKILL');
    } catch (error) {
      if (error.code !== 'ESRCH') throw error;
    }
  }
  await rm(root, { recursive: true, force: true });
});

test('the POSIX launcher has POSIX line ends, its interpreter line and the executable bit', async () => {
  const text = await readFile(LAUNCHER, 'utf8');
  assert.ok(text.startsWith('#!/usr/bin/env bash\n'));
  assert.ok(!text.includes('\r'));
  assert.ok((await stat(LAUNCHER)).mode & 0o111, 'not executable');
});

test('the Windows launcher has CR LF line ends and opens the page beside it', async () => {
  const text = await readFile(path.join(repo, 'ui', 'tavix-launcher.bat'), 'latin1');
  assert.deepEqual(text.split('\r\n'), [
    '@echo off',
    'echo Starting Tavix Unified Graphical Client...',
    'start "" "%~dp0index.html"',
    '',
  ]);
});

test('the built interface folder carries both launchers unchanged, the POSIX one executable', async () => {
  const dist = await buildInterface();
  for (const name of ['tavix-launcher.sh', 'tavix-launcher.bat']) {
    assert.ok((await readFile(path.join(dist, name))).equals(await readFile(path.join(repo, 'ui', name))), name);
  }
  assert.ok((await stat(path.join(dist, 'tavix-launcher.sh'))).mode & 0o100, 'make serve cannot run it');
});

test('started from another folder it serves its own folder on loopback only, opens it, and an interrupt ends the server', async (t) => {
  await rm(openerLog, { force: true });
  const bin = await binFolder('bin-both-openers', { openers: ['xdg-open', 'open'] });
  const launcher = launch(`${bin}:${process.env.PATH}`);
  assert.deepEqual(await waitForOpener(), [`xdg-open ${TARGET_URL}`]);
  await waitUntilServing(launcher);
  assert.match(launcher.output(), /^>> Starting Tavix Unified Graphical Client\.\.\.\n/);

  assert.equal((await get('/index.html')).body, '<title>the launcher folder</title>');
  assert.equal((await get('/tavix-launcher.sh')).status, 200);
  const address = otherAddress();
  if (address) assert.equal(await accepts(address, PORT), false, `the server answers on ${address}`);
  else t.diagnostic('this machine has no address besides loopback: the listening address is not checked');

  process.kill(launcher.pid, 'SIGINT');
  assert.deepEqual(await launcher.ended, { code: 130, signal: null });
  assert.equal(await accepts('127.0.0.1', PORT), false, 'the server outlived the launcher');
});

test('without xdg-open it opens the address with open; a termination ends the server', async () => {
  await rm(openerLog, { force: true });
  const bin = await binFolder('bin-open', { programs: ['bash', 'dirname', 'sleep', 'python3'], openers: ['open'] });
  const launcher = launch(bin);
  assert.deepEqual(await waitForOpener(), [`open ${TARGET_URL}`]);
  await waitUntilServing(launcher);
  process.kill(launcher.pid, 'SIGTERM');
  assert.deepEqual(await launcher.ended, { code: 143, signal: null });
  assert.equal(await accepts('127.0.0.1', PORT), false);
});

test('without an opener it prints the address and keeps serving until interrupted', async () => {
  const bin = await binFolder('bin-no-opener', { programs: ['bash', 'dirname', 'sleep', 'python3'] });
  const launcher = launch(bin);
  await waitUntilServing(launcher);
  while (!launcher.output().includes(`Please open ${TARGET_URL} in your browser.\n`)) await once(launcher.stdout, 'data');
  assert.equal((await get('/')).status, 200);
  process.kill(launcher.pid, 'SIGINT');
  assert.equal((await launcher.ended).code, 130);
  assert.equal(await accepts('127.0.0.1', PORT), false);
});

// Regression: with `set -e` a failing opener (no browser registered, a session
// without a desktop) ended the launcher and, through its exit trap, the server.
test('a failing opener leaves the server running: the address is printed and served until interrupted', async () => {
  await rm(openerLog, { force: true });
  const bin = await binFolder('bin-failing-opener', { openers: ['xdg-open'] });
  const launcher = launch(`${bin}:${process.env.PATH}`, { OPENER_STATUS: '3' });
  while (!launcher.output().includes(`Please open ${TARGET_URL} in your browser.\n`)) {
    if (launcher.exitCode !== null) throw new Error(`the launcher ended: ${launcher.output()}`);
    await once(launcher.stdout, 'data');
  }
  assert.deepEqual(await openerCalls(), [`xdg-open ${TARGET_URL}`]);
  await waitUntilServing(launcher);
  assert.equal((await get('/index.html')).body, '<title>the launcher folder</title>');
  process.kill(launcher.pid, 'SIGINT');
  assert.equal((await launcher.ended).code, 130);
  assert.equal(await accepts('127.0.0.1', PORT), false);
});

test('without python3 a failing opener prints the page\'s path and ends normally', async () => {
  await rm(openerLog, { force: true });
  const bin = await binFolder('bin-disk-failing-opener', { programs: ['bash', 'dirname'], openers: ['xdg-open'] });
  const launcher = launch(bin, { OPENER_STATUS: '4' });
  assert.deepEqual(await launcher.ended, { code: 0, signal: null });
  assert.deepEqual(await openerCalls(), [`xdg-open ${served}/index.html`]);
  assert.ok(launcher.output().endsWith(`Please open ${served}/index.html in your browser.\n`), launcher.output());
});

test('without python3 it opens the page from disk, or prints its path when there is no opener', async () => {
  const page = path.join(served, 'index.html');
  await rm(openerLog, { force: true });
  const withOpener = launch(await binFolder('bin-disk-opener', { programs: ['bash', 'dirname'], openers: ['xdg-open'] }));
  assert.deepEqual(await withOpener.ended, { code: 0, signal: null });
  assert.deepEqual(await openerCalls(), [`xdg-open ${page}`]);

  const bare = launch(await binFolder('bin-bare', { programs: ['bash', 'dirname'] }));
  assert.deepEqual(await bare.ended, { code: 0, signal: null });
  assert.equal(bare.output(), `>> Starting Tavix Unified Graphical Client...\nPlease open ${served}/index.html in your browser.\n`);
  assert.equal(await accepts('127.0.0.1', PORT), false);
});
