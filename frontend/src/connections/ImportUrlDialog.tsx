import { AlertTriangle, KeyRound } from 'lucide-react';
import { useEffect, useMemo, useRef, useState, type ReactNode } from 'react';
import * as ConnectionService from '@/api/gen/ConnectionService';
import { isFileEngine } from '@/lib/engines';
import { errorMessage } from '@/lib/errors';
import { useAppStore } from '@/store/appStore';
import { EngineBadge, engineTile } from '@/ui/badges';
import { PushButton } from '@/ui/buttons';
import { cx } from '@/ui/cx';
import { EngineLogo } from '@/ui/EngineLogo';
import { ModalFrame } from '@/ui/ModalFrame';
import { connectionFromDraft, draftFromUrl, parseConnectionUrl, supportedUrlSchemes, type ConnectionDraft } from './connectionUrl';
import { TestStatus, useConnectionTest } from './useConnectionTest';

const PLACEHOLDER = 'postgres://app:secret@db.example.com:5432/shop?sslmode=require';

export function DetailRow({ label, value, wide }: { label: string; value: string; wide?: boolean }) {
  return (
    <div className={cx('flex min-w-0 flex-col gap-0.5', wide && 'col-span-2')}>
      <span className="text-2xs font-medium tracking-wide text-fg-faint uppercase">{label}</span>
      <span className="truncate font-mono text-xs text-fg" title={value}>
        {value}
      </span>
    </div>
  );
}

function DraftSummary({ draft }: { draft: ConnectionDraft }) {
  const kind = draft.kind ?? 'postgres';
  const redis = kind === 'redis';
  const rows: ReactNode[] = [];
  if (isFileEngine(kind)) {
    rows.push(<DetailRow key="file" label="File" value={draft.filePath || '—'} wide />);
  } else {
    const host = draft.srv ? draft.host || '—' : draft.host ? (draft.port ? `${draft.host}:${draft.port}` : draft.host) : '—';
    rows.push(<DetailRow key="host" label="Host" value={host} />);
    rows.push(<DetailRow key="db" label={redis ? 'Database index' : 'Database'} value={draft.database || (redis ? '0' : '—')} />);
    rows.push(<DetailRow key="user" label={redis ? 'ACL User' : 'User'} value={draft.user || '—'} />);
    rows.push(<DetailRow key="tls" label="TLS / SSL" value={draft.sslMode || 'prefer'} />);
    if (draft.params) rows.push(<DetailRow key="opts" label="Options" value={draft.params} wide />);
  }
  const tile = engineTile(kind);
  return (
    <div className="mt-3 rounded-lg bg-[var(--surface-well)] p-3 ring-1 ring-line-soft ring-inset" data-testid="url-summary">
      <div className="flex items-center gap-2.5">
        <span className={cx('flex size-8 items-center justify-center rounded-lg', tile.tile)}>
          <EngineLogo engine={kind} className={cx('size-4', tile.fg)} />
        </span>
        <div className="min-w-0 flex-1">
          <div className="truncate text-sm font-semibold">{draft.name}</div>
          <div className="flex items-center gap-1.5">
            <EngineBadge engine={kind} />
            {draft.srv && <span className="rounded bg-[var(--surface-chip)] px-1 text-2xs font-semibold text-fg-muted">SRV</span>}
          </div>
        </div>
        {draft.password && (
          <span className="flex items-center gap-1 text-xs text-fg-muted" title="Password detected (will be stored encrypted)">
            <KeyRound className="size-3.5 text-amber-400" />
            password
          </span>
        )}
      </div>
      <div className="mt-3 grid grid-cols-2 gap-x-4 gap-y-2">{rows}</div>
    </div>
  );
}

export function ImportUrlDialog({ onClose }: { onClose: () => void }) {
  const [text, setText] = useState('');
  const [saving, setSaving] = useState(false);
  const test = useConnectionTest();
  const area = useRef<HTMLTextAreaElement>(null);
  const draft = useMemo(() => {
    if (!text.trim()) return null;
    const parsed = parseConnectionUrl(text);
    return parsed ? draftFromUrl(parsed) : null;
  }, [text]);

  useEffect(() => {
    const id = requestAnimationFrame(() => area.current?.focus());
    return () => cancelAnimationFrame(id);
  }, []);

  const openForm = () => {
    if (!draft) return;
    useAppStore.getState().set({ modal: { type: 'connection', draft } });
  };

  const saveAndConnect = async () => {
    if (!draft || saving) return;
    setSaving(true);
    const store = useAppStore.getState();
    try {
      const saved = await ConnectionService.SaveConnection(connectionFromDraft(draft), null);
      await store.refreshConnections();
      onClose();
      void store.connectSaved(saved.id);
    } catch (err) {
      store.toast('error', 'Could not save connection', errorMessage(err));
      setSaving(false);
    }
  };

  return (
    <ModalFrame
      open
      onClose={() => !saving && onClose()}
      width={540}
      title="Import from URL"
      subtitle="Paste a database connection URL or .env DATABASE_URL line."
      footer={
        <>
          <div className="mr-auto flex min-w-0 items-center">
            <TestStatus state={test.state} onCancel={test.reset} />
          </div>
          <PushButton variant="ghost" disabled={saving} onClick={onClose}>
            Cancel
          </PushButton>
          <PushButton disabled={!draft || test.testing || saving} onClick={() => draft && void test.run(connectionFromDraft(draft))}>
            Test
          </PushButton>
          <PushButton disabled={!draft || saving} onClick={openForm}>
            Import…
          </PushButton>
          <PushButton variant="primary" disabled={!draft} loading={saving} onClick={() => void saveAndConnect()}>
            Save &amp; Connect
          </PushButton>
        </>
      }
    >
      <label className="flex flex-col gap-1">
        <span className="text-xs font-medium text-fg-muted">Connection URL</span>
        <textarea
          ref={area}
          rows={2}
          spellCheck={false}
          autoCorrect="off"
          autoCapitalize="off"
          value={text}
          placeholder={PLACEHOLDER}
          onChange={(e) => {
            setText(e.target.value);
            test.reset();
          }}
          onKeyDown={(e) => {
            if (e.key !== 'Enter' || e.shiftKey) return;
            e.preventDefault();
            if (!draft) return;
            if (e.metaKey || e.ctrlKey) void saveAndConnect();
            else openForm();
          }}
          className="w-full resize-none rounded-md bg-[var(--surface-input)] px-2 py-1.5 font-mono text-sm text-fg ring-1 ring-[var(--border-input)] outline-none ring-inset placeholder:text-fg-subtle focus:ring-2 focus:ring-accent/70"
        />
      </label>
      {draft ? (
        <DraftSummary draft={draft} />
      ) : text.trim() ? (
        <div className="mt-3 flex items-start gap-2 rounded-md bg-amber-500/10 px-2.5 py-2 text-xs text-amber-300 light:text-amber-700" role="alert">
          <AlertTriangle className="mt-px size-3.5 shrink-0" />
          Unrecognized connection URL. Start with a supported scheme like postgres://, mysql://, mariadb://, mongodb+srv://, redis:// or sqlite:///.
        </div>
      ) : (
        <div className="mt-3 flex flex-wrap items-center gap-1.5 text-xs text-fg-subtle">
          Supported:
          {supportedUrlSchemes.map((s) => (
            <span key={s} className="rounded bg-[var(--surface-chip)] px-1.5 py-0.5 font-mono text-2xs text-fg-muted">
              {s}
            </span>
          ))}
        </div>
      )}
    </ModalFrame>
  );
}
