import { useState, type ReactNode } from 'react';
import { KeyRound, ShieldAlert, ShieldQuestion } from 'lucide-react';
import { ConnectionService } from '@/api/gen';
import { errorMessage } from '@/lib/errors';
import { useAppStore } from '@/store/appStore';
import { ModalFrame } from '@/ui/ModalFrame';
import { PushButton } from '@/ui/buttons';

// The SSH server presented a host key that is not recorded (unknown host) or that differs
// from the recorded one (changed key). Accepting records it and retries the connect.
export function HostKeyDialog() {
  const prompt = useAppStore((s) => s.hostKeyPrompt);
  const [busy, setBusy] = useState(false);
  if (!prompt) return null;
  const { mismatch: m, unknown } = prompt;
  const close = () => {
    if (!busy) useAppStore.getState().set({ hostKeyPrompt: null });
  };
  const accept = async () => {
    setBusy(true);
    try {
      await ConnectionService.TrustSSHHostKey(m.host, m.remoteAddr ?? '', m.publicKeyBase64);
      useAppStore.getState().set({ hostKeyPrompt: null });
      useAppStore.getState().toast('info', unknown ? 'Trusted SSH host key' : 'Updated SSH host key', m.host);
      prompt.onRetry();
    } catch (err) {
      useAppStore.getState().toast('error', 'Could not update host key', errorMessage(err));
    } finally {
      setBusy(false);
    }
  };

  const lines: { label: string; value: ReactNode; tone?: string }[] = [
    { label: 'Host', value: m.remoteAddr && m.remoteAddr !== m.host ? `${m.host} (${m.remoteAddr})` : m.host },
    { label: unknown ? `Key (${m.keyType})` : `New key (${m.keyType})`, value: m.fingerprint, tone: unknown ? undefined : 'text-emerald-500' },
  ];
  if (!unknown && m.expectedFingerprint) {
    lines.push({ label: `Previous (${m.expectedKeyType || 'key'})`, value: m.expectedFingerprint, tone: 'text-rose-500' });
  }
  if (!unknown && m.expectedFile) {
    lines.push({ label: 'Recorded at', value: m.expectedLine ? `${m.expectedFile}:${m.expectedLine}` : m.expectedFile });
  }

  return (
    <ModalFrame
      open
      onClose={close}
      width={520}
      accent={unknown ? undefined : 'danger'}
      title={
        <span className="inline-flex items-center gap-2">
          {unknown ? <ShieldQuestion className="size-4 text-amber-500" /> : <ShieldAlert className="size-4 text-rose-500" />}
          {unknown ? 'Unknown SSH Host Key' : 'SSH Host Key Changed'}
        </span>
      }
      subtitle={
        // The frame keeps subtitles to one line; this one is a sentence and wraps.
        <span className="block whitespace-normal">
          {unknown
            ? `The server at ${m.host} is not in known_hosts yet.`
            : `The server at ${m.host} presented a different SSH host key than what is recorded in known_hosts.`}
        </span>
      }
      footer={
        <>
          <PushButton onClick={close} disabled={busy}>
            Cancel
          </PushButton>
          <PushButton variant={unknown ? 'primary' : 'danger'} icon={<KeyRound className="size-3.5" />} loading={busy} onClick={accept}>
            {unknown ? 'Trust Host Key & Connect' : 'Update Host Key & Retry'}
          </PushButton>
        </>
      }
    >
      <p className="text-sm text-fg-muted">
        {unknown
          ? 'This is the first connection to this server. Compare the fingerprint below with the one your server administrator gives you, and only continue if they match.'
          : "This commonly happens after a server is rebuilt, re-provisioned, or moved to a new IP. Only continue if you expect this server's host key to have changed."}
      </p>
      <div className="mt-3 grid grid-cols-[max-content_1fr] gap-x-3 gap-y-1 rounded-lg bg-[var(--surface-chip)] px-3 py-2.5 font-mono text-xs select-text">
        {lines.map((l) => (
          <div key={l.label} className="contents">
            <span className="text-fg-subtle">{l.label}</span>
            <span className={`break-all ${l.tone ?? 'text-fg'}`}>{l.value}</span>
          </div>
        ))}
      </div>
    </ModalFrame>
  );
}
