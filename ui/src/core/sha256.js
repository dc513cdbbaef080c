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

// The standard's functions on 32-bit words. Sums are wrapped at every step,
// so the engines keep them in 32-bit integers; both inline these.
const add = (x, y) => (x + y) | 0;
const rotate = (x, bits) => (x >>> bits) | (x << (32 - bits));
const sum0 = (x) => rotate(x, 2) ^ rotate(x, 13) ^ rotate(x, 22);
const sum1 = (x) => rotate(x, 6) ^ rotate(x, 11) ^ rotate(x, 25);
const sigma0 = (x) => rotate(x, 7) ^ rotate(x, 18) ^ (x >>> 3);
const sigma1 = (x) => rotate(x, 17) ^ rotate(x, 19) ^ (x >>> 10);
const choice = (x, y, z) => z ^ (x & (y ^ z));
const majority = (x, y, z) => (x & y) | (z & (x | y));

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
  const w = schedule;
  const words = new DataView(bytes.buffer, bytes.byteOffset, bytes.byteLength);
  for (let at = start; at < end; at += BLOCK_BYTES) {
    // DataView reads big-endian words, as the standard orders them.
    for (let index = 0; index < 16; index += 1) w[index] = words.getInt32(at + index * 4);
    for (let index = 16; index < 64; index += 1) {
      w[index] = add(add(w[index - 16], sigma0(w[index - 15])), add(w[index - 7], sigma1(w[index - 2])));
    }
    let a = state[0];
    let b = state[1];
    let c = state[2];
    let d = state[3];
    let e = state[4];
    let f = state[5];
    let g = state[6];
    let h = state[7];
    // Eight rounds at a time, each naming the working words one place further
    // on, instead of moving all eight words along after every round.
    for (let index = 0; index < 64; index += 8) {
      h = add(add(h, sum1(e)), add(choice(e, f, g), add(K[index], w[index])));
      d = add(d, h);
      h = add(h, add(sum0(a), majority(a, b, c)));
      g = add(add(g, sum1(d)), add(choice(d, e, f), add(K[index + 1], w[index + 1])));
      c = add(c, g);
      g = add(g, add(sum0(h), majority(h, a, b)));
      f = add(add(f, sum1(c)), add(choice(c, d, e), add(K[index + 2], w[index + 2])));
      b = add(b, f);
      f = add(f, add(sum0(g), majority(g, h, a)));
      e = add(add(e, sum1(b)), add(choice(b, c, d), add(K[index + 3], w[index + 3])));
      a = add(a, e);
      e = add(e, add(sum0(f), majority(f, g, h)));
      d = add(add(d, sum1(a)), add(choice(a, b, c), add(K[index + 4], w[index + 4])));
      h = add(h, d);
      d = add(d, add(sum0(e), majority(e, f, g)));
      c = add(add(c, sum1(h)), add(choice(h, a, b), add(K[index + 5], w[index + 5])));
      g = add(g, c);
      c = add(c, add(sum0(d), majority(d, e, f)));
      b = add(add(b, sum1(g)), add(choice(g, h, a), add(K[index + 6], w[index + 6])));
      f = add(f, b);
      b = add(b, add(sum0(c), majority(c, d, e)));
      a = add(add(a, sum1(f)), add(choice(f, g, h), add(K[index + 7], w[index + 7])));
      e = add(e, a);
      a = add(a, add(sum0(b), majority(b, c, d)));
    }
    state[0] = add(state[0], a);
    state[1] = add(state[1], b);
    state[2] = add(state[2], c);
    state[3] = add(state[3], d);
    state[4] = add(state[4], e);
    state[5] = add(state[5], f);
    state[6] = add(state[6], g);
    state[7] = add(state[7], h);
  }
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

/**
 * The digest text of a SHA-256 digest: "sha256:" and its 64 lower-case hex digits.
 * @param {Uint8Array} digest
 * @returns {string}
 */
export function digestText(digest) {
  return `sha256:${Array.from(digest, (byte) => byte.toString(16).padStart(2, '0')).join('')}`;
}
