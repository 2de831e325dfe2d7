import { AlertCircle, Check, PanelRight } from 'lucide-react';
import { keyLabel } from '@/lib/keys';
import { useEffect, useRef, useState } from 'react';
import * as ClientService from '@/api/gen/ClientService';
import type { DocResult } from '@/api/gen/types';
import { CodeEditor } from '@/editor/CodeEditor';
import { KeyHintList } from '@/console/KeyHintList';
import { ResultButton } from '@/console/ResultButton';
import { DataGrid } from '@/grid/DataGrid';
import { copyText } from '@/lib/clipboard';
import { errorMessage } from '@/lib/errors';
import { formatDuration } from '@/lib/format';
import { useAppStore } from '@/store/appStore';
import { LoadingSpinner, PushButton } from '@/ui/buttons';
import { DocumentPanel } from '@/documents/DocumentPanel';
import { missingField } from '@/documents/collectionModel';
import { resultLabel } from './shellScript';
import { affectedText, shellSummary } from './shellResults';

export interface ShellOutcome {
  results: DocResult[];
  durationMs: number;
  error: string | null;
  script: string;
  shown: number;
}

const HINTS: [string, string][] = [
  ['⌘↩', 'run statement'],
  ['⇧⌘↩', 'run all'],
  ['⌃Space', 'autocomplete'],
];

export function ShellResultsPane({
  outcome,
  running,
  active,
  onShow,
}: {
  outcome: ShellOutcome | null;
  running: boolean;
  active: boolean;
  onShow: (index: number) => void;
}) {
  const results = outcome?.results ?? [];
  const result: DocResult | undefined = results[outcome?.shown ?? 0];
  const page = result && !result.error ? result.page : null;
  const rows = page?.rows ?? [];
  const [row, setRow] = useState<number | null>(null);
  const [panel, setPanel] = useState(true);
  const [width, setWidth] = useState(360);
  const body = useRef<HTMLDivElement>(null);

  // A page with documents always has one selected.
  useEffect(() => {
    if (rows.length === 0) setRow(null);
    else setRow((r) => (r === null || r >= rows.length ? 0 : r));
  }, [rows.length, result]);

  useEffect(() => {
    if (!active) return;
    const onKey = (e: KeyboardEvent) => {
      if (e.altKey && (e.metaKey || e.ctrlKey) && e.code === 'KeyI') {
        e.preventDefault();
        setPanel((v) => !v);
      }
    };
    window.addEventListener('keydown', onKey);
    return () => window.removeEventListener('keydown', onKey);
  }, [active]);

  const exportAs = async (format: 'csv' | 'json') => {
    if (!page) return;
    const store = useAppStore.getState();
    try {
      const path = await ClientService.ExportResult(format, 'query-result', (page.columns ?? []).map((c) => c.name), page.rows ?? [], null, null);
      if (path) store.toast('success', 'Exported results', path);
    } catch (err) {
      store.toast('error', 'Export failed', errorMessage(err));
    }
  };
  const copyValue = async () => {
    if (result && (await copyText(result.value))) useAppStore.getState().toast('success', 'Copied result');
  };

  const onDragPanel = (e: React.PointerEvent) => {
    e.preventDefault();
    const box = body.current?.getBoundingClientRect();
    if (!box) return;
    const move = (ev: PointerEvent) => setWidth(Math.min(Math.max(300, box.width - 240), Math.max(240, box.right - ev.clientX)));
    const up = () => {
      window.removeEventListener('pointermove', move);
      window.removeEventListener('pointerup', up);
    };
    window.addEventListener('pointermove', move);
    window.addEventListener('pointerup', up);
  };

  const idIndex = (page?.columns ?? []).findIndex((c) => c.name === '_id');
  const panelTitle = row === null ? '' : (idIndex >= 0 ? rows[row]?.[idIndex] : null) || `Document #${row + 1}`;
  const summary = result ? shellSummary(result, results.length, outcome?.durationMs ?? 0) : null;

  return (
    <div className="flex h-full min-h-0 flex-col bg-[var(--surface-results)]">
      <div data-results-bar="" className="flex h-9 shrink-0 items-center gap-2 border-b border-line-soft px-3 text-xs text-fg-muted">
        {running ? (
          <span className="inline-flex items-center gap-1.5">
            <LoadingSpinner /> Running…
          </span>
        ) : outcome?.error || (result && result.error) ? (
          <span className="inline-flex items-center gap-1 text-rose-400">
            <AlertCircle className="size-3.5" /> Failed
          </span>
        ) : result ? (
          <span data-shell-summary="" className="inline-flex items-center gap-1 tabular-nums">
            <Check className="size-3.5 text-emerald-400" /> {summary}
          </span>
        ) : (
          <span className="text-fg-subtle">Results appear here</span>
        )}
        {!running && results.length > 1 && (
          <div className="flex min-w-0 items-center gap-1 overflow-x-auto">
            {results.map((r, i) => (
              <ResultButton key={i} index={i} selected={i === outcome?.shown} failed={!!r.error} onSelect={onShow}>
                {i + 1} · {resultLabel(r.statement)}
              </ResultButton>
            ))}
          </div>
        )}
        <div className="ml-auto flex items-center gap-1">
          {!running && result && !result.error && page && (
            <>
              <PushButton size="xs" variant="ghost" onClick={() => void exportAs('csv')}>
                CSV
              </PushButton>
              <PushButton size="xs" variant="ghost" onClick={() => void exportAs('json')}>
                JSON
              </PushButton>
              <PushButton
                size="xs"
                variant={panel ? 'subtle' : 'ghost'}
                icon={<PanelRight className="size-3" />}
                title={`${panel ? 'Hide' : 'Show'} Document Panel (${keyLabel('⌥⌘I')})`}
                aria-label={`${panel ? 'Hide' : 'Show'} Document Panel (${keyLabel('⌥⌘I')})`}
                aria-pressed={panel}
                onClick={() => setPanel((v) => !v)}
              />
            </>
          )}
          {!running && result && !result.error && !page && result.value && (
            <PushButton size="xs" variant="ghost" onClick={() => void copyValue()}>
              Copy
            </PushButton>
          )}
        </div>
      </div>
      <div ref={body} className="relative flex min-h-0 flex-1">
        {outcome?.error ? (
          <ErrorBox message={outcome.error} />
        ) : result?.error ? (
          <ErrorBox message={result.error} statement={results.length > 1 ? result.statement : undefined} />
        ) : page ? (
          <>
            <div className="min-h-0 min-w-0 flex-1">
              <DataGrid
                columns={page.columns ?? []}
                rows={rows}
                sortMode="client"
                selectionResetKey={`${outcome?.script}:${outcome?.shown}`}
                onActiveRowChange={(r) => {
                  if (r !== null) setRow(r);
                }}
                empty="Query returned no documents"
                placeholder={missingField(page)}
              />
            </div>
            {panel && (
              <>
                <div role="separator" aria-label="Resize document panel" onPointerDown={onDragPanel} className="w-px shrink-0 cursor-col-resize bg-line hover:bg-accent/50" />
                <div className="min-h-0 shrink-0" style={{ width }}>
                  <DocumentPanel doc={row === null ? null : (page.docs?.[row] ?? null)} title={panelTitle} />
                </div>
              </>
            )}
          </>
        ) : result && result.value ? (
          <div className="min-h-0 flex-1">
            <CodeEditor value={result.value} dialect="mongodb" controlled readOnly className="h-full [&_.cm-editor]:h-full" />
          </div>
        ) : result ? (
          <div className="flex flex-1 flex-col items-center justify-center gap-1 text-sm">
            <span className="inline-flex items-center gap-1.5 font-medium text-fg">
              <Check className="size-4 text-emerald-400" /> {affectedText(result)}
            </span>
            <span className="text-xs text-fg-subtle tabular-nums">{formatDuration(result.durationMs)}</span>
          </div>
        ) : (
          <KeyHintList hints={HINTS} />
        )}
      </div>
    </div>
  );
}

function ErrorBox({ message, statement }: { message: string; statement?: string }) {
  return (
    <div className="min-w-0 flex-1 p-3">
      <div data-run-error="error" className="rounded-md bg-rose-500/10 px-3 py-2 ring-1 ring-rose-500/30 ring-inset">
        <div className="flex gap-2 font-mono text-xs break-words whitespace-pre-wrap text-rose-300 select-text light:text-rose-700">
          <AlertCircle className="mt-0.5 size-3.5 shrink-0" />
          <span>{message}</span>
        </div>
        {statement && <pre className="mt-2 border-t border-rose-500/20 pt-2 font-mono text-xs whitespace-pre-wrap text-fg-muted">{statement}</pre>}
      </div>
    </div>
  );
}
