import { act, cleanup, fireEvent, render, screen } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { setTransport } from '@/bridge';
import { parseHostKeyMismatch, isHostKeyUnknown, errorMessage } from '@/lib/errors';
import { initialState, useAppStore } from '@/store/appStore';
import { fakeBackend, flush } from '@/test/fakeBackend';
import { HostKeyDialog } from './HostKeyDialog';

beforeEach(() => useAppStore.setState(initialState()));
afterEach(() => {
  cleanup();
  setTransport(null);
});

const record = {
  host: 'db.example:22',
  remoteAddr: '10.0.0.5:22',
  keyType: 'ssh-ed25519',
  fingerprint: 'SHA256:new',
  publicKeyBase64: 'AAAAC3',
  expectedFile: '/home/u/.ssh/known_hosts',
  expectedLine: 3,
  expectedKeyType: 'ssh-rsa',
  expectedFingerprint: 'SHA256:old',
};

const changedError = `connect: brume:ssh-hostkey-changed ${JSON.stringify(record)} — SSH host key for db.example:22 has changed`;

// Shows the changed-key prompt and presses its button; the retry it was given.
async function acceptPrompt() {
  const retry = vi.fn();
  useAppStore.setState({ hostKeyPrompt: { mismatch: record, onRetry: retry } });
  render(<HostKeyDialog />);
  await act(async () => {
    fireEvent.click(screen.getByRole('button', { name: 'Update Host Key & Retry' }));
    await flush();
    await flush();
  });
  return retry;
}

function text() {
  return document.body.textContent ?? '';
}

describe('HostKeyDialog', () => {
  it('reads both host-key tokens from error texts', () => {
    expect(parseHostKeyMismatch(changedError)?.fingerprint).toBe('SHA256:new');
    expect(errorMessage(changedError)).toBe('SSH host key for db.example:22 has changed');
    const unknown = `brume:ssh-hostkey-unknown {"host":"h:22","keyType":"ssh-ed25519","fingerprint":"SHA256:x","publicKeyBase64":"AA"} — not known`;
    expect(parseHostKeyMismatch(unknown)?.host).toBe('h:22');
    expect(isHostKeyUnknown(unknown)).toBe(true);
    expect(isHostKeyUnknown(changedError)).toBe(false);
    expect(parseHostKeyMismatch('brume:ssh-hostkey-changed {"host":"h"} — no key')).toBeUndefined();
  });

  const cases = [
    { name: 'changed key with its record', mismatch: record, unknown: false, lines: ['Host', 'db.example:22 (10.0.0.5:22)', 'New key (ssh-ed25519)', 'Previous (ssh-rsa)', 'SHA256:old', 'Recorded at', '/home/u/.ssh/known_hosts:3'], title: 'SSH Host Key Changed', button: 'Update Host Key & Retry' },
    { name: 'changed key without a record, remote equal to host', mismatch: { ...record, remoteAddr: 'db.example:22', expectedFile: undefined, expectedLine: undefined, expectedFingerprint: undefined }, unknown: false, lines: ['New key (ssh-ed25519)'], absent: ['Previous', 'Recorded at', '(db.example:22)'], title: 'SSH Host Key Changed', button: 'Update Host Key & Retry' },
    { name: 'unknown host', mismatch: { ...record, expectedFile: undefined, expectedFingerprint: undefined }, unknown: true, lines: ['Key (ssh-ed25519)', 'SHA256:new'], absent: ['Previous'], title: 'Unknown SSH Host Key', button: 'Trust Host Key & Connect' },
  ];
  for (const c of cases) {
    it(`shows ${c.name}`, () => {
      useAppStore.setState({ hostKeyPrompt: { mismatch: c.mismatch, unknown: c.unknown, onRetry: () => {} } });
      render(<HostKeyDialog />);
      expect(text()).toContain(c.title);
      for (const l of c.lines) expect(text()).toContain(l);
      for (const a of c.absent ?? []) expect(text()).not.toContain(a);
      expect(screen.getByRole('button', { name: c.button })).toBeTruthy();
    });
  }

  it('trusts the key, toasts and retries', async () => {
    const backend = fakeBackend({ 'ConnectionService.TrustSSHHostKey': () => null });
    const retry = await acceptPrompt();
    expect(backend.calls.find((c) => c.name === 'ConnectionService.TrustSSHHostKey')?.args).toEqual(['db.example:22', '10.0.0.5:22', 'AAAAC3']);
    expect(useAppStore.getState().hostKeyPrompt).toBeNull();
    expect(retry).toHaveBeenCalledTimes(1);
    expect(useAppStore.getState().toasts.at(-1)?.title).toBe('Updated SSH host key');
  });

  it('keeps the dialog open when trusting fails', async () => {
    fakeBackend({
      'ConnectionService.TrustSSHHostKey': () => {
        throw new Error('open /data/known_hosts: permission denied');
      },
    });
    const retry = await acceptPrompt();
    expect(useAppStore.getState().hostKeyPrompt).not.toBeNull();
    expect(retry).not.toHaveBeenCalled();
    const last = useAppStore.getState().toasts.at(-1);
    expect(last?.title).toBe('Could not update host key');
    expect(last?.detail).toContain('permission denied');
    fireEvent.click(screen.getByRole('button', { name: 'Cancel' }));
    expect(useAppStore.getState().hostKeyPrompt).toBeNull();
  });
});
