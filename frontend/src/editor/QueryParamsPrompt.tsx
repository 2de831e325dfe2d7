import { useCallback, useRef, useState, type ReactNode } from 'react';
import { PushButton } from '@/ui/buttons';
import { TextInput } from '@/ui/inputs';
import { ModalFrame } from '@/ui/ModalFrame';
import { rememberedParams, rememberParams } from './queryParams';

interface Asking {
  names: string[];
  sessionKey: string;
  values: Record<string, string>;
  resolve: (values: Record<string, string> | null) => void;
}

export interface ParamsPrompt {
  ask: (names: string[], sessionKey: string) => Promise<Record<string, string> | null>;
  open: boolean;
  prompt: ReactNode;
}

// Asks for the values of named parameters, pre-filled with the ones last entered.
export function useQueryParamsPrompt(): ParamsPrompt {
  const [asking, setAsking] = useState<Asking | null>(null);
  const current = useRef<Asking | null>(null);

  const ask = useCallback((names: string[], sessionKey: string) => {
    return new Promise<Record<string, string> | null>((resolve) => {
      current.current?.resolve(null);
      const remembered = rememberedParams(sessionKey);
      const values = Object.fromEntries(names.map((n) => [n, remembered[n] ?? '']));
      const next = { names, sessionKey, values, resolve };
      current.current = next;
      setAsking(next);
    });
  }, []);

  const finish = (values: Record<string, string> | null) => {
    const a = current.current;
    if (!a) return;
    if (values) rememberParams(a.sessionKey, values);
    current.current = null;
    setAsking(null);
    a.resolve(values);
  };

  const prompt = asking ? <ParamsDialog key={asking.names.join(',')} asking={asking} onDone={finish} /> : null;
  return { ask, open: !!asking, prompt };
}

function ParamsDialog({ asking, onDone }: { asking: Asking; onDone: (values: Record<string, string> | null) => void }) {
  const [values, setValues] = useState(asking.values);
  const formId = 'brume-query-params';
  return (
    <ModalFrame
      open
      width={420}
      onClose={() => onDone(null)}
      title={asking.names.length === 1 ? 'Query parameter' : 'Query parameters'}
      subtitle="Numbers, NULL and TRUE/FALSE go in as-is; anything else is quoted. Wrap a value in quotes to keep it exactly."
      footer={
        <>
          <PushButton onClick={() => onDone(null)}>Cancel</PushButton>
          <PushButton variant="primary" type="submit" form={formId} kbd="↩">
            Run
          </PushButton>
        </>
      }
    >
      <form
        id={formId}
        onSubmit={(e) => {
          e.preventDefault();
          onDone(values);
        }}
        className="flex flex-col gap-2.5"
      >
        {asking.names.map((name, i) => (
          <label key={name} className="flex items-center gap-3">
            <span className="w-28 shrink-0 truncate text-right font-mono text-sm text-fg-muted">:{name}</span>
            <TextInput
              mono
              aria-label={`:${name}`}
              autoFocus={i === 0}
              value={values[name] ?? ''}
              onFocus={(e) => e.currentTarget.select()}
              onChange={(e) => setValues((v) => ({ ...v, [name]: e.target.value }))}
            />
          </label>
        ))}
        <button type="submit" hidden />
      </form>
    </ModalFrame>
  );
}
