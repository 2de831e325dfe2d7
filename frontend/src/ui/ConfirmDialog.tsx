import { useEffect, useRef, useState } from 'react';
import type { ConfirmState } from '@/store/types';
import { TypedNameConfirmation, typedNameMatches } from '@/writes/TypedNameConfirmation';
import { PushButton } from './buttons';
import { ModalFrame } from './ModalFrame';
import { ReadOnlyCode } from './ReadOnlyCode';

// The question asked, or nothing shown without one; the answer goes to its resolve.
export function ConfirmDialog({ state }: { state: ConfirmState | null }) {
  const cancelRef = useRef<HTMLButtonElement>(null);
  const confirmRef = useRef<HTMLButtonElement>(null);
  const danger = state?.tone === 'danger';
  const [typed, setTyped] = useState('');
  const typedName = state?.typedName;
  const confirmed = !typedName || typedNameMatches(typedName, typed);

  useEffect(() => {
    setTyped('');
    if (!state || state.typedName) return;
    const id = requestAnimationFrame(() => (danger ? cancelRef : confirmRef).current?.focus());
    return () => cancelAnimationFrame(id);
  }, [state, danger]);

  if (!state) return null;
  const accept = () => {
    if (confirmed) state.resolve(true, typed);
  };
  return (
    <ModalFrame
      open
      onClose={() => state.resolve(false)}
      title={state.title}
      width={state.sql ? 640 : 440}
      accent={state.env === 'production' ? 'danger' : undefined}
      footer={
        <>
          <PushButton ref={cancelRef} onClick={() => state.resolve(false)}>
            Cancel
          </PushButton>
          <PushButton ref={confirmRef} variant={danger ? 'danger' : 'primary'} disabled={!confirmed} onClick={accept}>
            {state.confirmLabel || 'Confirm'}
          </PushButton>
        </>
      }
    >
      <div className="text-sm whitespace-pre-wrap text-fg-muted">{state.message}</div>
      {state.sql && (
        <div className="mt-3">
          <ReadOnlyCode text={state.sql} dialect={state.dialect ?? 'postgres'} height={240} />
        </div>
      )}
      {typedName && (
        <div className="mt-3">
          <TypedNameConfirmation autoFocus connName={typedName} value={typed} onChange={setTyped} onSubmit={accept} />
        </div>
      )}
    </ModalFrame>
  );
}
