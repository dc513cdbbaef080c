// Test support: a small reader of Windows PE files (the portable executable format), enough
// to check an executable's subsystem and its resources without Windows tools.

const IMAGE_DIRECTORY_ENTRY_RESOURCE = 2;

export const ResourceType = Object.freeze({
  ICON: 3,
  GROUP_ICON: 14,
  VERSION: 16,
  MANIFEST: 24,
});

/**
 * @typedef {{ type: number | string, name: number | string, language: number | string, data: Buffer }} Resource
 * @typedef {{ machine: number, subsystem: number, resources: Resource[] }} PeFile
 */

/** @param {Buffer} file @returns {PeFile} */
export function readPeFile(file) {
  if (file.toString('latin1', 0, 2) !== 'MZ') throw new Error('not an executable: no MZ header');
  const pe = file.readUInt32LE(0x3c);
  if (file.toString('latin1', pe, pe + 4) !== 'PE\0\0') throw new Error('no PE signature');
  const coff = pe + 4;
  const machine = file.readUInt16LE(coff);
  const sectionCount = file.readUInt16LE(coff + 2);
  const optionalSize = file.readUInt16LE(coff + 16);
  const optional = coff + 20;
  const magic = file.readUInt16LE(optional);
  if (magic !== 0x20b) throw new Error(`not a 64-bit (PE32+) executable: magic ${magic.toString(16)}`);
  const subsystem = file.readUInt16LE(optional + 68);
  const directories = optional + 112;
  const resourceRva = file.readUInt32LE(directories + 8 * IMAGE_DIRECTORY_ENTRY_RESOURCE);

  const sections = [];
  for (let i = 0, at = optional + optionalSize; i < sectionCount; i += 1, at += 40) {
    sections.push({
      virtualAddress: file.readUInt32LE(at + 12),
      virtualSize: file.readUInt32LE(at + 8),
      rawSize: file.readUInt32LE(at + 16),
      rawOffset: file.readUInt32LE(at + 20),
    });
  }
  /** @param {number} rva */
  const offsetOf = (rva) => {
    const section = sections.find((s) => rva >= s.virtualAddress && rva < s.virtualAddress + Math.max(s.virtualSize, s.rawSize));
    if (!section) throw new Error(`address ${rva.toString(16)} is in no section`);
    return rva - section.virtualAddress + section.rawOffset;
  };

  const resources = [];
  if (resourceRva !== 0) {
    const root = offsetOf(resourceRva);
    /** @param {number} raw */
    const nameOf = (raw) => {
      if ((raw & 0x80000000) === 0) return raw;
      const at = root + (raw & 0x7fffffff);
      const length = file.readUInt16LE(at);
      return file.toString('utf16le', at + 2, at + 2 + 2 * length);
    };
    /** @param {number} at @param {(number | string)[]} path */
    const walk = (at, path) => {
      const count = file.readUInt16LE(at + 12) + file.readUInt16LE(at + 14);
      for (let i = 0; i < count; i += 1) {
        const entry = at + 16 + 8 * i;
        const key = nameOf(file.readUInt32LE(entry));
        const target = file.readUInt32LE(entry + 4);
        if (target & 0x80000000) {
          walk(root + (target & 0x7fffffff), [...path, key]);
        } else {
          const leaf = root + target;
          const data = offsetOf(file.readUInt32LE(leaf));
          const size = file.readUInt32LE(leaf + 4);
          const [type, name] = path;
          resources.push({ type, name, language: key, data: file.subarray(data, data + size) });
        }
      }
    };
    walk(root, []);
  }
  return { machine, subsystem, resources };
}

/**
 * One node of a version resource (VS_VERSIONINFO, StringFileInfo, StringTable, String,
 * VarFileInfo, Var): its key, its value (text for text nodes, bytes otherwise) and children.
 * @typedef {{ key: string, value: string | Buffer, children: VersionNode[] }} VersionNode
 */

/** @param {Buffer} data @returns {VersionNode} */
export function readVersionResource(data) {
  return readVersionNode(data, 0).node;
}

const align4 = (n) => (n + 3) & ~3;

/** @param {Buffer} data @param {number} at @returns {{ node: VersionNode, end: number }} */
function readVersionNode(data, at) {
  const length = data.readUInt16LE(at);
  const valueLength = data.readUInt16LE(at + 2);
  const isText = data.readUInt16LE(at + 4) === 1;
  const end = at + length;
  let keyEnd = at + 6;
  while (data.readUInt16LE(keyEnd) !== 0) keyEnd += 2;
  const key = data.toString('utf16le', at + 6, keyEnd);
  let cursor = align4(keyEnd + 2);
  let value;
  if (isText) {
    // The length counts UTF-16 units with the closing NUL.
    value = data.toString('utf16le', cursor, cursor + 2 * valueLength).replace(/\0+$/, '');
    cursor = align4(cursor + 2 * valueLength);
  } else {
    value = data.subarray(cursor, cursor + valueLength);
    cursor = align4(cursor + valueLength);
  }
  const children = [];
  while (cursor < end) {
    const child = readVersionNode(data, cursor);
    children.push(child.node);
    cursor = align4(child.end);
  }
  return { node: { key, value, children }, end };
}

/**
 * The images of an icon file (ICO) in directory order.
 * @param {Buffer} ico
 * @returns {{ width: number, height: number, data: Buffer }[]}
 */
export function readIconFile(ico) {
  const count = ico.readUInt16LE(4);
  const images = [];
  for (let i = 0; i < count; i += 1) {
    const entry = 6 + 16 * i;
    const size = ico.readUInt32LE(entry + 8);
    const offset = ico.readUInt32LE(entry + 12);
    images.push({ width: ico[entry] || 256, height: ico[entry + 1] || 256, data: ico.subarray(offset, offset + size) });
  }
  return images;
}

/**
 * An icon group resource (GRPICONDIR): its images' sizes and icon resource numbers.
 * @param {Buffer} group
 * @returns {{ width: number, height: number, bytes: number, id: number }[]}
 */
export function readIconGroup(group) {
  const count = group.readUInt16LE(4);
  const entries = [];
  for (let i = 0; i < count; i += 1) {
    const entry = 6 + 14 * i;
    entries.push({
      width: group[entry] || 256,
      height: group[entry + 1] || 256,
      bytes: group.readUInt32LE(entry + 8),
      id: group.readUInt16LE(entry + 12),
    });
  }
  return entries;
}
