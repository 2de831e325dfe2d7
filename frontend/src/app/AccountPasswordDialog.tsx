import { KeyRound } from 'lucide-react';
import { useEffect, useRef, useState } from 'react';
import { PushButton } from '@/ui/buttons';
import { TextInput } from '@/ui/inputs';
import { ModalFrame } from '@/ui/ModalFrame';
import { answerPageAsk, type PasswordAsk } from './pageAsks';

// The account password that approves a protected action, asked in the page (headless mode);
// the back end checks it.
export function AccountPasswordDialog({ ask }: { ask: PasswordAsk }) {
  const [password, setPassword] = useState('');
  const field = useRef<HTMLInputElement>(null);
  useEffect(() => {
    const id = requestAnimationFrame(() => field.current?.focus());
    return () => cancelAnimationFrame(id);
  }, []);

  const cancel = () => answerPageAsk(ask.id, null);
  const submit = () => {
    if (password !== '') answerPageAsk(ask.id, password);
  };

  return (
    <ModalFrame
      open
      width={440}
      onClose={cancel}
      title={
        <span className="inline-flex items-center gap-2">
          <KeyRound className="size-4 text-fg-subtle" />
          Authentication Required
        </span>
      }
      subtitle={<span className="block whitespace-normal">{ask.reason}</span>}
      footer={
        <>
          <PushButton onClick={cancel}>Cancel</PushButton>
          <PushButton variant="primary" disabled={password === ''} onClick={submit}>
            Authenticate
          </PushButton>
        </>
      }
    >
      <label className="block text-xs font-medium text-fg-muted" htmlFor="account-password-field">
        Password for {ask.user}
      </label>
      <TextInput
        id="account-password-field"
        ref={field}
        type="password"
        className="mt-1 w-full"
        autoComplete="off"
        value={password}
        onChange={(e) => setPassword(e.target.value)}
        onKeyDown={(e) => {
          if (e.key === 'Enter') {
            e.preventDefault();
            submit();
          }
        }}
      />
      {ask.notice && (
        <div role="alert" className="mt-2 text-xs text-rose-300 light:text-rose-700">
          {ask.notice}
        </div>
      )}
    </ModalFrame>
  );
}
