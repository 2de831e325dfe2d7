import { useEffect, useRef, useState } from 'react';
import { Eye, EyeOff, Lock } from 'lucide-react';
import { ConnectionService } from '@/api/gen';
import { errorMessage } from '@/lib/errors';
import { useAppStore } from '@/store/appStore';
import { ModalFrame } from '@/ui/ModalFrame';
import { IconButton, PushButton } from '@/ui/buttons';
import { TextInput } from '@/ui/inputs';

// A saved connection's database password is missing or was rejected: the typed one is
// saved with the connection and the connect runs again.
export function PasswordDialog() {
  const prompt = useAppStore((s) => s.passwordPrompt);
  const conn = useAppStore((s) => s.connections.find((c) => c.id === s.passwordPrompt?.connectionId));
  // Keyed by the connection: a prompt for another connection starts empty.
  return prompt ? <PasswordForm key={prompt.connectionId} name={conn?.name} user={conn?.user} /> : null;
}

function PasswordForm({ name, user }: { name?: string; user?: string }) {
  const prompt = useAppStore((s) => s.passwordPrompt)!;
  const [password, setPassword] = useState('');
  const [shown, setShown] = useState(false);
  const [saving, setSaving] = useState(false);
  const field = useRef<HTMLInputElement>(null);
  useEffect(() => {
    const id = requestAnimationFrame(() => field.current?.focus());
    return () => cancelAnimationFrame(id);
  }, []);

  const close = () => {
    if (!saving) useAppStore.getState().set({ passwordPrompt: null });
  };
  const save = async () => {
    if (!password || saving) return;
    setSaving(true);
    try {
      const stored = await ConnectionService.GetConnection(prompt.connectionId);
      await ConnectionService.SaveConnection({ ...stored, password }, null);
      const st = useAppStore.getState();
      await st.refreshConnections();
      st.set({ passwordPrompt: null });
      void st.connectSaved(prompt.connectionId, prompt.openTab);
    } catch (err) {
      useAppStore.getState().toast('error', 'Could not save password', errorMessage(err));
    } finally {
      setSaving(false);
    }
  };

  return (
    <ModalFrame
      open
      onClose={close}
      width={440}
      title={
        <span className="inline-flex items-center gap-2">
          <Lock className="size-4 text-fg-subtle" />
          {name !== undefined ? `Password for “${name}”` : 'Database Password Required'}
        </span>
      }
      subtitle={
        <span className="block whitespace-normal">
          {prompt.missing
            ? 'No database password is saved for this connection yet (imported connections don’t include their saved passwords).'
            : 'The database rejected the current password. Enter the password below to save and reconnect.'}
        </span>
      }
      footer={
        <>
          <PushButton onClick={close} disabled={saving}>
            Cancel
          </PushButton>
          <PushButton variant="primary" disabled={!password} loading={saving} onClick={save}>
            Save &amp; Connect
          </PushButton>
        </>
      }
    >
      <label className="block text-xs font-medium text-fg-muted" htmlFor="password-prompt-field">
        {user ? `Password for ${user}` : 'Database password'}
      </label>
      <div className="relative mt-1">
        <TextInput
          id="password-prompt-field"
          ref={field}
          type={shown ? 'text' : 'password'}
          className="w-full pr-8 font-mono"
          placeholder="Enter database password"
          autoComplete="off"
          value={password}
          onChange={(e) => setPassword(e.target.value)}
          onKeyDown={(e) => {
            if (e.key === 'Enter' && password) {
              e.preventDefault();
              void save();
            }
          }}
        />
        {password && (
          <span className="absolute top-1/2 right-1 -translate-y-1/2">
            <IconButton label={shown ? 'Hide password' : 'Show password'} size="sm" onClick={() => setShown((v) => !v)}>
              {shown ? <EyeOff className="size-3.5" /> : <Eye className="size-3.5" />}
            </IconButton>
          </span>
        )}
      </div>
      <pre className="mt-3 max-h-32 overflow-auto rounded-lg bg-[var(--surface-chip)] px-3 py-2 font-mono text-xs whitespace-pre-wrap text-fg-muted select-text">
        {prompt.error}
      </pre>
    </ModalFrame>
  );
}
