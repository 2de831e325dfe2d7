import { Copy } from 'lucide-react';
import type { ChangeDetail } from '@/api/gen/types';
import { CodeEditor } from '@/editor/CodeEditor';
import { copyText } from '@/lib/clipboard';
import { formatAgo } from '@/lib/format';
import { resolveProtection } from '@/lib/protection';
import { useAppStore } from '@/store/appStore';
import { EnvBadge } from '@/ui/badges';
import { PushButton } from '@/ui/buttons';
import { StatementCard } from '@/writes/PreviewRows';
import { ProtectionBadge } from '@/writes/ProtectionBadge';
import { sqlViewerHeight } from './changeModel';

const textLabel = (dialect: string) => (dialect === 'mongodb' ? 'Script' : dialect === 'redis' ? 'Commands' : 'SQL');

export function ChangeDetailPane({ detail, title, dialect, select }: { detail: ChangeDetail; title: string; dialect: string; select: (id: number) => void }) {
  const env = detail.env || 'local';
  const created = new Date(detail.createdAt);
  const statements = detail.statements ?? [];
  const label = textLabel(dialect);
  const copy = async () => {
    const store = useAppStore.getState();
    if (await copyText(detail.sql)) store.toast('success', `Copied ${label}`);
    else store.toast('error', `Could not copy ${label}`);
  };
  return (
    <div data-change-detail={detail.id} className="flex flex-col gap-3 p-4">
      <div>
        <div className="flex items-baseline gap-2">
          <h2 className="min-w-0 flex-1 font-mono text-base font-semibold break-words">{title}</h2>
          <span className="font-mono text-xs text-fg-subtle">#{detail.id}</span>
        </div>
        <div className="mt-1 flex flex-wrap items-center gap-2 text-xs text-fg-subtle">
          <span title={created.toLocaleString()}>{created.toLocaleString(undefined, { dateStyle: 'medium', timeStyle: 'short' })}</span>
          <span>{formatAgo(detail.createdAt)}</span>
          <span>{detail.source}</span>
          {detail.database && <span className="font-mono">{detail.database}</span>}
          {env !== 'local' && <EnvBadge env={env} />}
          <ProtectionBadge level={resolveProtection(detail.protection, env)} showOpen />
        </div>
        {detail.status === 'reverted' && detail.revertedBy > 0 && (
          <button type="button" onClick={() => select(detail.revertedBy)} className="mt-2 text-xs text-accent hover:underline">
            Reverted by #{detail.revertedBy} →
          </button>
        )}
        {detail.source === 'revert' && detail.revertOf > 0 && (
          <button type="button" onClick={() => select(detail.revertOf)} className="mt-2 text-xs text-accent hover:underline">
            ← Undid #{detail.revertOf}
          </button>
        )}
      </div>
      {detail.status === 'failed' && (
        <div className="rounded-md bg-rose-500/10 px-3 py-2 ring-1 ring-rose-500/30 ring-inset">
          <div className="text-sm font-semibold text-rose-300 light:text-rose-700">
            {statements.length > 0 ? 'Failed part-way — the statements below were applied' : 'Failed — nothing was changed'}
          </div>
          {detail.error && <div className="mt-1 font-mono text-xs break-words whitespace-pre-wrap text-rose-300/90 light:text-rose-700">{detail.error}</div>}
        </div>
      )}
      {statements.map((s, i) => (
        <StatementCard key={i} statement={s} plain={false} kind={dialect} />
      ))}
      {detail.sql && (
        <div className="flex flex-col gap-1">
          <div className="flex items-center">
            <span className="flex-1 text-xs font-semibold text-fg-muted">{label}</span>
            <PushButton size="xs" variant="ghost" icon={<Copy className="size-3" />} onClick={() => void copy()}>
              Copy {label}
            </PushButton>
          </div>
          <div style={{ height: sqlViewerHeight(detail.sql) }} className="overflow-hidden rounded-md bg-[var(--surface-well)] ring-1 ring-line-soft ring-inset">
            <CodeEditor value={detail.sql} dialect={dialect} readOnly className="h-full [&_.cm-editor]:h-full" />
          </div>
        </div>
      )}
    </div>
  );
}
