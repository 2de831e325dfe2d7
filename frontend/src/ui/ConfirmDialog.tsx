import { useEffect, useRef } from 'react';
import { useAppStore } from '@/store/appStore';
import { PushButton } from './buttons';
import { ModalFrame } from './ModalFrame';
import { ReadOnlyCode } from './ReadOnlyCode';

export function ConfirmDialog() {
  const state = useAppStore((s) => s.confirmState);
  const cancelRef = useRef<HTMLButtonElement>(null);
  const confirmRef = useRef<HTMLButtonElement>(null);
  const danger = state?.tone === 'danger';

  useEffect(() => {
    if (!state) return;
    const id = requestAnimationFrame(() => (danger ? cancelRef : confirmRef).current?.focus());
    return () => cancelAnimationFrame(id);
  }, [state, danger]);

  if (!state) return null;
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
          <PushButton ref={confirmRef} variant={danger ? 'danger' : 'primary'} onClick={() => state.resolve(true)}>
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
    </ModalFrame>
  );
}
