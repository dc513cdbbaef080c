// SHA-256 (FIPS 180-4) over typed arrays, fed piece by piece: the engine's
// crypto.subtle takes a message only whole, so a file could not be hashed
// slice by slice nor a download's digest grow chunk by chunk.

// The first 32 bits of the fractional parts of the cube roots of the first 64 primes.
const K = new Int32Array([
  0x428a2f98, 0x71374491, 0xb5c0fbcf, 0xe9b5dba5, 0x3956c25b, 0x59f111f1, 0x923f82a4, 0xab1c5ed5,
  0xd807aa98, 0x12835b01, 0x243185be, 0x550c7dc3, 0x72be5d74, 0x80deb1fe, 0x9bdc06a7, 0xc19bf174,
  0xe49b69c1, 0xefbe4786, 0x0fc19dc6, 0x240ca1cc, 0x2de92c6f, 0x4a7484aa, 0x5cb0a9dc, 0x76f988da,
  0x983e5152, 0xa831c66d, 0xb00327c8, 0xbf597fc7, 0xc6e00bf3, 0xd5a79147, 0x06ca6351, 0x14292967,
  0x27b70a85, 0x2e1b2138, 0x4d2c6dfc, 0x53380d13, 0x650a7354, 0x766a0abb, 0x81c2c92e, 0x92722c85,
  0xa2bfe8a1, 0xa81a664b, 0xc24b8b70, 0xc76c51a3, 0xd192e819, 0xd6990624, 0xf40e3585, 0x106aa070,
  0x19a4c116, 0x1e376c08, 0x2748774c, 0x34b0bcb5, 0x391c0cb3, 0x4ed8aa4a, 0x5b9cca4f, 0x682e6ff3,
  0x748f82ee, 0x78a5636f, 0x84c87814, 0x8cc70208, 0x90befffa, 0xa4506ceb, 0xbef9a3f7, 0xc67178f2,
]);

// The first 32 bits of the fractional parts of the square roots of the first 8 primes.
const INITIAL_STATE = [0x6a09e667, 0xbb67ae85, 0x3c6ef372, 0xa54ff53a, 0x510e527f, 0x9b05688c, 0x1f83d9ab, 0x5be0cd19];

const BLOCK_BYTES = 64;
const RUN_BYTES = 4096;

/**
 * Runs the compression function over the 64-byte blocks of `bytes` from `start`
 * to `end` (a multiple of 64 apart), updating `state` in place.
 * @param {Int32Array} state the eight working hash words
 * @param {Int32Array} schedule room for the 64-word message schedule
 * @param {Uint8Array} bytes
 * @param {number} start
 * @param {number} end
 */
function compress(state, schedule, bytes, start, end) {
  // Written for V8, which ran this three times slower with the standard's
  // functions called as small helpers (it stops inlining once a caller's budget
  // is spent) or with the hash words read from and written to `state` at every
  // block; JavaScriptCore is indifferent. Every sum is wrapped with `| 0` as it
  // is made, so both keep it in a 32-bit integer; `x >>> n | x << 32 - n`
  // rotates right by n.
  const w = schedule;
  let s0 = state[0];
  let s1 = state[1];
  let s2 = state[2];
  let s3 = state[3];
  let s4 = state[4];
  let s5 = state[5];
  let s6 = state[6];
  let s7 = state[7];
  for (let at = start; at < end; at += BLOCK_BYTES) {
    // The block's words are big-endian, as the standard orders them.
    for (let index = 0; index < 16; index += 1) {
      const byte = at + index * 4;
      w[index] = (bytes[byte] << 24) | (bytes[byte + 1] << 16) | (bytes[byte + 2] << 8) | bytes[byte + 3];
    }
    for (let index = 16; index < 64; index += 1) {
      const x = w[index - 15];
      const y = w[index - 2];
      const smallSigma0 = ((x >>> 7) | (x << 25)) ^ ((x >>> 18) | (x << 14)) ^ (x >>> 3);
      const smallSigma1 = ((y >>> 17) | (y << 15)) ^ ((y >>> 19) | (y << 13)) ^ (y >>> 10);
      w[index] = (((w[index - 16] + smallSigma0) | 0) + ((w[index - 7] + smallSigma1) | 0)) | 0;
    }
    let a = s0;
    let b = s1;
    let c = s2;
    let d = s3;
    let e = s4;
    let f = s5;
    let g = s6;
    let h = s7;
    for (let index = 0; index < 64; index += 1) {
      const bigSigma1 = ((e >>> 6) | (e << 26)) ^ ((e >>> 11) | (e << 21)) ^ ((e >>> 25) | (e << 7));
      const choice = g ^ (e & (f ^ g));
      const t1 = (((h + bigSigma1) | 0) + ((choice + ((K[index] + w[index]) | 0)) | 0)) | 0;
      const bigSigma0 = ((a >>> 2) | (a << 30)) ^ ((a >>> 13) | (a << 19)) ^ ((a >>> 22) | (a << 10));
      const majority = (a & b) | (c & (a | b));
      const t2 = (bigSigma0 + majority) | 0;
      h = g;
      g = f;
      f = e;
      e = (d + t1) | 0;
      d = c;
      c = b;
      b = a;
      a = (t1 + t2) | 0;
    }
    s0 = (s0 + a) | 0;
    s1 = (s1 + b) | 0;
    s2 = (s2 + c) | 0;
    s3 = (s3 + d) | 0;
    s4 = (s4 + e) | 0;
    s5 = (s5 + f) | 0;
    s6 = (s6 + g) | 0;
    s7 = (s7 + h) | 0;
  }
  state[0] = s0;
  state[1] = s1;
  state[2] = s2;
  state[3] = s3;
  state[4] = s4;
  state[5] = s5;
  state[6] = s6;
  state[7] = s7;
}

/**
 * An incremental SHA-256: `update` with the message's pieces in order, then
 * `digest` once.
 * @returns {{update: (bytes: Uint8Array) => void, digest: () => Uint8Array}}
 */
export function createSha256() {
  const state = Int32Array.from(INITIAL_STATE);
  const schedule = new Int32Array(64);
  // The start of a block that the pieces so far have not completed.
  const pending = new Uint8Array(BLOCK_BYTES);
  let pendingBytes = 0;
  let totalBytes = 0;

  const update = (bytes) => {
    const length = bytes.length;
    totalBytes += length;
    let at = 0;
    if (pendingBytes > 0) {
      at = Math.min(BLOCK_BYTES - pendingBytes, length);
      pending.set(bytes.subarray(0, at), pendingBytes);
      pendingBytes += at;
      if (pendingBytes < BLOCK_BYTES) return;
      compress(state, schedule, pending, 0, BLOCK_BYTES);
      pendingBytes = 0;
    }
    const wholeEnd = at + ((length - at) & ~(BLOCK_BYTES - 1));
    // In runs rather than one long call: the engines optimise a function called
    // often much sooner, and a file's first megabytes are hashed at full speed.
    for (let run = at; run < wholeEnd; run += RUN_BYTES) compress(state, schedule, bytes, run, Math.min(run + RUN_BYTES, wholeEnd));
    if (wholeEnd < length) {
      pending.set(bytes.subarray(wholeEnd), 0);
      pendingBytes = length - wholeEnd;
    }
  };

  // The padding: a 1 bit, zeros, and the message's length in bits as a 64-bit
  // big-endian number ending the last block.
  const digest = () => {
    pending[pendingBytes] = 0x80;
    pending.fill(0, pendingBytes + 1);
    if (pendingBytes + 1 > BLOCK_BYTES - 8) {
      compress(state, schedule, pending, 0, BLOCK_BYTES);
      pending.fill(0);
    }
    const bits = totalBytes * 8;
    const view = new DataView(pending.buffer);
    view.setUint32(BLOCK_BYTES - 8, Math.floor(bits / 0x100000000));
    view.setUint32(BLOCK_BYTES - 4, bits >>> 0);
    compress(state, schedule, pending, 0, BLOCK_BYTES);
    const out = new Uint8Array(32);
    const outView = new DataView(out.buffer);
    for (let index = 0; index < 8; index += 1) outView.setInt32(index * 4, state[index]);
    return out;
  };

  return { update, digest };
}

/**
 * The SHA-256 digest of some bytes, at once.
 * @param {Uint8Array} bytes
 * @returns {Uint8Array}
 */
export function sha256Bytes(bytes) {
  const hash = createSha256();
  hash.update(bytes);
  return hash.digest();
}

/** Each byte's two hex digits: a download checks a digest text per chunk. */
const HEX_PAIRS = Array.from({ length: 256 }, (_, byte) => byte.toString(16).padStart(2, '0'));

/**
 * The digest text of a SHA-256 digest: "sha256:" and its 64 lower-case hex digits.
 * @param {Uint8Array} digest
 * @returns {string}
 */
export function digestText(digest) {
  let text = 'sha256:';
  for (let index = 0; index < digest.length; index += 1) text += HEX_PAIRS[digest[index]];
  return text;
}
