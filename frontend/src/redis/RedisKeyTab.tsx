import { Check, Copy, KeyRound, Pencil, RefreshCw, Trash2, X } from 'lucide-react';
import { useCallback, useEffect, useRef, useState } from 'react';
import * as ClientService from '@/api/gen/ClientService';
import type { RedisKeyDetail } from '@/api/gen/types';
import { copyText } from '@/lib/clipboard';
import { errorMessage } from '@/lib/errors';
import { loadInto } from '@/lib/loadInto';
import { formatBytes } from '@/lib/format';
import { keyLabel } from '@/lib/keys';
import { prettyJson } from '@/lib/sqlTextTools';
import { WhileConnected } from '@/session/ReconnectButton';
import { useAppStore } from '@/store/appStore';
import type { WorkspaceTab } from '@/store/types';
import { IconButton, LoadingSpinner, PushButton } from '@/ui/buttons';
import { cx } from '@/ui/cx';
import { EmptyState } from '@/ui/EmptyState';
import { TextInput } from '@/ui/inputs';
import { useWritePreview } from '@/writes/useWritePreview';
import { RedisHashEditor, RedisListEditor, RedisSetEditor, RedisStreamEditor, RedisZsetEditor, type Change } from './RedisCollectionEditors';
import { RedisStringEditor, type ViewMode } from './RedisStringEditor';
import { RedisTypeBadge } from './RedisTypeBadge';
import { expiryCommand, isJsonType, tabBadge, ttlText } from './redisModel';
import { useRedisWrite } from './useRedisWrite';

const isText = (d: RedisKeyDetail | null) => !!d && (d.type === 'string' || isJsonType(d.type));
const parsesAsJson = (text: string) => {
  try {
    JSON.parse(text);
    return true;
  } catch {
    return false;
  }
};

// What the editor shows for a text value: JSON documents pretty-printed.
const loadedForm = (d: RedisKeyDetail) => (isJsonType(d.type) ? (prettyJson(d.stringVal) ?? d.stringVal) : d.stringVal);
const modeFor = (d: RedisKeyDetail): ViewMode => (d.isBinary ? 'hex' : prettyJson(d.stringVal) !== null ? 'json' : 'text');

export function RedisKeyTab({ tab, active }: { tab: WorkspaceTab; active: boolean }) {
  return (
    <WhileConnected sessionKey={tab.sessionKey ?? ''} icon={<KeyRound className="size-5" />} closed={`Reconnect to inspect ${tab.table ?? ''}.`}>
      <KeyView tab={tab} active={active} />
    </WhileConnected>
  );
}

function KeyView({ tab, active }: { tab: WorkspaceTab; active: boolean }) {
  const sessionKey = tab.sessionKey ?? '';
  const key = tab.table ?? '';
  const database = tab.database ?? '';
  const env = useAppStore((s) => s.sessions[sessionKey]?.info.env);
  const changes = useAppStore((s) => s.changesVersion[sessionKey] ?? 0);
  const store = useAppStore.getState;
  const { reviewRedis, modal } = useWritePreview();
  const send = useRedisWrite(sessionKey, database, reviewRedis);

  const [detail, setDetail] = useState<RedisKeyDetail | null>(null);
  const [loading, setLoading] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const [reload, setReload] = useState(0);
  const [text, setText] = useState('');
  const [mode, setMode] = useState<ViewMode>('text');
  const [stale, setStale] = useState(false);
  const [saving, setSaving] = useState(false);
  const [expiryOpen, setExpiryOpen] = useState(false);
  const [expiry, setExpiry] = useState('');
  const [renameOpen, setRenameOpen] = useState(false);
  const [rename, setRename] = useState('');

  const identity = useRef('');
  const justSaved = useRef(false);
  const savingRef = useRef(false);
  // The JSON view of a string key shows its value pretty-printed: that alone changes nothing.
  const dirty =
    isText(detail) && !detail!.isBinary && text !== loadedForm(detail!) && !(mode === 'json' && text === prettyJson(loadedForm(detail!)));
  const dirtyRef = useRef(dirty);
  dirtyRef.current = dirty;
  const detailRef = useRef(detail);
  detailRef.current = detail;

  useEffect(() => {
    const call = ClientService.GetRedisKey(sessionKey, database, key);
    return loadInto(call, setLoading, setError, (d) => {
      const id = `${sessionKey}:${database}:${key}`;
      if (isText(d)) {
        if (identity.current !== id || justSaved.current || !dirtyRef.current) {
          setText(loadedForm(d));
          setMode(modeFor(d));
          setStale(false);
        } else if (detailRef.current && detailRef.current.stringVal !== d.stringVal) {
          setStale(true);
        }
      } else {
        setStale(false);
      }
      identity.current = id;
      justSaved.current = false;
      setDetail(d);
    });
  }, [sessionKey, database, key, reload, changes]);

  const change: Change = useCallback(
    (commands, message, after, expect) => {
      if (savingRef.current) return;
      savingRef.current = true;
      setSaving(true);
      void (async () => {
        try {
          const done = await send(commands, expect);
          if (!done) return;
          store().toast('success', message);
          after?.();
          setReload((n) => n + 1);
        } catch (err) {
          store().toast('error', 'Command failed', errorMessage(err));
        } finally {
          savingRef.current = false;
          setSaving(false);
        }
      })();
    },
    [send, store],
  );

  const save = useCallback(async () => {
    const d = detailRef.current;
    if (!d || !dirtyRef.current) return;
    const done = () => {
      justSaved.current = true;
      setStale(false);
    };
    let value = text;
    if (mode === 'json' && !parsesAsJson(text)) {
      // Text typed in the JSON view that is not JSON is saved only when the person says so.
      if (isJsonType(d.type)) {
        store().toast('error', 'Not valid JSON', 'A JSON key holds JSON only: correct the text, or discard it.');
        return;
      }
      const ok = await store().confirm({
        title: 'This value is not valid JSON',
        message: 'Save it as plain text anyway? The key will hold the text exactly as typed.',
        confirmLabel: 'Save as Text',
      });
      if (!ok) return;
      setMode('text');
    } else if (mode === 'json' && !isJsonType(d.type) && prettyJson(d.stringVal) !== d.stringVal && parsesAsJson(d.stringVal)) {
      // A value stored compact stays compact: the pretty form is only how it is shown.
      value = JSON.stringify(JSON.parse(text));
    }
    if (isJsonType(d.type)) change([['JSON.SET', d.key, '$', value]], 'Saved JSON value', done);
    else
      change([d.ttlMs > 0 ? ['SET', d.key, value, 'KEEPTTL'] : ['SET', d.key, value]], 'Saved string value', done, d.truncated ? [] : [{ read: ['GET', d.key], value: d.stringVal }]);
  }, [change, text, mode, store]);

  const refresh = useCallback(() => setReload((n) => n + 1), []);
  const handlers = useRef({ save, refresh });
  handlers.current = { save, refresh };
  useEffect(() => {
    store().registerCommands(tab.id, { commit: () => handlers.current.save(), refresh: () => handlers.current.refresh() });
    return () => store().unregisterCommands(tab.id);
  }, [store, tab.id]);
  useEffect(() => {
    if (!active) return;
    const onKey = (e: KeyboardEvent) => {
      if ((e.metaKey || e.ctrlKey) && !e.altKey && !e.shiftKey && e.key.toLowerCase() === 's') {
        e.preventDefault();
        handlers.current.save();
      }
    };
    window.addEventListener('keydown', onKey);
    return () => window.removeEventListener('keydown', onKey);
  }, [active]);

  const setTtl = () => {
    const next = expiryCommand(key, expiry);
    if (!next) {
      store().toast('error', 'Invalid TTL', 'Enter a positive number of seconds, or leave blank for no expiry.');
      return;
    }
    change([next.command], next.message, () => setExpiryOpen(false), ttlExpect());
  };
  // The TTL as loaded: an expiry set, removed or lengthened since refuses the change.
  const ttlExpect = () => (detail ? [{ read: ['PTTL', key], value: String(detail.ttlMs) }] : []);
  const doRename = () => {
    const next = rename.trim();
    if (!next || next === key) {
      setRenameOpen(false);
      return;
    }
    change([['RENAME', key, next]], `Renamed to ${next}`, () => {
      setRenameOpen(false);
      store().updateTab(tab.id, { table: next, title: next });
    });
  };
  const remove = async () => {
    const ok = await store().confirm({
      title: `Delete key “${key}”?`,
      message: 'This permanently removes the key and its value from Redis.',
      confirmLabel: 'Delete Key',
      tone: 'danger',
      env,
    });
    if (ok) change([['DEL', key]], `Deleted ${key}`, () => void store().closeTab(tab.id));
  };

  const exists = !!detail && detail.type !== 'none';
  const expires = exists && detail!.ttlMs > 0;
  const escape = (close: () => void) => (e: React.KeyboardEvent) => {
    if (e.key === 'Escape') {
      e.preventDefault();
      e.stopPropagation();
      close();
    }
  };

  return (
    <div className="relative flex h-full min-h-0 flex-col">
      {loading && detail && <div data-loading="" className="absolute inset-x-0 top-0 z-10 h-0.5 animate-pulse bg-accent" />}
      <div className="flex h-11 shrink-0 items-center gap-2 border-b border-line-soft px-3">
        <RedisTypeBadge badge={tabBadge(detail?.type)} className="h-5 px-1.5 text-2xs" />
        {renameOpen ? (
          <form
            className="flex min-w-0 flex-1 items-center gap-1.5"
            onSubmit={(e) => {
              e.preventDefault();
              doRename();
            }}
          >
            <div className="min-w-0 flex-1">
              <TextInput
                autoFocus
                mono
                aria-label="New key name"
                value={rename}
                onChange={(e) => setRename(e.target.value)}
                onKeyDown={escape(() => setRenameOpen(false))}
              />
            </div>
            <PushButton type="submit" variant="primary" size="xs" loading={saving}>
              Rename
            </PushButton>
            <IconButton label="Cancel" size="sm" onClick={() => setRenameOpen(false)}>
              <X className="size-3.5" />
            </IconButton>
          </form>
        ) : (
          <div className="flex min-w-0 flex-1 items-center gap-0.5">
            <span title={key} className="min-w-0 truncate font-mono text-sm font-medium">
              {key}
            </span>
            <IconButton
              label="Copy Key Name"
              size="sm"
              onClick={async () => {
                if (await copyText(key)) store().toast('success', 'Copied key name');
              }}
            >
              <Copy className="size-3" />
            </IconButton>
            <IconButton
              label="Rename Key"
              size="sm"
              onClick={() => {
                setRename(key);
                setRenameOpen(true);
              }}
            >
              <Pencil className="size-3" />
            </IconButton>
          </div>
        )}
        {exists && (
          <div className="flex shrink-0 items-center gap-2 text-xs text-fg-subtle">
            {detail!.memoryBytes >= 0 && (
              <span title="MEMORY USAGE" className="font-mono tabular-nums">
                {formatBytes(detail!.memoryBytes)}
              </span>
            )}
            {detail!.encoding && <span className="hidden rounded bg-[var(--surface-chip)] px-1.5 py-0.5 font-mono text-2xs lg:inline">{detail!.encoding}</span>}
            {expiryOpen ? (
              <form
                className="flex items-center gap-1.5"
                onSubmit={(e) => {
                  e.preventDefault();
                  setTtl();
                }}
              >
                <div className="w-24">
                  <TextInput
                    autoFocus
                    mono
                    aria-label="TTL seconds"
                    placeholder="seconds"
                    value={expiry}
                    onChange={(e) => setExpiry(e.target.value.replace(/[^\d-]/g, ''))}
                    onKeyDown={escape(() => setExpiryOpen(false))}
                  />
                </div>
                <PushButton type="submit" variant="primary" size="xs" loading={saving}>
                  Set
                </PushButton>
                {expires && (
                  <PushButton size="xs" onClick={() => change([['PERSIST', key]], 'Removed expiry', () => setExpiryOpen(false), ttlExpect())}>
                    Persist
                  </PushButton>
                )}
                <IconButton label="Cancel" size="sm" onClick={() => setExpiryOpen(false)}>
                  <X className="size-3.5" />
                </IconButton>
              </form>
            ) : (
              <button
                type="button"
                title="Click to edit TTL"
                onClick={() => {
                  setExpiry(expires ? String(Math.ceil(detail!.ttlMs / 1000)) : '');
                  setExpiryOpen(true);
                }}
                className={cx('rounded px-1.5 py-0.5 font-mono tabular-nums hover:bg-hover', expires ? 'text-amber-400 light:text-amber-700' : 'text-fg-muted')}
              >
                TTL: {ttlText(detail!.ttlMs)}
              </button>
            )}
          </div>
        )}
        <IconButton label={`Refresh (${keyLabel('⌘R')})`} size="sm" onClick={refresh}>
          <RefreshCw className={cx('size-3.5', loading && 'animate-spin')} />
        </IconButton>
        {exists && (
          <IconButton label="Delete Key" size="sm" className="text-rose-400 hover:text-rose-300" onClick={() => void remove()}>
            <Trash2 className="size-3.5" />
          </IconButton>
        )}
      </div>
      <div className="flex min-h-0 flex-1 flex-col">
        {error ? (
          <div role="alert" className="m-3 rounded-md bg-rose-500/10 p-3 font-mono text-xs break-words text-rose-400 ring-1 ring-rose-500/25 ring-inset light:text-rose-700">
            {error}
          </div>
        ) : !detail ? (
          <div className="flex flex-1 items-center justify-center">
            <LoadingSpinner className="size-5" />
          </div>
        ) : detail.type === 'none' ? (
          <EmptyState icon={<KeyRound className="size-5" />} title="Key not found">
            <span className="font-mono">{key}</span> was deleted or has expired.
          </EmptyState>
        ) : isText(detail) ? (
          <RedisStringEditor
            detail={detail}
            text={text}
            mode={mode}
            onMode={setMode}
            onText={setText}
            dirty={dirty}
            stale={stale}
            saving={saving}
            onDiscard={() => {
              setText(loadedForm(detail));
              setStale(false);
            }}
            onSave={save}
          />
        ) : detail.type === 'hash' ? (
          <RedisHashEditor detail={detail} change={change} saving={saving} active={active} />
        ) : detail.type === 'list' ? (
          <RedisListEditor detail={detail} change={change} saving={saving} />
        ) : detail.type === 'set' ? (
          <RedisSetEditor detail={detail} change={change} saving={saving} />
        ) : detail.type === 'zset' ? (
          <RedisZsetEditor detail={detail} change={change} saving={saving} />
        ) : detail.type === 'stream' ? (
          <RedisStreamEditor detail={detail} change={change} saving={saving} />
        ) : (
          <EmptyState title={`Unsupported key type: ${detail.type}`} />
        )}
      </div>
      {modal}
    </div>
  );
}
