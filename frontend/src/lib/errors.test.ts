import { describe, expect, it } from 'vitest';
import { CancelError } from '@/bridge';
import {
  errorMessage,
  errorText,
  isAuthCancelled,
  isCancelled,
  isDuckdbMissing,
  isStalePreview,
  needsPreview,
  parseHostKeyMismatch,
  passwordProblem,
} from './errors';

const record = { host: 'bastion:22', keyType: 'ssh-ed25519', fingerprint: 'SHA256:abc', publicKeyBase64: 'AAAA' };
const hostKeyError = `ssh: brume:ssh-hostkey-changed ${JSON.stringify(record)} — The host key of bastion:22 changed`;

describe('errorText', () => {
  it.each([
    [undefined, 'Unknown error'],
    [null, 'Unknown error'],
    ['', 'Unknown error'],
    ['plain', 'plain'],
    [new Error('boom'), 'boom'],
    [{ message: 'obj' }, 'obj'],
    [{ code: 3 }, '{"code":3}'],
  ])('%o gives %s', (input, want) => expect(errorText(input)).toBe(want));
});

describe('errorMessage and codes', () => {
  it('strips a leading token and keeps the sentence', () => {
    const err = new Error('brume:needs-preview This connection asks for a preview');
    expect(errorMessage(err)).toBe('This connection asks for a preview');
    expect(needsPreview(err)).toBe(true);
    expect(isStalePreview(err)).toBe(false);
  });
  it('returns the sentence after a host-key record', () => {
    expect(errorMessage(hostKeyError)).toBe('The host key of bastion:22 changed');
    expect(parseHostKeyMismatch(hostKeyError)).toEqual(record);
  });
  it.each([
    ['brume:ssh-hostkey-changed {"host":"h"} — x', undefined],
    ['brume:ssh-hostkey-changed not json', undefined],
    ['nothing here', undefined],
    [`brume:ssh-hostkey-changed ${JSON.stringify(record)}`, record],
  ])('parseHostKeyMismatch(%s)', (text, want) => expect(parseHostKeyMismatch(text)).toEqual(want));
  it('recognises the other codes', () => {
    expect(isStalePreview('brume:stale-preview Data changed')).toBe(true);
    expect(isAuthCancelled('brume:auth-cancelled Authentication was cancelled')).toBe(true);
    expect(isDuckdbMissing('open: brume:duckdb-missing DuckDB is not installed')).toBe(true);
    expect(needsPreview('x brume:needs-preview')).toBe(false);
  });
});

describe('passwordProblem', () => {
  it.each([
    ['SSH handshake failed: Access denied for user', undefined],
    ['ssh connect bastion: password authentication failed', undefined],
    ['SSH ProxyJump jump1: Authentication failed', undefined],
    ["Error 1045: Access denied for user 'app'@'%' (using password: NO)", true],
    ['connect: fe_sendauth: no password supplied', true],
    ['NOAUTH Authentication required.', true],
    ["Error 1045 (28000): Access denied for user 'root'@'localhost' (using password: YES)", false],
    ['tunnel: Access denied for user app', false],
    ['pq: password authentication failed for user "app"', false],
    ['WRONGPASS invalid username-password pair', false],
    ['connection refused', undefined],
  ])('%s', (text, missing) => {
    const got = passwordProblem(new Error(text));
    if (missing === undefined) expect(got).toBeUndefined();
    else expect(got).toEqual({ missing, message: text });
  });
});

describe('isCancelled', () => {
  it.each([
    [new CancelError(), true],
    [Object.assign(new Error('whatever'), { name: 'CancelError' }), true],
    [new Error('context canceled'), true],
    [new Error('connect: context canceled'), true],
    [new Error('Query cancelled'), true],
    [new Error('Command cancelled'), true],
    [new Error('ERROR: canceling statement due to statement timeout (SQLSTATE 57014)'), false],
    [new Error('relation "order_cancellations" does not exist'), false],
    [new Error('brume:auth-cancelled Authentication was cancelled; nothing was changed'), false],
    [new Error('context deadline exceeded'), false],
    [null, false],
  ])('%o → %s', (err, want) => expect(isCancelled(err)).toBe(want));
});
