import { RefreshCw, Trash2 } from 'lucide-react';
import type { RedisKeyDetail } from '@/api/gen/types';
import { formatBytes } from '@/lib/format';
import { keyLabel } from '@/lib/keys';
import { IconButton } from '@/ui/buttons';
import { cx } from '@/ui/cx';
import { KeyNameField } from './KeyNameField';
import { KeyTtlField } from './KeyTtlField';
import type { Change } from './RedisCollectionEditors';
import { RedisTypeBadge } from './RedisTypeBadge';
import { tabBadge } from './redisModel';

interface Props {
  keyName: string;
  tabId: string;
  detail: RedisKeyDetail | null;
  loading: boolean;
  saving: boolean;
  change: Change;
  onRefresh: () => void;
  onDelete: () => void;
}

// The key tab's bar: its type, name, size, encoding and TTL, refresh and delete.
export function RedisKeyHeader({ keyName, tabId, detail, loading, saving, change, onRefresh, onDelete }: Props) {
  const exists = !!detail && detail.type !== 'none';
  return (
    <div className="flex h-11 shrink-0 items-center gap-2 border-b border-line-soft px-3">
      <RedisTypeBadge badge={tabBadge(detail?.type)} className="h-5 px-1.5 text-2xs" />
      <KeyNameField keyName={keyName} tabId={tabId} saving={saving} change={change} />
      {exists && (
        <div className="flex shrink-0 items-center gap-2 text-xs text-fg-subtle">
          {detail.memoryBytes >= 0 && (
            <span title="MEMORY USAGE" className="font-mono tabular-nums">
              {formatBytes(detail.memoryBytes)}
            </span>
          )}
          {detail.encoding && <span className="hidden rounded bg-[var(--surface-chip)] px-1.5 py-0.5 font-mono text-2xs lg:inline">{detail.encoding}</span>}
          <KeyTtlField keyName={keyName} detail={detail} saving={saving} change={change} />
        </div>
      )}
      <IconButton label={`Refresh (${keyLabel('⌘R')})`} size="sm" onClick={onRefresh}>
        <RefreshCw className={cx('size-3.5', loading && 'animate-spin')} />
      </IconButton>
      {exists && (
        <IconButton label="Delete Key" size="sm" className="text-rose-400 hover:text-rose-300" onClick={onDelete}>
          <Trash2 className="size-3.5" />
        </IconButton>
      )}
    </div>
  );
}
