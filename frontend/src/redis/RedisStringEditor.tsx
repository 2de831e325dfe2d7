import { Copy } from 'lucide-react';
import { keyLabel } from '@/lib/keys';
import type { RedisKeyDetail } from '@/api/gen/types';
import { CodeEditor } from '@/editor/CodeEditor';
import { copyText } from '@/lib/clipboard';
import { formatBytes } from '@/lib/format';
import { prettyJson } from '@/lib/sqlTextTools';
import { useAppStore } from '@/store/appStore';
import { PushButton } from '@/ui/buttons';
import { cx } from '@/ui/cx';
import { SegmentedControl } from '@/ui/inputs';
import { isJsonType } from './redisModel';

export type ViewMode = 'text' | 'json' | 'hex';

export function RedisStringEditor({
  detail,
  text,
  mode,
  onMode,
  onText,
  dirty,
  stale,
  saving,
  onDiscard,
  onSave,
}: {
  detail: RedisKeyDetail;
  text: string;
  mode: ViewMode;
  onMode: (m: ViewMode) => void;
  onText: (t: string) => void;
  dirty: boolean;
  stale: boolean;
  saving: boolean;
  onDiscard: () => void;
  onSave: () => void;
}) {
  const json = isJsonType(detail.type);
  const pretty = prettyJson(text);
  const choose = (m: ViewMode) => {
    onMode(m);
    if (m === 'json' && pretty !== null && pretty !== text) onText(pretty);
  };
  const copy = async () => {
    const shown = mode === 'hex' ? detail.hexVal || text : mode === 'json' && pretty !== null ? pretty : text;
    if (await copyText(shown)) useAppStore.getState().toast('success', 'Copied value');
  };
  return (
    <>
      <div className="flex h-10 shrink-0 items-center gap-2 border-b border-line-soft px-3">
        <SegmentedControl<ViewMode>
          label="View"
          value={mode}
          onChange={choose}
          options={[
            { value: 'text', label: 'Text' },
            { value: 'json', label: 'JSON' },
            { value: 'hex', label: 'Hex' },
          ]}
        />
        <span className="ml-auto font-mono text-2xs text-fg-subtle tabular-nums">{formatBytes(detail.length)}</span>
        <PushButton size="xs" variant="ghost" icon={<Copy className="size-3" />} onClick={() => void copy()}>
          Copy
        </PushButton>
      </div>
      <div className="min-h-0 flex-1 overflow-hidden">
        {mode === 'hex' ? (
          <pre data-hex="" className="h-full overflow-auto p-3 font-mono text-xs leading-5 whitespace-pre text-fg-muted select-text">
            {detail.hexVal || '(empty)'}
          </pre>
        ) : (
          <CodeEditor
            value={text}
            controlled
            dialect={mode === 'json' || json ? 'mongodb' : 'redis'}
            readOnly={detail.isBinary}
            onChange={onText}
            className="h-full [&_.cm-editor]:h-full"
          />
        )}
      </div>
      <div
        className={cx(
          'flex h-9 shrink-0 items-center gap-2 border-t px-3 text-xs',
          dirty ? 'border-amber-500/30 bg-amber-500/10 text-amber-300 light:text-amber-800' : 'border-line-soft text-fg-subtle',
        )}
      >
        {dirty ? (
          <>
            <span className="size-1.5 rounded-full bg-amber-400" />
            <span>{stale ? 'Unsaved changes (key updated on server)' : 'Unsaved changes'}</span>
            <span className="text-fg-faint">—</span>
            <button type="button" className="underline-offset-2 hover:underline" onClick={onDiscard}>
              {stale ? 'Load latest' : 'Discard'}
            </button>
            <span className="text-fg-faint">|</span>
            <PushButton size="xs" variant="primary" kbd="⌘S" loading={saving} onClick={onSave} className="ml-auto">
              Save
            </PushButton>
          </>
        ) : (
          <span>{detail.isBinary ? 'Binary payload (read-only hex view)' : `Edit value and press ${keyLabel('⌘S')} to save (preserves TTL)`}</span>
        )}
      </div>
    </>
  );
}
