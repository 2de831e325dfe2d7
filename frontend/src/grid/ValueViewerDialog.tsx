import { useEffect, useRef, useState } from 'react';
import { Check, Copy } from 'lucide-react';
import type { Cell } from '@/api/gen/types';
import { copyText } from '@/lib/clipboard';
import { formatCount } from '@/lib/format';
import { prettyJson } from '@/lib/sqlTextTools';
import { useAppStore } from '@/store/appStore';
import { NullChip } from '@/ui/badges';
import { KeyHint, PushButton } from '@/ui/buttons';
import { SegmentedControl } from '@/ui/inputs';
import { ModalFrame } from '@/ui/ModalFrame';

export interface ValueViewerDialogProps {
  column: string;
  type: string;
  value: Cell;
  editable: boolean;
  onClose: () => void;
  onSave: (value: Cell) => void;
}

type Mode = 'json' | 'raw';

function compactJson(text: string): string | null {
  try {
    return JSON.stringify(JSON.parse(text));
  } catch {
    return null;
  }
}

export function ValueViewerDialog({ column, type, value, editable, onClose, onSave }: ValueViewerDialogProps) {
  const pretty = value === null ? null : prettyJson(value);
  const [mode, setMode] = useState<Mode>(pretty !== null ? 'json' : 'raw');
  const [isNull, setIsNull] = useState(value === null);
  const [text, setText] = useState(pretty ?? value ?? '');
  const [copied, setCopied] = useState(false);
  const initialText = mode === 'json' ? (pretty ?? '') : (value ?? '');
  const changed = isNull !== (value === null) || (!isNull && text !== initialText);

  const stage = () => {
    if (!editable || !changed) return;
    if (isNull) return onSave(null);
    onSave(mode === 'json' ? (compactJson(text) ?? text) : text);
  };
  const stageRef = useRef(stage);
  stageRef.current = stage;

  useEffect(() => {
    const onKey = (e: KeyboardEvent) => {
      if (e.key === 'Enter' && (e.metaKey || e.ctrlKey)) {
        e.preventDefault();
        stageRef.current();
      }
    };
    window.addEventListener('keydown', onKey);
    return () => window.removeEventListener('keydown', onKey);
  }, []);

  const switchMode = (next: Mode) => {
    if (next === mode) return;
    if (next === 'raw') setText((t) => compactJson(t) ?? t);
    else setText((t) => prettyJson(t) ?? t);
    setMode(next);
  };

  const copy = async () => {
    const ok = await copyText(isNull ? 'NULL' : text);
    const { toast } = useAppStore.getState();
    if (!ok) return toast('error', 'Could not copy value');
    toast('success', 'Copied value');
    setCopied(true);
    setTimeout(() => setCopied(false), 1100);
  };

  return (
    <ModalFrame
      open
      onClose={onClose}
      width={640}
      title={
        <span className="flex items-baseline gap-2">
          <span>{column}</span>
          <span className="font-mono text-xs font-normal text-fg-subtle">{type}</span>
        </span>
      }
      footer={
        <>
          <PushButton icon={copied ? <Check className="size-3.5" /> : <Copy className="size-3.5" />} onClick={() => void copy()}>
            {copied ? 'Copied' : 'Copy'}
          </PushButton>
          {editable && (
            <PushButton disabled={isNull} onClick={() => setIsNull(true)}>
              Set NULL
            </PushButton>
          )}
          <span className="flex-1" />
          <PushButton onClick={onClose}>{editable ? 'Cancel' : 'Close'}</PushButton>
          {editable && (
            <PushButton variant="primary" kbd="⌘↩" disabled={!changed} onClick={stage}>
              Stage Change
            </PushButton>
          )}
        </>
      }
    >
      {pretty !== null && !isNull && (
        <div className="mb-2 flex">
          <SegmentedControl<Mode>
            value={mode}
            onChange={switchMode}
            options={[
              { value: 'json', label: ' JSON' },
              { value: 'raw', label: 'Raw' },
            ]}
          />
        </div>
      )}
      {isNull ? (
        <div className="flex h-[220px] flex-col items-center justify-center gap-2 rounded-lg bg-[var(--surface-well)] ring-1 ring-line-soft ring-inset">
          <NullChip />
          {editable && (
            <button
              type="button"
              className="text-sm text-accent hover:underline"
              onClick={() => {
                setIsNull(false);
                setText('');
              }}
            >
              Enter a value
            </button>
          )}
        </div>
      ) : (
        <textarea
          aria-label={`Value of ${column}`}
          autoFocus
          readOnly={!editable}
          value={text}
          spellCheck={false}
          onChange={(e) => setText(e.target.value)}
          className="block h-[300px] w-full resize-y rounded-lg bg-[var(--surface-input)] p-2.5 font-mono text-[12px] leading-5 text-fg ring-1 ring-[var(--border-input)] outline-none ring-inset focus:ring-2 focus:ring-accent/60"
        />
      )}
      <div className="mt-2 flex items-center gap-1 text-xs text-fg-subtle">
        <span className="tabular-nums">{isNull ? 'NULL' : `${formatCount(text.length)} chars`}</span>
        {editable && (
          <span className="ml-auto flex items-center gap-1">
            <KeyHint>⌘↩</KeyHint> stage · <KeyHint>esc</KeyHint> cancel
          </span>
        )}
      </div>
    </ModalFrame>
  );
}
