// The Windows executable as Windows sees it before running it: a windowed 64-bit
// program whose resources are exactly the version record, the application icon group
// and the common-controls manifest. Reads $TAVIX_WINDOWS_BUILD_DIR/tavix-client.exe.
import assert from 'node:assert/strict';
import { readFile } from 'node:fs/promises';
import path from 'node:path';
import { test } from 'node:test';
import { fileURLToPath } from 'node:url';

import { readIconFile, readIconGroup, readPeFile, readVersionResource, ResourceType } from '../support/pe-file.mjs';

const repo = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '../..');
const buildDir = process.env.TAVIX_WINDOWS_BUILD_DIR ?? path.join(repo, 'build-windows');
const { version } = JSON.parse(await readFile(path.join(repo, 'config/client.json'), 'utf8'));
const exe = readPeFile(await readFile(path.join(buildDir, 'tavix-client.exe')));

const IMAGE_FILE_MACHINE_AMD64 = 0x8664;
const IMAGE_SUBSYSTEM_WINDOWS_GUI = 2;
const PNG_SIGNATURE = Buffer.from([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a]);

const ofType = (type) => exe.resources.filter((resource) => resource.type === type);

test('a windowed program for 64-bit x86, not a console one', () => {
  assert.equal(exe.machine, IMAGE_FILE_MACHINE_AMD64);
  assert.equal(exe.subsystem, IMAGE_SUBSYSTEM_WINDOWS_GUI);
});

test('its resources are the icons, their group, the version record and the manifest only', () => {
  const types = new Set(exe.resources.map((resource) => resource.type));
  assert.deepEqual([...types].sort((a, b) => Number(a) - Number(b)), [
    ResourceType.ICON, ResourceType.GROUP_ICON, ResourceType.VERSION, ResourceType.MANIFEST,
  ]);
});

test('the version record names the product, the company and the version of config/client.json', () => {
  const records = ofType(ResourceType.VERSION);
  assert.equal(records.length, 1);
  const info = readVersionResource(records[0].data);
  assert.equal(info.key, 'VS_VERSION_INFO');

  // VS_FIXEDFILEINFO: signature, structure version, then file and product versions as
  // two 32-bit words each (major.minor, patch.build).
  const fixed = /** @type {Buffer} */ (info.value);
  assert.equal(fixed.readUInt32LE(0), 0xfeef04bd);
  const [major, minor, patch] = version.split('.').map(Number);
  const words = [fixed.readUInt32LE(8), fixed.readUInt32LE(12), fixed.readUInt32LE(16), fixed.readUInt32LE(20)];
  const asVersion = (high, low) => [high >>> 16, high & 0xffff, low >>> 16, low & 0xffff];
  assert.deepEqual(asVersion(words[0], words[1]), [major, minor, patch, 0], 'file version');
  assert.deepEqual(asVersion(words[2], words[3]), [major, minor, patch, 0], 'product version');

  const stringInfo = info.children.find((node) => node.key === 'StringFileInfo');
  assert.ok(stringInfo, 'no StringFileInfo');
  assert.equal(stringInfo.children.length, 1, 'one string table');
  const strings = Object.fromEntries(stringInfo.children[0].children.map((node) => [node.key, node.value]));
  assert.deepEqual(strings, {
    CompanyName: 'tavix',
    FileDescription: 'Tavix Client',
    FileVersion: version,
    ProductName: 'Tavix Client',
    ProductVersion: version,
  });
});

test('the icon group 32512 holds the six PNG-coded images of host/icons/icon.ico', async () => {
  const groups = ofType(ResourceType.GROUP_ICON);
  assert.deepEqual(groups.map((group) => group.name), [32512]);
  const entries = readIconGroup(groups[0].data);
  const images = readIconFile(await readFile(path.join(repo, 'host/icons/icon.ico')));
  assert.equal(images.length, 6);
  assert.equal(entries.length, 6);
  const icons = ofType(ResourceType.ICON);
  assert.equal(icons.length, 6, 'no icon images outside the group');
  entries.forEach((entry, i) => {
    const icon = icons.find((resource) => resource.name === entry.id);
    assert.ok(icon, `icon ${entry.id} of the group is missing`);
    assert.ok(icon.data.subarray(0, 8).equals(PNG_SIGNATURE), `image ${i} is not PNG-coded`);
    assert.ok(icon.data.equals(images[i].data), `image ${i} differs from icon.ico's`);
    assert.deepEqual([entry.width, entry.height, entry.bytes], [images[i].width, images[i].height, images[i].data.length]);
  });
});

test('the manifest holds only the dependency on the common controls 6.0.0.0', () => {
  const manifests = ofType(ResourceType.MANIFEST);
  assert.deepEqual(manifests.map((manifest) => manifest.name), [1]);
  const xml = manifests[0].data.toString('utf8');
  const elements = [...xml.matchAll(/<([A-Za-z][\w:.-]*)/g)].map((match) => match[1]);
  assert.deepEqual(elements, ['assembly', 'dependency', 'dependentAssembly', 'assemblyIdentity']);
  const identity = xml.match(/<assemblyIdentity\s([^>]*?)\/?>/)[1];
  const attributes = Object.fromEntries([...identity.matchAll(/([\w]+)="([^"]*)"/g)].map((m) => [m[1], m[2]]));
  assert.deepEqual(attributes, {
    type: 'win32',
    name: 'Microsoft.Windows.Common-Controls',
    version: '6.0.0.0',
    processorArchitecture: '*',
    publicKeyToken: '6595b64144ccf1df',
    language: '*',
  });
});
