import { AlertTriangle, Info, KeyRound } from 'lucide-react';
import { useEffect, useRef, useState } from 'react';
import type { Preview } from '@/api/gen/types';
import { CodeEditor } from '@/editor/CodeEditor';
import { engineFamily } from '@/lib/engines';
import { resolveProtection } from '@/lib/protection';
import { EnvBadge } from '@/ui/badges';
import { PushButton } from '@/ui/buttons';
import { ModalFrame } from '@/ui/ModalFrame';
import { ProtectionBadge } from './ProtectionBadge';
import { RevertConflictList, StatementCard } from './PreviewRows';
import { applyLabel, reviewSubtitle, statementText } from './previewText';
import { TypedNameConfirmation, typedNameMatches } from './TypedNameConfirmation';

export interface WritePreviewDialogProps {
  preview: Preview;
  busy: boolean;
  banner: string | null;
  // Nothing can authenticate: the connection's name is typed to apply.
  typed?: boolean;
  onApply: (confirmation?: string) => void;
  onClose: () => void;
}

export function WritePreviewDialog({ preview, busy, banner, typed: askedToType = false, onApply, onClose }: WritePreviewDialogProps) {
  const typed = askedToType || !!preview.authFallback;
  const statements = preview.statements ?? [];
  const conflicts = preview.conflicts ?? [];
  const env = preview.env || 'local';
  const level = resolveProtection(preview.protection, env);
  const revert = preview.revertOf > 0;
  const [confirmation, setConfirmation] = useState('');
  const confirmed = !typed || typedNameMatches(preview.connName, confirmation);
  const blocked = conflicts.length > 0 || !preview.previewId || !confirmed;
  const family = engineFamily(preview.kind);
  const pending = statements.some((s) => s.afterPending);
  const production = env === 'production';
  const [showSql, setShowSql] = useState(false);
  const applyRef = useRef<HTMLButtonElement>(null);

  const keys = useRef({ blocked, busy, onApply, confirmation });
  keys.current = { blocked, busy, onApply, confirmation };
  useEffect(() => {
    const onKey = (e: KeyboardEvent) => {
      if (e.key !== 'Enter' || !(e.metaKey || e.ctrlKey)) return;
      e.preventDefault();
      e.stopPropagation();
      e.stopImmediatePropagation();
      const k = keys.current;
      if (!k.blocked && !k.busy) k.onApply(k.confirmation);
    };
    window.addEventListener('keydown', onKey, true);
    const focus = requestAnimationFrame(() => applyRef.current?.focus());
    return () => {
      window.removeEventListener('keydown', onKey, true);
      cancelAnimationFrame(focus);
    };
  }, []);

  const sequenceNote =
    preview.kind === 'postgres' && !preview.plain && statements.some((s) => s.op === 'insert')
      ? " Previewing advanced the table's ID sequence."
      : '';

  return (
    <ModalFrame
      open
      onClose={() => {
        if (!busy) onClose();
      }}
      width={760}
      accent={production ? 'danger' : undefined}
      title={
        <span className="flex min-w-0 items-center gap-2">
          <span className="shrink-0">{revert ? 'Review revert' : 'Review changes'}</span>
          {preview.connName && (
            <span title={preview.connName} className="min-w-0 truncate text-sm font-normal text-fg-subtle">
              {preview.connName}
            </span>
          )}
          {env !== 'local' && <EnvBadge env={env} />}
          <ProtectionBadge level={level} showOpen />
        </span>
      }
      subtitle={reviewSubtitle({ revert, kind: preview.kind, pending })}
      footer={
        <>
          <div className="mr-auto flex min-w-0 flex-col gap-0.5 text-xs text-fg-subtle">
            {sequenceNote && (
              <span className="inline-flex items-center gap-1">
                <Info className="size-3.5 shrink-0" />
                {sequenceNote}
              </span>
            )}
          </div>
          <PushButton onClick={onClose} disabled={busy}>
            Cancel
          </PushButton>
          <PushButton
            ref={applyRef}
            variant={production ? 'danger' : 'primary'}
            icon={preview.requiresAuth && !typed ? <KeyRound className="size-3.5" /> : undefined}
            loading={busy}
            disabled={blocked}
            kbd="⌘↩"
            onClick={() => onApply(typed ? confirmation : undefined)}
          >
            {applyLabel(revert, preview.requiresAuth && !typed)}
          </PushButton>
        </>
      }
    >
      <div className="flex flex-col gap-3">
        {banner && (
          <div role="status" className="flex items-start gap-2 rounded-lg bg-amber-500/12 px-3 py-2 text-sm text-amber-300 ring-1 ring-amber-500/30 ring-inset light:text-amber-800">
            <AlertTriangle className="mt-0.5 size-4 shrink-0" />
            <span>{banner}</span>
          </div>
        )}
        {typed && (
          <TypedNameConfirmation
            connName={preview.connName}
            value={confirmation}
            onChange={setConfirmation}
            onSubmit={() => {
              if (!busy) onApply(confirmation);
            }}
          />
        )}
        {conflicts.length > 0 && <RevertConflictList conflicts={conflicts} kind={preview.kind} />}
        {statements.map((s, i) => (
          <StatementCard key={i} statement={s} plain={preview.plain} kind={preview.kind} />
        ))}
        {statements.length > 0 && !preview.plain && (
          <div>
            <button type="button" onClick={() => setShowSql(!showSql)} className="text-xs font-medium text-accent hover:underline">
              {showSql ? 'Hide ' : 'Show '}
              {family === 'sql' ? 'SQL' : 'command'}
            </button>
            {showSql && (
              <div data-statement-text className="mt-1.5 h-[160px] overflow-hidden rounded-md ring-1 ring-line-soft ring-inset">
                <CodeEditor value={statementText(statements, preview.kind)} dialect={preview.kind || 'postgres'} readOnly className="h-full" />
              </div>
            )}
          </div>
        )}
      </div>
    </ModalFrame>
  );
}
