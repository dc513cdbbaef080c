// The downloaded file is handed over as a Blob of slice-sized Blobs, made as the chunks
// arrive: it must hold the object's bytes exactly, whatever the length is against the
// slice size.
import assert from 'node:assert/strict';
import { test } from 'node:test';
import { CHUNK_BYTES, READ_BYTES, blobBuilder } from '../../ui/src/core/transfer.js';

test('a download Blob holds the object byte for byte at the edges of a slice', async () => {
  for (const length of [0, 1, READ_BYTES - 1, READ_BYTES, READ_BYTES + 1, 2 * READ_BYTES + 5]) {
    const bytes = new Uint8Array(length);
    for (let index = 0; index < length; index += 1) bytes[index] = (index * 131 + (index >>> 14)) & 255;
    const file = blobBuilder(bytes);
    // Filled a chunk at a time, as a download fills it.
    for (let filled = 0; filled < length; ) {
      filled = Math.min(filled + CHUNK_BYTES, length);
      file.advance(filled);
    }
    const blob = file.blob();
    assert.equal(blob.type, 'application/octet-stream', `${length} bytes`);
    assert.equal(blob.size, length, `${length} bytes`);
    assert.ok(Buffer.from(await blob.arrayBuffer()).equals(Buffer.from(bytes)), `${length} bytes`);
  }
});
