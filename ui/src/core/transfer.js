// Whole files to and from a gateway object store, one verified chunk per tool
// call. Calls go strictly one after another. A file for upload is hashed, whole
// and chunk by chunk, in one pass as soon as it is chosen, and each chunk
// call's body, Base64 and all, is made while the call before is on the wire;
// on download the whole object's digest grows chunk by chunk while the next
// call is on the wire; so the client's own work hides behind the user and the
// requests. A file is read a slice at a time, and a downloaded object made into
// a file a slice at a time: neither is ever held whole.
import { callPreparedTool, callTool, randomUuid, sha256, toolCallBody } from './api.js';
import { decodeBase64Into, encodeBase64 } from './base64.js';
import { createSha256, digestText } from './sha256.js';

/** The largest file or object moved through the page: 64 MiB, inclusive. */
export const MAX_TRANSFER_BYTES = 64 * 1024 * 1024;
export const CHUNK_BYTES = 16384;
/** Bytes read from a file at a time: few reads, and a small part of the file in memory. */
export const READ_BYTES = 64 * CHUNK_BYTES;
/** Seconds the gateway keeps an upload's lease. */
export const UPLOAD_TTL = 3600;
export const DOWNLOAD_NAME = 'verified-object.bin';
export const REVOKE_DELAY_MS = 1000;

export const UPLOAD_LIMIT_MESSAGE = 'Browser upload limit: 64 MiB per file';
export const RECEIPT_MISMATCH_MESSAGE = 'Final object receipt differs from uploaded content';
export const DOWNLOAD_LIMIT_MESSAGE = 'Browser download limit: 64 MiB';
export const CHUNK_INTEGRITY_MESSAGE = 'Chunk integrity failed';
export const LENGTH_EXCEEDED_MESSAGE = 'Object length exceeded';
export const WHOLE_INTEGRITY_MESSAGE = 'Whole object integrity failed';

/**
 * How a caller stops a transfer: once `signal` is aborted no further call is
 * sent and the call on the wire is abandoned.
 * @typedef {{signal?: AbortSignal}} TransferControl
 */

/**
 * @typedef {{digest: string, length: number, manifest_digest: string}} UploadReceipt
 * What the gateway answers to a finished upload; checked against the file.
 */

/**
 * A slice of a file from `start`, READ_BYTES long or what remains.
 * @param {Blob} file
 * @param {number} start
 * @returns {Promise<Uint8Array<ArrayBuffer>>}
 */
async function readSlice(file, start) {
  return new Uint8Array(await file.slice(start, start + READ_BYTES).arrayBuffer());
}

/**
 * Gives an array's memory back at once and leaves it empty. Read slices, and a
 * download's buffer once the file is made, are large and short-lived; left to the
 * collector they wait for its next full pass, which the engine puts off the
 * longer the more memory the page held at the last one.
 * @param {Uint8Array<ArrayBuffer>} bytes
 */
export function releaseBytes(bytes) {
  /** @type {any} */ (bytes.buffer).transfer?.(0);
}

/**
 * The slices of a file in order, each read while the one before is in use. A
 * failed read surfaces when its slice is reached.
 * @param {Blob} file
 * @returns {AsyncGenerator<Uint8Array<ArrayBuffer>>}
 */
async function* slicesOf(file) {
  let next = file.size > 0 ? readSlice(file, 0) : null;
  for (let start = 0; start < file.size; start += READ_BYTES) {
    const slice = await next;
    next = start + READ_BYTES < file.size ? readSlice(file, start + READ_BYTES) : null;
    // Not awaited if the reader stops early.
    next?.catch(() => {});
    yield slice;
  }
}

/**
 * The digests an upload of a file sends: the whole file's and each chunk's, in
 * one pass a slice at a time. The engine hashes a slice's chunks while the
 * whole file's digest grows here.
 * @typedef {{whole: string, chunks: string[]}} FileDigests
 * @param {Blob} file
 * @returns {Promise<FileDigests>}
 */
async function readFileDigests(file) {
  const hash = createSha256();
  /** @type {string[]} */
  const chunks = [];
  for await (const slice of slicesOf(file)) {
    const sliceChunks = [];
    for (let at = 0; at < slice.length; at += CHUNK_BYTES) sliceChunks.push(sha256(slice.subarray(at, at + CHUNK_BYTES)));
    hash.update(slice);
    chunks.push(...(await Promise.all(sliceChunks)));
    releaseBytes(slice);
  }
  return { whole: digestText(hash.digest()), chunks };
}

/**
 * The file hashed last, with its digests. The file's object is held here on
 * purpose: the engine hands out the same object for a chosen file only while
 * that object is alive (WebKit makes a new one once it was collected), and
 * the digests are found by the object, so a chosen file left unheld would be
 * hashed again by a press that follows a collection.
 * @type {{file: Blob, digests: Promise<FileDigests>} | null}
 */
let lastHashed = null;

/**
 * A file's digests, computed once for the file hashed last: the panel asks for
 * them as soon as a file is chosen, so that an upload begins sending when it
 * is pressed. A pass that failed is not kept; the next request reads the file
 * again.
 * @param {Blob} file
 * @returns {Promise<FileDigests>}
 */
export function fileDigests(file) {
  if (lastHashed?.file !== file) {
    const digests = readFileDigests(file);
    lastHashed = { file, digests };
    digests.catch(() => {
      if (lastHashed?.digests === digests) lastHashed = null;
    });
  }
  return lastHashed.digests;
}

/**
 * Starts hashing a file chosen for upload, within the upload limit. A failure
 * is the upload's to report.
 * @param {Blob | undefined} file
 */
export function prepareUpload(file) {
  if (file && file.size <= MAX_TRANSFER_BYTES) fileDigests(file).catch(() => {});
}

/**
 * A promise's outcome, or the signal's reason as soon as the signal is aborted.
 * @template T
 * @param {Promise<T>} promise
 * @param {AbortSignal} [signal]
 * @returns {Promise<T>}
 */
function unlessAborted(promise, signal) {
  if (!signal) return promise;
  signal.throwIfAborted();
  return new Promise((resolve, reject) => {
    const abort = () => reject(signal.reason);
    signal.addEventListener('abort', abort, { once: true });
    promise.then(resolve, reject).finally(() => signal.removeEventListener('abort', abort));
  });
}

/**
 * The chunks of a file, asked for in order, read a slice at a time; the slice
 * after is read while this one's chunks are sent, so no chunk waits for the file.
 * @param {Blob} file
 * @returns {(position: number) => Promise<Uint8Array<ArrayBuffer>>}
 */
function chunkSource(file) {
  const slices = slicesOf(file);
  let sliceStart = -READ_BYTES;
  /** @type {Uint8Array<ArrayBuffer> | null} */
  let slice = null;
  return async (position) => {
    const start = position * CHUNK_BYTES;
    if (start >= sliceStart + READ_BYTES) {
      // Chunks are prepared one after another, so every chunk of the slice before is done.
      if (slice) releaseBytes(slice);
      sliceStart = start - (start % READ_BYTES);
      slice = (await slices.next()).value;
    }
    return slice.subarray(start - sliceStart, start - sliceStart + CHUNK_BYTES);
  };
}

/**
 * One chunk_put call's body.
 * @param {string} app
 * @param {string} upload
 * @param {(position: number) => Promise<Uint8Array<ArrayBuffer>>} chunkAt
 * @param {number} position
 * @param {string} digest the chunk's, from the file's digests
 */
async function chunkCallBody(app, upload, chunkAt, position, digest) {
  const chunk = await chunkAt(position);
  const params = { upload, position, digest, data_base64: encodeBase64(chunk) };
  return toolCallBody(`${app}_object_chunk_put`, { params }, { confirm: true, key: `${upload}-chunk-${position}` });
}

/**
 * Uploads a file to a store's object tools and checks the receipt.
 * @param {Blob} file
 * @param {string} app the store: "cofrex", "pakro" or "nrs"
 * @param {(done: number, total: number) => void} [progress] after each chunk
 * @param {TransferControl & {releasable?: boolean}} [control] `releasable`: the
 *   node lists `<store>_upload_release`, so a cancelled upload frees its lease at once
 * @returns {Promise<UploadReceipt>} the upload receipt
 * @throws {Error} the limit, the begin call's message, or "Upload <id>: " and the later failure;
 *   once cancelled, the signal's reason
 */
export async function uploadObject(file, app, progress = () => {}, { signal, releasable = false } = {}) {
  if (file.size > MAX_TRANSFER_BYTES) throw new Error(UPLOAD_LIMIT_MESSAGE);
  const size = file.size;
  const { whole: digest, chunks: chunkDigests } = await unlessAborted(fileDigests(file), signal);
  const upload = randomUuid();

  signal?.throwIfAborted();
  await callTool(`${app}_object_begin`, { params: { upload, size, digest, ttl: UPLOAD_TTL } }, { confirm: true, key: `${upload}-begin`, signal });
  try {
    const chunks = Math.ceil(size / CHUNK_BYTES);
    const chunkAt = chunkSource(file);
    const bodyAt = (position) => chunkCallBody(app, upload, chunkAt, position, chunkDigests[position]);
    let next = chunks > 0 ? bodyAt(0) : null;
    for (let position = 0; position < chunks; position += 1) {
      const body = await next;
      next = position + 1 < chunks ? bodyAt(position + 1) : null;
      // A failure of the prepared chunk surfaces when it is awaited, not before.
      next?.catch(() => {});
      signal?.throwIfAborted();
      await callPreparedTool(body, { signal });
      progress(Math.min((position + 1) * CHUNK_BYTES, size), size);
    }
    signal?.throwIfAborted();
    const receipt = /** @type {UploadReceipt} */ (
      await callTool(`${app}_object_finish`, { params: { upload } }, { confirm: true, key: `${upload}-finish`, signal })
    );
    if (receipt?.digest !== digest || receipt?.length !== size) throw new Error(RECEIPT_MISMATCH_MESSAGE);
    return receipt;
  } catch (error) {
    if (signal?.aborted) {
      if (releasable) await releaseUpload(app, upload);
      throw signal.reason;
    }
    throw new Error(`Upload ${upload}: ${error?.message ?? error}`);
  }
}

/**
 * Frees a cancelled upload's lease on the node instead of leaving it for its ttl.
 * @param {string} app
 * @param {string} upload
 * @throws {Error} "Upload <id>: " and the release call's message, so the operator can release it by hand
 */
async function releaseUpload(app, upload) {
  try {
    await callTool(`${app}_upload_release`, { params: { upload } }, { confirm: true, key: `${upload}-release` });
  } catch (error) {
    throw new Error(`Upload ${upload}: ${error?.message ?? error}`);
  }
}

/**
 * Fetches an object chunk by chunk and verifies every chunk and the whole.
 * @param {string} app the store
 * @param {string} object the object's manifest digest
 * @param {TransferControl & {progress?: (done: number, total: number) => void}} [control] `progress` after each chunk
 * @returns {Promise<{length: number, digest: unknown, file: Blob}>} the object's length, the reference's
 *   digest, and the content as the file to offer
 * @throws {Error} the limit, an integrity failure, a call's or the decoder's message; once cancelled, the signal's reason
 */
export async function downloadObject(app, object, { signal, progress = () => {} } = {}) {
  const reference = /** @type {{length?: unknown, digest?: unknown} | null} */ (
    await callTool(`${app}_object_reference`, { params: { object } }, { signal })
  );
  const declared = reference?.length;
  if (Number(declared) > MAX_TRANSFER_BYTES) throw new Error(DOWNLOAD_LIMIT_MESSAGE);
  // Without a usable length no chunk is asked for: the total (0) cannot match it.
  if (typeof declared !== 'number' || !Number.isSafeInteger(declared) || declared < 0) throw new Error(WHOLE_INTEGRITY_MESSAGE);
  const length = declared;

  const whole = createSha256();
  const file = fileAssembler(length);
  const chunks = Math.ceil(length / CHUNK_BYTES);
  const chunkCall = (position) => {
    signal?.throwIfAborted();
    return /** @type {Promise<{data_base64?: unknown, digest?: unknown} | null>} */ (
      callTool(`${app}_object_chunk_get`, { params: { object, position } }, { signal })
    );
  };
  let next = chunks > 0 ? chunkCall(0) : null;
  let total = 0;
  for (let position = 0; position < chunks; position += 1) {
    const item = await next;
    // Decoded in place where it fits; one that does not arrives apart and is copied in once it has passed its checks.
    const chunk = decodeBase64Into(item?.data_base64, file.room());
    if ((await sha256(chunk)) !== item?.digest) throw new Error(CHUNK_INTEGRITY_MESSAGE);
    if (total + chunk.length > length) throw new Error(LENGTH_EXCEEDED_MESSAGE);
    total += chunk.length;
    progress(total, length);
    // The next chunk is asked for only once this one has passed its checks; this
    // one joins the whole object's digest and the file while that call is on the wire.
    next = position + 1 < chunks ? chunkCall(position + 1) : null;
    whole.update(chunk);
    file.add(chunk);
  }
  if (total !== length || digestText(whole.digest()) !== reference.digest) throw new Error(WHOLE_INTEGRITY_MESSAGE);
  return { length, digest: reference.digest, file: file.blob() };
}

/**
 * Makes a download's file from its chunks through one slice-sized buffer: a
 * chunk is decoded into the buffer's free room, and a full buffer becomes one
 * Blob piece and is filled again. An engine copies a Blob's bytes when it is
 * made (WebKit hands them to its network process, Chromium to its browser
 * process), so the page holds one slice of the object, never the whole; and
 * the whole is a Blob of Blobs, which copies nothing.
 * @param {number} length the object's declared length
 */
export function fileAssembler(length) {
  const buffer = new Uint8Array(Math.min(length, READ_BYTES));
  /** @type {Blob[]} */
  const pieces = [];
  let filled = 0;
  const flush = () => {
    if (filled === 0) return;
    pieces.push(new Blob([buffer.subarray(0, filled)]));
    filled = 0;
  };
  return {
    /** Where the next chunk is decoded: the free part of the buffer, emptied first when a chunk might not fit. */
    room() {
      if (buffer.length - filled < CHUNK_BYTES) flush();
      return buffer.subarray(filled);
    },
    /**
     * Appends a chunk that passed its checks: one decoded into `room()` is in
     * place already, one decoded apart is copied in, or made a piece of its own
     * when it is larger than the buffer.
     * @param {Uint8Array<ArrayBuffer>} chunk
     */
    add(chunk) {
      if (chunk.buffer !== buffer.buffer) {
        if (chunk.length > buffer.length - filled) flush();
        if (chunk.length > buffer.length) {
          pieces.push(new Blob([chunk]));
          return;
        }
        buffer.set(chunk, filled);
      }
      filled += chunk.length;
      if (filled === buffer.length) flush();
    },
    /** The file of the chunks added, in order; the buffer is given back. */
    blob() {
      flush();
      releaseBytes(buffer);
      return new Blob(pieces, { type: 'application/octet-stream' });
    },
  };
}

/**
 * Hands a file to the user as a download through a temporary object URL.
 * @param {Blob} file a download's `file`
 * @param {string} [name]
 */
export function offerDownload(file, name = DOWNLOAD_NAME) {
  const url = URL.createObjectURL(file);
  const link = document.createElement('a');
  link.href = url;
  link.download = name;
  link.hidden = true;
  document.body.append(link);
  link.click();
  link.remove();
  setTimeout(() => URL.revokeObjectURL(url), REVOKE_DELAY_MS);
}
