// An upload's digests are computed once for the file hashed last, in one pass over its
// slices: the whole file's and each chunk's. A pass that failed is not kept.
import assert from 'node:assert/strict';
import { createHash } from 'node:crypto';
import { test } from 'node:test';
import { CHUNK_BYTES, READ_BYTES, fileDigests } from '../../ui/src/core/transfer.js';

const digestText = (bytes) => `sha256:${createHash('sha256').update(bytes).digest('hex')}`;

/** A Blob whose reads can be made to fail, counting the reads. */
function flakyBlob(bytes) {
  const blob = new Blob([bytes]);
  const file = {
    size: blob.size,
    reads: 0,
    failing: false,
    slice(start, end) {
      return {
        arrayBuffer: () => {
          file.reads += 1;
          return file.failing ? Promise.reject(new Error('The file could not be read')) : blob.slice(start, end).arrayBuffer();
        },
      };
    },
  };
  return file;
}

test('the digests of a file: the whole and each chunk, at the edges of a slice', async () => {
  for (const size of [0, 1, CHUNK_BYTES, READ_BYTES - 1, READ_BYTES, READ_BYTES + CHUNK_BYTES + 5]) {
    const bytes = new Uint8Array(size);
    for (let index = 0; index < size; index += 1) bytes[index] = (index * 131 + (index >>> 14)) & 255;
    const { whole, chunks } = await fileDigests(new Blob([bytes]));
    assert.equal(whole, digestText(bytes), `${size} bytes`);
    const expected = [];
    for (let at = 0; at < size; at += CHUNK_BYTES) expected.push(digestText(bytes.subarray(at, at + CHUNK_BYTES)));
    assert.deepEqual(chunks, expected, `${size} bytes`);
  }
});

test('a file is read once for its digests; after a failed read the next request reads it again', async () => {
  const bytes = new Uint8Array(READ_BYTES + 7).fill(9);
  const file = flakyBlob(bytes);
  file.failing = true;
  await assert.rejects(fileDigests(file), /could not be read/);
  file.failing = false;
  const first = fileDigests(file);
  assert.equal(fileDigests(file), first, 'one pass per file');
  assert.equal((await first).whole, digestText(bytes));
  const reads = file.reads;
  assert.equal((await fileDigests(file)).whole, digestText(bytes));
  assert.equal(file.reads, reads, 'no read once the digests are known');
});
