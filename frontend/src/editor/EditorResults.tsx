import { Download, Info, ScanSearch } from 'lucide-react';
import { useMemo, useState } from 'react';
import * as ClientService from '@/api/gen/ClientService';
import type { ExecuteResponse, QueryResult } from '@/api/gen/types';
import { errorMessage } from '@/lib/errors';
import { keyLabel } from '@/lib/keys';
import { formatCount, formatDuration } from '@/lib/format';
import { DataGrid } from '@/grid/DataGrid';
import { QueryPlanView } from '@/plans/QueryPlanView';
import { readPlan } from '@/plans/readPlan';
import { RowInspector } from '@/table/RowInspector';
import { useAppStore } from '@/store/appStore';
import { LoadingSpinner, PushButton } from '@/ui/buttons';
import { cx } from '@/ui/cx';
import { PopupMenu } from '@/ui/PopupMenu';
import { SegmentedControl } from '@/ui/inputs';
import { KeyHintList } from '@/console/KeyHintList';
import { ResultButton } from '@/console/ResultButton';
import { affectedLine, errorOffset, isExplainStatement, resultButtonLabel, resultSummary } from './resultFacts';

const HINTS: [string, string][] = [
  ['⌘↩', 'run statement'],
  ['⇧⌘↩', 'run all'],
  ['⇧⌥F', 'format'],
];

export interface EditorRun {
  response: ExecuteResponse | null;
  error: string | null;
  cancelled: boolean;
  document: string;
  database: string;
  note: string | null;
  // Where the failed statement's error lies in the editor, when the server said.
  errorAt?: { line: number; column: number } | null;
}

export interface EditorResultsProps {
  run: EditorRun | null;
  running: boolean;
  dialect: string;
  shown: number;
  onShow: (index: number) => void;
  version: number;
  edited: boolean;
  tabDatabase: string;
  inspectorOpen: boolean;
  onToggleInspector: () => void;
}

export function EditorResults(p: EditorResultsProps) {
  const results = p.run?.response?.results ?? [];
  const result: QueryResult | undefined = results[p.shown];
  const [view, setView] = useState<'plan' | 'raw'>('plan');
  const [activeRow, setActiveRow] = useState<number | null>(null);
  const [selected, setSelected] = useState(0);
  const [exportMenu, setExportMenu] = useState<{ x: number; y: number } | null>(null);

  const plan = useMemo(
    () => (result && result.hasRows && isExplainStatement(result.statement) ? readPlan(p.dialect, result) : null),
    [result, p.dialect],
  );
  const columns = useMemo(() => result?.columns ?? [], [result]);
  const showGrid = !!result && result.hasRows && !result.error && !(plan && view === 'plan');

  const notice =
    !p.running && p.run
      ? p.run.database !== p.tabDatabase
        ? `Results from ${p.run.database}`
        : p.edited
          ? 'Edited since last run'
          : null
      : null;

  const exportAs = async (format: string) => {
    if (!result) return;
    const store = useAppStore.getState();
    try {
      const path = await ClientService.ExportResult(
        format,
        'query-result',
        columns.map((c) => c.name),
        result.rows,
        p.dialect,
        columns.map((c) => c.type),
      );
      if (path) store.toast('success', 'Exported results', path);
    } catch (err) {
      store.toast('error', 'Export failed', errorMessage(err));
    }
  };

  return (
    <div className="flex h-full min-h-0 flex-col bg-[var(--surface-results)]">
      <div data-results-bar="" className="flex h-8 shrink-0 items-center gap-2 border-b border-line-soft px-3 text-xs text-fg-muted">
        {p.running ? (
          <span className="inline-flex items-center gap-1.5">
            <LoadingSpinner /> Running…
          </span>
        ) : p.run?.error ? (
          <span className={p.run.cancelled ? 'text-fg-muted' : 'text-rose-400'}> {p.run.cancelled ? 'Cancelled' : 'Failed'}</span>
        ) : result ? (
          <span className={cx('tabular-nums', result.error && 'text-rose-400')}>
            {resultSummary(result, { count: results.length, durationMs: p.run?.response?.durationMs ?? 0 })}
          </span>
        ) : (
          <span className="text-fg-subtle">Results appear here</span>
        )}
        {notice && (
          <span data-results-notice="" className="inline-flex items-center gap-1 rounded bg-amber-500/10 px-1.5 py-0.5 text-2xs text-amber-400 light:text-amber-700">
            <Info className="size-3" />
            {notice}
          </span>
        )}
        {results.length > 1 && (
          <div className="flex min-w-0 items-center gap-1 overflow-x-auto">
            {results.map((r, i) => (
              <ResultButton key={i} index={i} selected={i === p.shown} failed={!!r.error} onSelect={p.onShow}>
                {resultButtonLabel(i, r)}
              </ResultButton>
            ))}
          </div>
        )}
        <div className="ml-auto flex items-center gap-2">
          {result && result.hasRows && !p.running && (
            <>
              {plan && (
                <SegmentedControl
                  size="xs"
                  value={view}
                  onChange={setView}
                  options={[
                    { value: 'plan', label: 'Plan' },
                    { value: 'raw', label: 'Raw' },
                  ]}
                />
              )}
              {selected > 1 && <span className="tabular-nums">{formatCount(selected)} selected</span>}
              <PushButton size="xs" variant="ghost" icon={<Download className="size-3" />} onClick={(e) => setExportMenu({ x: e.clientX, y: e.clientY + 8 })}>
                Export
              </PushButton>
              <PushButton size="xs" variant={p.inspectorOpen ? 'subtle' : 'ghost'} icon={<ScanSearch className="size-3" />} onClick={p.onToggleInspector} title={`Row Inspector (${keyLabel('⌥⌘I')})`}>
                Row Inspector
              </PushButton>
            </>
          )}
        </div>
      </div>
      <div className="relative flex min-h-0 flex-1">
        <div className="min-h-0 min-w-0 flex-1">
          {p.run?.error ? (
            <Box tone={p.run.cancelled ? 'muted' : 'error'}>{p.run.error}</Box>
          ) : result?.error ? (
            <Box tone="error">
              {p.run?.errorAt && errorOffset(result.error) !== null
                ? result.error.replace(/(^|\n)POSITION: \d+\s*$/m, `$1Line ${p.run.errorAt.line}, column ${p.run.errorAt.column} (marked in the editor)`)
                : result.error}
              {results.length > 1 && <pre className="mt-2 font-mono text-xs whitespace-pre-wrap text-fg-muted">{result.statement}</pre>}
            </Box>
          ) : plan && view === 'plan' ? (
            <QueryPlanView plan={plan} note={p.run?.note ?? undefined} measurable={p.dialect !== 'sqlite'} />
          ) : showGrid ? (
            <DataGrid
              columns={columns}
              rows={result.rows}
              sortMode="client"
              selectionResetKey={`${p.version}:${p.shown}`}
              onActiveRowChange={setActiveRow}
              onSelectionChange={setSelected}
              onInspectRow={(row) => {
                setActiveRow(row);
                if (!p.inspectorOpen) p.onToggleInspector();
              }}
              empty="Query returned no rows"
            />
          ) : result ? (
            <div className="flex h-full flex-col items-center justify-center gap-1 text-sm">
              <span className="font-medium text-fg">{affectedLine(result)}</span>
              <span className="text-xs text-fg-subtle tabular-nums">{formatDuration(result.durationMs)}</span>
            </div>
          ) : (
            <KeyHintList hints={HINTS} />
          )}
        </div>
        {showGrid && p.inspectorOpen && (
          <RowInspector
            rowIndex={activeRow}
            displayRowNumber={activeRow === null ? null : activeRow + 1}
            rowStatus={undefined}
            columns={columns}
            row={activeRow === null ? null : (result.rows[activeRow] ?? null)}
            baseRow={activeRow === null ? null : (result.rows[activeRow] ?? null)}
            editable={false}
            isCellEdited={() => false}
            onEditCell={() => {}}
            onClose={p.onToggleInspector}
          />
        )}
      </div>
      {exportMenu && (
        <PopupMenu
          x={exportMenu.x}
          y={exportMenu.y}
          onClose={() => setExportMenu(null)}
          items={['csv', 'json', 'sql'].map((f) => ({ label: `Export as ${f.toUpperCase()}…`, onSelect: () => void exportAs(f) }))}
        />
      )}
    </div>
  );
}

function Box({ tone, children }: { tone: 'error' | 'muted'; children: React.ReactNode }) {
  return (
    <div className="p-3">
      <div
        data-run-error={tone}
        className={cx(
          'rounded-md px-3 py-2 font-mono text-xs break-words whitespace-pre-wrap ring-1 ring-inset',
          tone === 'error' ? 'bg-rose-500/10 text-rose-300 ring-rose-500/30 light:text-rose-700' : 'bg-[var(--surface-chip)] text-fg-muted ring-line-soft',
        )}
      >
        {children}
      </div>
    </div>
  );
}
