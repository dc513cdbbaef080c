// A download's file is made through one slice-sized buffer: chunks are decoded into its
// free room (or arrive apart when the engine cannot decode in place) and each full buffer
// becomes a Blob piece. The file must hold the object's bytes exactly, whatever the
// length is against the slice size and however the chunks fall against it.
import assert from 'node:assert/strict';
import { test } from 'node:test';
import { CHUNK_BYTES, READ_BYTES, fileAssembler } from '../../ui/src/core/transfer.js';
import { patternBytes } from '../support/transfer-page.mjs';

/**
 * Adds `bytes` in chunks of the sizes given, in turn, each written into the room given
 * (in place) or handed over apart.
 */
async function assemble(bytes, chunkSizes, inPlace) {
  const file = fileAssembler(bytes.length);
  for (let at = 0, turn = 0; at < bytes.length; at += chunkSizes[turn % chunkSizes.length], turn += 1) {
    const chunk = bytes.subarray(at, at + chunkSizes[turn % chunkSizes.length]);
    const room = file.room();
    if (inPlace && chunk.length <= room.length) {
      room.set(chunk);
      file.add(room.subarray(0, chunk.length));
    } else {
      file.add(chunk.slice());
    }
  }
  return file.blob();
}

test('a download file holds the object byte for byte, at the edges of a slice and across them', async () => {
  const lengths = [0, 1, CHUNK_BYTES - 1, READ_BYTES - 1, READ_BYTES, READ_BYTES + 1, 2 * READ_BYTES + 5];
  // Whole chunks; short ones and long ones that straddle the slice's end; ones larger
  // than the slice, after a short one.
  const chunkSizes = [[CHUNK_BYTES], [10000], [24000], [1000, READ_BYTES + 7]];
  for (const length of lengths) {
    const bytes = patternBytes(length);
    for (const sizes of chunkSizes) {
      for (const inPlace of [true, false]) {
        const label = `${length} bytes in chunks of ${sizes.join(' and ')}, ${inPlace ? 'in place' : 'apart'}`;
        const blob = await assemble(bytes, sizes, inPlace);
        assert.equal(blob.type, 'application/octet-stream', label);
        assert.equal(blob.size, length, label);
        assert.ok(Buffer.from(await blob.arrayBuffer()).equals(Buffer.from(bytes)), label);
      }
    }
  }
});

test('the room for the next chunk always holds a whole chunk, and the buffer never outgrows one slice', () => {
  const file = fileAssembler(3 * READ_BYTES);
  for (let added = 0; added < 3 * READ_BYTES; added += 10000) {
    const room = file.room();
    assert.ok(room.length >= CHUNK_BYTES, `room after ${added} bytes`);
    assert.equal(room.buffer.byteLength, READ_BYTES, `buffer after ${added} bytes`);
    file.add(room.subarray(0, Math.min(10000, 3 * READ_BYTES - added)));
  }
});
