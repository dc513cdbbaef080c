// The downloaded file is handed over as a Blob of slice-sized Blobs: it must hold the
// object's bytes exactly, whatever the length is against the slice size.
import assert from 'node:assert/strict';
import { test } from 'node:test';
import { READ_BYTES, downloadBlob } from '../../ui/src/core/transfer.js';

test('a download Blob holds the object byte for byte at the edges of a slice', async () => {
  for (const length of [0, 1, READ_BYTES - 1, READ_BYTES, READ_BYTES + 1, 2 * READ_BYTES + 5]) {
    const bytes = new Uint8Array(length);
    for (let index = 0; index < length; index += 1) bytes[index] = (index * 131 + (index >>> 14)) & 255;
    const blob = downloadBlob(bytes);
    assert.equal(blob.type, 'application/octet-stream', `${length} bytes`);
    assert.equal(blob.size, length, `${length} bytes`);
    assert.ok(Buffer.from(await blob.arrayBuffer()).equals(Buffer.from(bytes)), `${length} bytes`);
  }
});
