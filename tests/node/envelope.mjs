// An independent implementation of the connections-backup envelope, written from its
// description, on @noble (Argon2id, HKDF-SHA512, ML-KEM-1024) and node:crypto (AES-256-GCM).
import { createCipheriv, createDecipheriv, randomBytes } from 'node:crypto';
import { argon2id } from '@noble/hashes/argon2.js';
import { hkdf } from '@noble/hashes/hkdf.js';
import { sha512 } from '@noble/hashes/sha2.js';
import { ml_kem1024 } from '@noble/post-quantum/ml-kem.js';

export const FORMAT = 'brume-connections-backup';
export const HKDF_INFO = 'brume-connections-backup v2 argon2id ml-kem-1024 hkdf-sha512 aes-256-gcm';

const utf8 = (text) => new TextEncoder().encode(text);
const b64 = (bytes) => Buffer.from(bytes).toString('base64');
const unb64 = (text) => new Uint8Array(Buffer.from(text, 'base64'));

export function associatedData(format, version, kem, kemCiphertext) {
  return version >= 2 ? `${format}|${version}|${kem}|${kemCiphertext}` : `${format}|${version}`;
}

function deriveV2(passphrase, salt, params, kemCiphertext) {
  const seed = argon2id(utf8(passphrase), salt, { t: params.time, m: params.memory, p: params.threads, dkLen: 96 });
  const { publicKey, secretKey } = ml_kem1024.keygen(seed.slice(0, 64));
  let cipherText = kemCiphertext;
  let sharedSecret;
  if (cipherText === undefined) {
    ({ cipherText, sharedSecret } = ml_kem1024.encapsulate(publicKey));
  } else {
    sharedSecret = ml_kem1024.decapsulate(cipherText, secretKey);
  }
  const ikm = new Uint8Array([...sharedSecret, ...seed.slice(64, 96)]);
  return { key: hkdf(sha512, ikm, salt, utf8(HKDF_INFO), 32), cipherText };
}

function seal(key, nonce, aad, plaintext) {
  const cipher = createCipheriv('aes-256-gcm', key, nonce);
  cipher.setAAD(Buffer.from(aad, 'utf8'));
  return Buffer.concat([cipher.update(plaintext), cipher.final(), cipher.getAuthTag()]);
}

function open(key, nonce, aad, sealed) {
  const decipher = createDecipheriv('aes-256-gcm', key, nonce);
  decipher.setAAD(Buffer.from(aad, 'utf8'));
  decipher.setAuthTag(sealed.subarray(sealed.length - 16));
  return Buffer.concat([decipher.update(sealed.subarray(0, sealed.length - 16)), decipher.final()]);
}

// Builds a file of version 1 or 2 from payload text. Options: version, params, kem fields
// to add to a version-1 file (they must be ignored there).
export function buildBackup(payloadText, passphrase, { version = 2, params, extra = {}, counts = [0, 0] } = {}) {
  const salt = new Uint8Array(randomBytes(32));
  const nonce = randomBytes(12);
  const env = {
    format: FORMAT,
    version,
    createdAt: Math.floor(Date.now() / 1000),
    kdf: 'argon2id',
    kdfParams: params,
  };
  let key;
  let aad;
  if (version === 2) {
    const derived = deriveV2(passphrase, salt, params);
    key = derived.key;
    env.kem = 'ml-kem-1024';
    env.kemCiphertext = b64(derived.cipherText);
    env.cipher = 'aes-256-gcm';
    aad = associatedData(FORMAT, 2, env.kem, env.kemCiphertext);
  } else {
    key = argon2id(utf8(passphrase), salt, { t: params.time, m: params.memory, p: params.threads, dkLen: 32 });
    aad = associatedData(FORMAT, 1);
    Object.assign(env, extra);
  }
  env.salt = b64(salt);
  env.nonce = b64(nonce);
  env.ciphertext = b64(seal(key, nonce, aad, Buffer.from(payloadText, 'utf8')));
  env.connectionCount = counts[0];
  env.folderCount = counts[1];
  env.includesSecrets = false;
  return JSON.stringify(env, null, 2);
}

// Opens a file; throws on any failure.
export function openBackup(fileText, passphrase) {
  const env = JSON.parse(fileText);
  if (env.format !== FORMAT) throw new Error('format');
  const salt = unb64(env.salt);
  const nonce = unb64(env.nonce);
  const sealed = Buffer.from(env.ciphertext, 'base64');
  const p = env.kdfParams;
  let key;
  let aad;
  if (env.version === 2) {
    ({ key } = deriveV2(passphrase, salt, p, unb64(env.kemCiphertext)));
    aad = associatedData(env.format, env.version, env.kem, env.kemCiphertext);
  } else {
    key = argon2id(utf8(passphrase), salt, { t: p.time, m: p.memory, p: p.threads, dkLen: 32 });
    aad = associatedData(env.format, env.version);
  }
  return { envelope: env, payload: JSON.parse(open(key, nonce, aad, sealed).toString('utf8')) };
}
