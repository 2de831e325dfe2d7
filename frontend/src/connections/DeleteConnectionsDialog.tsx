import { AlertTriangle, Check, KeyRound, Trash2, X } from 'lucide-react';
import { useEffect, useRef, useState } from 'react';
import * as ConnectionService from '@/api/gen/ConnectionService';
import type { Connection } from '@/api/gen/types';
import { errorMessage, isAuthCancelled } from '@/lib/errors';
import { EnvBadge } from '@/ui/badges';
import { IconButton, PushButton } from '@/ui/buttons';
import { cx } from '@/ui/cx';
import { SegmentedControl, TextInput } from '@/ui/inputs';
import { ModalFrame } from '@/ui/ModalFrame';
import { DialogError } from './DialogError';
import { ConnectionTile } from './ConnectionIcon';
import { confirmationMatches, confirmationPhrases, deleteTargetSummary } from './deleteConfirmation';

type Mode = 'auth' | 'typed';

export function DeleteConnectionsDialog({
  connections,
  activeKeys,
  onRemoveFromBatch,
  onClose,
  onDeleted,
}: {
  connections: Connection[];
  activeKeys: Set<string>;
  onRemoveFromBatch?: (id: string) => void;
  onClose: () => void;
  onDeleted: (ids: string[]) => void;
}) {
  const [canAuth, setCanAuth] = useState<boolean | null>(null);
  const [mode, setMode] = useState<Mode>('auth');
  const [typed, setTyped] = useState('');
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState('');
  const field = useRef<HTMLInputElement>(null);

  useEffect(() => {
    let live = true;
    ConnectionService.CanAuthenticate().then(
      (ok) => {
        if (!live) return;
        setCanAuth(!!ok);
        if (!ok) setMode('typed');
      },
      () => {
        if (!live) return;
        setCanAuth(false);
        setMode('typed');
      },
    );
    return () => {
      live = false;
    };
  }, []);

  useEffect(() => {
    if (mode !== 'typed') return;
    const id = requestAnimationFrame(() => field.current?.focus());
    return () => cancelAnimationFrame(id);
  }, [mode]);

  const n = connections.length;
  const single = n === 1;
  const { phrase, database } = confirmationPhrases(connections);
  const matches = confirmationMatches(connections, typed);
  const allowed = !busy && n > 0 && ((mode === 'auth' && canAuth === true) || (mode === 'typed' && matches));
  const production = connections.filter((c) => c.env === 'production').length;
  const activeCount = connections.filter((c) => activeKeys.has(`conn:${c.id}`)).length;

  const submit = async () => {
    if (!allowed) return;
    setBusy(true);
    setError('');
    const ids = connections.map((c) => c.id);
    try {
      await ConnectionService.DeleteConnections(ids, mode, mode === 'typed' ? typed : '');
      onDeleted(ids);
    } catch (err) {
      setError(isAuthCancelled(err) ? 'Authentication was cancelled. Try again or switch to typing to confirm.' : errorMessage(err));
      setBusy(false);
    }
  };

  const word = (count: number) => (count === 1 ? 'connection' : 'connections');

  return (
    <ModalFrame
      open
      width={520}
      accent="danger"
      onClose={() => !busy && onClose()}
      title={single ? `Delete “${connections[0].name}”?` : `Delete ${n} Connections?`}
      subtitle="Saved connection details, stored credentials, favorites, saved queries, and change history will be permanently removed. Your actual databases are not touched."
      footer={
        <>
          <PushButton variant="ghost" disabled={busy} onClick={onClose}>
            Cancel
          </PushButton>
          <PushButton
            variant="danger"
            loading={busy}
            disabled={!allowed}
            icon={mode === 'auth' ? <KeyRound className="size-3.5" /> : <Trash2 className="size-3.5" />}
            onClick={() => void submit()}
          >
            {mode === 'auth' ? (single ? 'Delete with Password' : `Delete ${n} with Password`) : single ? 'Delete Connection' : `Delete ${n} Connections`}
          </PushButton>
        </>
      }
    >
      <div className="flex flex-col gap-3">
        {(production > 0 || activeCount > 0) && (
          <div className="flex items-start gap-2 rounded-md bg-rose-500/10 px-3 py-2 text-xs text-rose-300 light:text-rose-700">
            <AlertTriangle className="mt-px size-3.5 shrink-0" />
            <div>
              {production > 0 && (
                <div>
                  Includes <b>{production} production</b> {word(production)}.
                </div>
              )}
              {activeCount > 0 && (
                <div>
                  {activeCount} currently active {word(activeCount)} will be disconnected.
                </div>
              )}
            </div>
          </div>
        )}

        <div className="rounded-lg ring-1 ring-line-soft ring-inset">
          <div className="flex items-center justify-between border-b border-line-soft px-3 py-1.5 text-xs font-medium text-fg-muted">
            Selected connections
            <span className="text-fg-faint tabular-nums">{n}</span>
          </div>
          <ul className="max-h-48 overflow-y-auto p-1">
            {connections.map((c) => (
              <li key={c.id} className="flex items-center gap-2.5 rounded-md px-2 py-1.5">
                <ConnectionTile engine={c.kind} icon={c.icon} color={c.color} className="size-7">
                  {activeKeys.has(`conn:${c.id}`) && <span className="absolute -right-0.5 -bottom-0.5 size-2 rounded-full bg-emerald-400 ring-2 ring-panel" />}
                </ConnectionTile>
                <div className="min-w-0 flex-1">
                  <div className="flex items-center gap-1.5">
                    <span className="truncate text-sm font-medium">{c.name}</span>
                    {c.env && c.env !== 'local' && <EnvBadge env={c.env} />}
                  </div>
                  <div className="truncate text-xs text-fg-subtle">{deleteTargetSummary(c)}</div>
                </div>
                {n > 1 && onRemoveFromBatch && (
                  <IconButton label={`Keep ${c.name}`} size="sm" disabled={busy} onClick={() => onRemoveFromBatch(c.id)}>
                    <X className="size-3.5" />
                  </IconButton>
                )}
              </li>
            ))}
          </ul>
        </div>

        <div className="flex flex-col gap-2 rounded-lg bg-[var(--surface-well)] p-3 ring-1 ring-line-soft ring-inset">
          <div className="text-xs font-semibold text-fg-muted">Verify deletion</div>
          {canAuth && (
            <div>
              <SegmentedControl
                size="xs"
                value={mode}
                onChange={(m) => {
                  setMode(m);
                  setError('');
                }}
                options={[
                  { value: 'auth' as Mode, label: 'Account Password' },
                  { value: 'typed' as Mode, label: 'Type to Confirm' },
                ]}
              />
            </div>
          )}
          {mode === 'auth' ? (
            canAuth && (
              <div className="text-xs text-fg-subtle">
                Click below to confirm with your <b>account password</b>.
              </div>
            )
          ) : (
            <>
              <div className="text-xs text-fg-subtle">
                Type <code className="rounded bg-[var(--surface-chip)] px-1 font-mono text-fg">{phrase}</code>
                {database && (
                  <>
                    {' '}
                    or <code className="rounded bg-[var(--surface-chip)] px-1 font-mono text-fg">{database}</code>
                  </>
                )}{' '}
                to confirm:
              </div>
              <div className="relative">
                <TextInput
                  ref={field}
                  mono
                  aria-label="Confirmation"
                  value={typed}
                  placeholder={phrase}
                  className={cx(matches && 'pr-8 ring-2 ring-emerald-500/70')}
                  onChange={(e) => {
                    setTyped(e.target.value);
                    setError('');
                  }}
                  onKeyDown={(e) => {
                    if (e.key === 'Enter') {
                      e.preventDefault();
                      void submit();
                    }
                  }}
                />
                {matches && <Check aria-label="matches" className="absolute top-1/2 right-2 size-3.5 -translate-y-1/2 text-emerald-400" />}
              </div>
            </>
          )}
        </div>

        <DialogError text={error} />
      </div>
    </ModalFrame>
  );
}
