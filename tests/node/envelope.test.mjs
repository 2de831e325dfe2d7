// The backup envelope of the C++ back end against an independent implementation.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { mkdtempSync, readFileSync, writeFileSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { buildBackup, openBackup } from './envelope.mjs';
import { tool } from './tool.mjs';

const dir = mkdtempSync(path.join(tmpdir(), 'brume-envelope-'));
process.on('exit', () => rmSync(dir, { recursive: true, force: true }));
let fileCount = 0;
const tempFile = (text) => {
  const file = path.join(dir, `f${fileCount++}.brume-backup`);
  if (text !== undefined) writeFileSync(file, text);
  return file;
};

// The lowest costs the reader accepts keep these files fast to open.
const cheap = { time: 1, memory: 8192, threads: 1 };
const PASS = 'correct horse battery';

const connections = [
  {
    id: 'a1b2c3d4e5f6', name: 'Prod', kind: 'postgres', env: 'production', host: 'db.example', port: 5432,
    user: 'app', password: 'pg-secret', database: 'shop', groupName: 'Work', sortOrder: 2, createdAt: 1700000000000,
    ssh: { enabled: true, host: 'bastion', port: 22, user: 'me', auth: 'password', password: 'ssh-pw', passphrase: 'key-pp' },
  },
  { id: '0123456789ab', name: 'Local «file»', kind: 'sqlite', filePath: '/tmp/x.db', password: '' },
];
const folders = [{ name: 'Work', sortOrder: 1, createdAt: 1700000000000 }];

function brumeEncrypt(includeSecrets, passphrase = PASS) {
  const file = tempFile();
  tool(['encrypt', file], JSON.stringify({ connections, folders, passphrase, includeSecrets }));
  return file;
}

function brumeDecrypt(text, passphrase) {
  return JSON.parse(tool(['decrypt', tempFile(text)], JSON.stringify({ passphrase })));
}

function payloadText(exportedAt = 1712345678) {
  return JSON.stringify({ exportedAt, includesSecrets: true, folders, connections });
}

const b64 = (bytes) => Buffer.from(bytes).toString('base64');
const unb64 = (text) => Buffer.from(text, 'base64');

test('a file written by Brume opens in the independent implementation', () => {
  const text = readFileSync(brumeEncrypt(true), 'utf8');
  assert.deepEqual(Object.keys(JSON.parse(text)), [
    'format', 'version', 'createdAt', 'kdf', 'kdfParams', 'kem', 'kemCiphertext', 'cipher', 'salt', 'nonce',
    'ciphertext', 'connectionCount', 'folderCount', 'includesSecrets',
  ]);
  assert.match(text, /^\{\n {2}"format": "brume-connections-backup",\n {2}"version": 2,\n/);
  const { envelope, payload } = openBackup(text, PASS);
  assert.deepEqual(envelope.kdfParams, { time: 3, memory: 65536, threads: 4 });
  assert.equal(envelope.kem, 'ml-kem-1024');
  assert.equal(envelope.cipher, 'aes-256-gcm');
  assert.equal(unb64(envelope.kemCiphertext).length, 1568);
  assert.equal(unb64(envelope.salt).length, 32);
  assert.equal(unb64(envelope.nonce).length, 12);
  assert.equal(envelope.connectionCount, 2);
  assert.equal(envelope.folderCount, 1);
  assert.equal(envelope.includesSecrets, true);
  assert.equal(envelope.createdAt, payload.exportedAt);
  assert.deepEqual(Object.keys(payload), ['exportedAt', 'includesSecrets', 'folders', 'connections']);
  assert.deepEqual(payload.folders, folders);
  assert.equal(payload.connections[0].password, 'pg-secret');
  assert.equal(payload.connections[0].ssh.password, 'ssh-pw');
  assert.equal(payload.connections[0].ssh.passphrase, 'key-pp');
  assert.equal(payload.connections[1].name, 'Local «file»');
  assert.throws(() => openBackup(text, 'correct horse battery '), /Unsupported state|auth/i);
});

test('without secrets Brume leaves every password out of the payload only', () => {
  const { envelope, payload } = openBackup(readFileSync(brumeEncrypt(false), 'utf8'), PASS);
  assert.equal(envelope.includesSecrets, false);
  assert.equal(payload.includesSecrets, false);
  const [prod] = payload.connections;
  assert.deepEqual([prod.password, prod.ssh.password, prod.ssh.passphrase], ['', '', '']);
  assert.equal(prod.user, 'app');
  assert.equal(prod.ssh.user, 'me');
});

test('files built independently open in Brume', async (t) => {
  const cases = [
    ['version 2 at the lowest costs', { version: 2, params: cheap }],
    ['version 2 with 16 lanes and 2 passes', { version: 2, params: { time: 2, memory: 8192, threads: 16 } }],
    ['version 1', { version: 1, params: cheap }],
    ['version 1 with stray KEM fields', { version: 1, params: cheap, extra: { kem: 'other', kemCiphertext: '!!' } }],
  ];
  for (const [name, options] of cases) {
    await t.test(name, () => {
      const result = brumeDecrypt(buildBackup(payloadText(), PASS, { ...options, counts: [2, 1] }), PASS);
      assert.equal(result.ok, true, result.error);
      assert.equal(result.envelope.version, options.version);
      assert.equal(result.payload.exportedAt, 1712345678);
      assert.deepEqual(result.payload.folders, folders);
      assert.equal(result.payload.connections[0].ssh.passphrase, 'key-pp');
      assert.equal(result.payload.connections[1].filePath, '/tmp/x.db');
    });
  }
});

// Every change to what is sealed, to what derives the key or to what is bound as associated
// data yields the one decryption failure, never a payload and never another message.
test('tampering and wrong passphrases give only the decryption failure', async (t) => {
  const base = JSON.parse(buildBackup(payloadText(), PASS, { params: cheap }));
  const flip = (field, at) => {
    const bytes = unb64(base[field]);
    const i = at < 0 ? bytes.length + at : at;
    bytes[i] ^= 0x01;
    return { ...base, [field]: b64(bytes) };
  };
  const sealedLength = unb64(base.ciphertext).length;
  const cases = [
    ['wrong passphrase', base, 'correct horse batterY'],
    ['passphrase with an added space', base, ` ${PASS}`],
    ['first sealed byte', flip('ciphertext', 0)],
    ['middle sealed byte', flip('ciphertext', sealedLength >> 1)],
    ['last tag byte', flip('ciphertext', -1)],
    ['truncated sealed data', { ...base, ciphertext: b64(unb64(base.ciphertext).subarray(0, sealedLength - 1)) }],
    ['sealed data shorter than a tag', { ...base, ciphertext: b64(unb64(base.ciphertext).subarray(0, 5)) }],
    ['nonce', flip('nonce', 3)],
    ['salt', flip('salt', 31)],
    ['first KEM ciphertext byte', flip('kemCiphertext', 0)],
    ['last KEM ciphertext byte', flip('kemCiphertext', -1)],
    ['version lowered to 1', { ...base, version: 1 }],
    ['more passes', { ...base, kdfParams: { ...cheap, time: 2 } }],
    ['more lanes', { ...base, kdfParams: { ...cheap, threads: 2 } }],
  ];
  for (const [name, env, passphrase = PASS] of cases) {
    await t.test(name, () => {
      const result = brumeDecrypt(JSON.stringify(env, null, 2), passphrase);
      assert.equal(result.ok, false);
      assert.equal(result.backupDecrypt, true, result.error);
      assert.equal(result.error, "could not decrypt backup — check your passphrase or verify the file isn't corrupted");
      assert.equal(result.payload, undefined);
    });
  }
});

test('informative fields are not checked', () => {
  const env = JSON.parse(buildBackup(payloadText(), PASS, { params: cheap }));
  Object.assign(env, { createdAt: 1, connectionCount: 99, folderCount: 7, includesSecrets: true, cipher: 'rot13' });
  const result = brumeDecrypt(JSON.stringify(env), PASS);
  assert.equal(result.ok, true, result.error);
  assert.equal(result.envelope.connectionCount, 99);
});

test('a truncated file is refused without a payload', () => {
  const text = readFileSync(brumeEncrypt(true), 'utf8');
  for (const length of [0, 1, 40, text.length >> 1, text.length - 2]) {
    const result = brumeDecrypt(text.slice(0, length), PASS);
    assert.equal(result.ok, false, `length ${length}`);
    assert.equal(result.error, 'not a valid Brume backup file', `length ${length}`);
  }
});
