import type { SSHHostKeyMismatch } from '@/api/gen/types';

// The display text and machine-readable codes of back-end errors.

export function errorText(err: unknown): string {
  if (err === null || err === undefined || err === '') return 'Unknown error';
  if (typeof err === 'string') return err;
  if (err instanceof Error) return err.message || String(err);
  if (typeof err === 'object' && typeof (err as { message?: unknown }).message === 'string') {
    return (err as { message: string }).message;
  }
  try {
    return JSON.stringify(err) ?? String(err);
  } catch {
    return String(err);
  }
}

const HOSTKEY_TOKEN = 'brume:ssh-hostkey-changed ';
// A host that no known_hosts file knows yet: the same record, offered for trust.
const HOSTKEY_UNKNOWN_TOKEN = 'brume:ssh-hostkey-unknown ';
const SEPARATOR = ' — ';

// Where a host-key record starts in an error text, and its token's length.
function hostKeyToken(text: string): { at: number; length: number } | undefined {
  for (const token of [HOSTKEY_TOKEN, HOSTKEY_UNKNOWN_TOKEN]) {
    const at = text.indexOf(token);
    if (at >= 0) return { at, length: token.length };
  }
  return undefined;
}

export function errorMessage(err: unknown): string {
  const text = errorText(err);
  const token = hostKeyToken(text);
  if (token) {
    const sep = text.indexOf(SEPARATOR, token.at + token.length);
    if (sep >= 0) return text.slice(sep + SEPARATOR.length);
  }
  return text.replace(/^brume:[a-z-]+\s*/, '');
}

export const isHostKeyUnknown = (err: unknown) => errorText(err).includes(HOSTKEY_UNKNOWN_TOKEN);

export function parseHostKeyMismatch(err: unknown): SSHHostKeyMismatch | undefined {
  const text = errorText(err);
  const token = hostKeyToken(text);
  if (!token) return undefined;
  const rest = text.slice(token.at + token.length);
  const sep = rest.indexOf(SEPARATOR);
  const json = sep >= 0 ? rest.slice(0, sep) : rest;
  try {
    const rec = JSON.parse(json) as SSHHostKeyMismatch;
    if (rec && typeof rec === 'object' && rec.host && rec.publicKeyBase64) return rec;
  } catch {
    /* not a host-key record */
  }
  return undefined;
}

export const needsPreview = (err: unknown) => errorText(err).startsWith('brume:needs-preview');
export const isStalePreview = (err: unknown) => errorText(err).startsWith('brume:stale-preview');
export const isAuthCancelled = (err: unknown) => errorText(err).startsWith('brume:auth-cancelled');
// Nothing can authenticate: a locked write wants the connection's name typed instead.
export const needsConfirmation = (err: unknown) => errorText(err).startsWith('brume:needs-confirmation');
export const isDuckdbMissing = (err: unknown) => errorText(err).includes('brume:duckdb-missing');

export interface PasswordProblem {
  missing: boolean;
  message: string;
}

export function passwordProblem(err: unknown): PasswordProblem | undefined {
  const message = errorMessage(err);
  if (/^SSH\s+(connect|handshake|ProxyJump)/i.test(message)) return undefined;
  if (/using password:\s*NO/i.test(message) || /no password supplied/i.test(message) || /NOAUTH\b/i.test(message)) {
    return { missing: true, message };
  }
  if (
    /Error 1045\b/i.test(message) ||
    /Access denied for user/i.test(message) ||
    /password authentication failed/i.test(message) ||
    /WRONGPASS\b/i.test(message) ||
    /Authentication failed/i.test(message)
  ) {
    return { missing: false, message };
  }
  return undefined;
}

// The exact texts with which the back end reports a call ended by cancellation: the
// cancelled context itself (possibly behind wrap prefixes such as "connect: ") and the
// statement and command results of a cancelled run. Anything else, even a text that
// merely contains "cancel", is a real error.
export const cancellationTexts = ['context canceled', 'Query cancelled', 'Command cancelled'];

export function isCancelled(err: unknown): boolean {
  if (err && typeof err === 'object' && (err as { name?: unknown }).name === 'CancelError') return true;
  if (err === null || err === undefined) return false;
  const text = errorMessage(err).trim();
  return cancellationTexts.some((c) => text === c || text.endsWith(': ' + c));
}
