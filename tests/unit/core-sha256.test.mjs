// The page's own SHA-256 against the platform's (WebCrypto), fed whole and in
// pieces, on the lengths where padding and block boundaries change.
import assert from 'node:assert/strict';
import { randomFillSync } from 'node:crypto';
import { test } from 'node:test';
import { createSha256, digestText, sha256Bytes } from '../../ui/src/core/sha256.js';

const CHUNK = 16384;

/** Random bytes of the given length (filled in pieces: randomFillSync takes at most 64 KiB at once). */
function randomBytes(length) {
  const bytes = new Uint8Array(length);
  for (let at = 0; at < length; at += 65536) randomFillSync(bytes.subarray(at, at + 65536));
  return bytes;
}

async function platformDigest(bytes) {
  return digestText(new Uint8Array(await crypto.subtle.digest('SHA-256', bytes)));
}

/** Feeds `bytes` in pieces of the given sizes, cycling through them. */
function digestInPieces(bytes, sizes) {
  const hash = createSha256();
  for (let at = 0, turn = 0; at < bytes.length; turn += 1) {
    const size = sizes[turn % sizes.length];
    hash.update(bytes.subarray(at, at + size));
    at += size;
  }
  return digestText(hash.digest());
}

const LENGTHS = [
  0, // only the padding block
  1,
  55, // the largest message whose length still fits in its one block
  56, // the length no longer fits: a second block of padding
  63,
  64, // one whole block, padding in a block of its own
  65,
  119,
  120,
  CHUNK - 1,
  CHUNK, // a whole transfer chunk
  CHUNK + 1, // a chunk and one byte, as the second chunk of a 16385-byte file
  3 * 1024 * 1024 + 17, // a few MiB, not a multiple of the block
];

test('whole messages: the digest equals the platform SHA-256 on every boundary length', async () => {
  for (const length of LENGTHS) {
    const bytes = randomBytes(length);
    assert.equal(digestText(sha256Bytes(bytes)), await platformDigest(bytes), `${length} bytes`);
  }
});

test('messages fed in pieces give the digest of the whole, whatever the cut', async () => {
  const cuts = [
    [1], // byte by byte: every byte waits in the pending block
    [7, 64, 3], // pieces that end inside a block, on a block end and across blocks
    [CHUNK], // chunk by chunk, as a download joins the whole object
    [64 * CHUNK], // a file's read slices
    [0, 5, 0, 200], // empty pieces change nothing
  ];
  for (const length of [0, 1, 63, 64, 65, 1000, CHUNK + 1, 2 * 64 * CHUNK + 3]) {
    const bytes = randomBytes(length);
    const expected = await platformDigest(bytes);
    for (const sizes of cuts) {
      // The byte-by-byte cut only on the shorter messages, to keep the test quick.
      if (sizes[0] === 1 && length > 70000) continue;
      assert.equal(digestInPieces(bytes, sizes), expected, `${length} bytes in pieces of ${sizes}`);
    }
  }
});

test('digest text is "sha256:" and 64 lower-case hex digits', () => {
  // The SHA-256 of "abc" (FIPS 180-4, appendix B.1).
  assert.equal(
    digestText(sha256Bytes(new TextEncoder().encode('abc'))),
    'sha256:ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad',
  );
});
