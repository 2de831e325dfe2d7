// ML-KEM-1024 of the C++ back end against @noble/post-quantum.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { randomBytes } from 'node:crypto';
import { ml_kem1024 } from '@noble/post-quantum/ml-kem.js';
import { tool, hex, unhex } from './tool.mjs';

const seeds = [
  ['counting', Uint8Array.from({ length: 64 }, (_, i) => i)],
  ['zero', new Uint8Array(64)],
  ['ones', new Uint8Array(64).fill(0xff)],
  ['random 1', new Uint8Array(randomBytes(64))],
  ['random 2', new Uint8Array(randomBytes(64))],
];

for (const [name, seed] of seeds) {
  test(`ML-KEM-1024 agrees with noble for the ${name} seed`, () => {
    const ours = tool(['mlkem-keygen', hex(seed)]).trim().split('\n');
    const theirs = ml_kem1024.keygen(seed);
    assert.equal(ours[0], hex(theirs.publicKey), 'encapsulation key');
    assert.equal(ours[1], hex(theirs.secretKey), 'decapsulation key');

    const message = new Uint8Array(randomBytes(32));
    const [ct, ss] = tool(['mlkem-encaps', ours[0], hex(message)]).trim().split('\n');
    const expected = ml_kem1024.encapsulate(theirs.publicKey, message);
    assert.equal(ct, hex(expected.cipherText), 'ciphertext');
    assert.equal(ss, hex(expected.sharedSecret), 'shared secret');

    // A noble ciphertext decapsulates in C++, and so does an altered one, to the same
    // implicit-rejection secret on both sides.
    const fresh = ml_kem1024.encapsulate(theirs.publicKey);
    assert.equal(tool(['mlkem-decaps', ours[1], hex(fresh.cipherText)]).trim(), hex(fresh.sharedSecret));
    const altered = fresh.cipherText.slice();
    altered[altered.length - 1] ^= 0x01;
    const rejected = tool(['mlkem-decaps', ours[1], hex(altered)]).trim();
    assert.equal(rejected, hex(ml_kem1024.decapsulate(altered, theirs.secretKey)));
    assert.notEqual(rejected, hex(fresh.sharedSecret));
  });
}

test('an encapsulation key with a coefficient of q or more is refused', () => {
  const { publicKey } = ml_kem1024.keygen(seeds[0][1]);
  const bad = publicKey.slice();
  bad[0] = 0xff;
  bad[1] |= 0x0f;
  assert.throws(() => tool(['mlkem-encaps', hex(bad), hex(new Uint8Array(32))], ''), /invalid encapsulation key/);
});
