import { LayoutGrid, Maximize2, Network, RefreshCw, ZoomIn, ZoomOut } from 'lucide-react';
import { useCallback, useEffect, useMemo, useRef, useState } from 'react';
import * as ClientService from '@/api/gen/ClientService';
import type { TableStructure } from '@/api/gen/types';
import { keyLabel } from '@/lib/keys';
import { errorMessage } from '@/lib/errors';
import { DisconnectedState } from '@/session/ReconnectButton';
import { useAppStore } from '@/store/appStore';
import type { WorkspaceTab } from '@/store/types';
import { IconButton, LoadingSpinner, PushButton } from '@/ui/buttons';
import { cx } from '@/ui/cx';
import { EmptyState } from '@/ui/EmptyState';
import { SearchField } from '@/ui/SearchField';
import { useFindShortcut } from '@/ui/useFindShortcut';
import { ErCanvas } from './ErCanvas';
import {
  buildRelations,
  centreOn,
  erCardHeight,
  fitDiagramToView,
  layoutErDiagram,
  stepZoom,
  tableId,
  type Expanded,
  type Positions,
  type View,
} from './erLayout';

const plural = (n: number, word: string) => `${n} ${word}${n === 1 ? '' : 's'}`;

export function ErDiagramTab({ tab, active }: { tab: WorkspaceTab; active: boolean }) {
  const key = tab.sessionKey ?? '';
  const database = tab.database ?? '';
  const open = useAppStore((s) => !!s.sessions[key]);
  const store = useAppStore.getState;

  const [tables, setTables] = useState<TableStructure[]>([]);
  const [loading, setLoading] = useState(true);
  const [error, setError] = useState('');
  const [positions, setPositions] = useState<Positions>({});
  const [expanded, setExpanded] = useState<Expanded>({});
  const [relationsOnly, setRelationsOnly] = useState(false);
  const [find, setFind] = useState('');
  const [view, setView] = useState<View>({ zoom: 0.95, pan: { x: 24, y: 24 } });
  const canvasRef = useRef<HTMLDivElement>(null);
  const findRef = useRef<HTMLInputElement>(null);
  // Tables to fit once the canvas is drawn (fitting needs its size).
  const pendingFit = useRef<TableStructure[] | null>(null);

  const relations = useMemo(() => buildRelations(tables), [tables]);
  const related = useMemo(() => new Set(relations.flatMap((r) => [r.fromId, r.toId])), [relations]);
  const visible = useMemo(
    () => (relationsOnly && relations.length > 0 ? tables.filter((t) => related.has(tableId(t))) : tables),
    [relationsOnly, relations, related, tables],
  );
  const visibleRelations = useMemo(() => {
    const ids = new Set(visible.map(tableId));
    return relations.filter((r) => ids.has(r.fromId) && ids.has(r.toId));
  }, [visible, relations]);

  const load = useCallback(async () => {
    setLoading(true);
    setError('');
    try {
      const list = (await ClientService.GetDatabaseSchema(key, database)) ?? [];
      setTables(list);
      setExpanded({});
      setPositions(layoutErDiagram(list, buildRelations(list), {}));
      pendingFit.current = list;
    } catch (err) {
      const text = errorMessage(err);
      setError(text);
      store().toast('error', 'Could not load schema', text);
    } finally {
      setLoading(false);
    }
  }, [key, database, store]);

  useEffect(() => {
    if (open) void load();
  }, [open, load]);

  useEffect(() => {
    store().registerCommands(tab.id, { refresh: () => void load() });
    return () => store().unregisterCommands(tab.id);
  }, [store, tab.id, load]);

  useFindShortcut(active, findRef);

  const fit = useCallback(
    (list: TableStructure[]) => {
      const el = canvasRef.current;
      if (!el) return;
      const next = fitDiagramToView(positions, list, expanded, el.clientWidth, el.clientHeight);
      if (next) setView(next);
    },
    [positions, expanded],
  );

  // Runs after every draw: a fit asked for by loading or a toolbar action happens on the
  // next frame once the canvas exists.
  useEffect(() => {
    const list = pendingFit.current;
    if (!list || !canvasRef.current) return;
    pendingFit.current = null;
    const frame = requestAnimationFrame(() => fit(list));
    return () => cancelAnimationFrame(frame);
  });

  const requestFit = (list: TableStructure[]) => {
    pendingFit.current = list;
    setView((v) => ({ ...v }));
  };

  const centreFound = () => {
    const q = find.trim().toLowerCase();
    const el = canvasRef.current;
    const t = q && visible.find((x) => x.name.toLowerCase().includes(q));
    if (!t || !el) return;
    const p = positions[tableId(t)] ?? { x: 40, y: 40 };
    setView((v) => centreOn(v, p, erCardHeight(t, !!expanded[tableId(t)]), el.clientWidth, el.clientHeight));
  };

  const openTable = useCallback((t: TableStructure) => store().openTable(key, t.schema, t.name, 'data'), [store, key]);

  if (!active) return null;

  if (!open) {
    return (
      <DisconnectedState icon={<Network className="size-5" />} sessionKey={key}>
        Reconnect to inspect the ER diagram for <span className="font-mono">{database}</span>.
      </DisconnectedState>
    );
  }

  return (
    <div className="flex h-full min-h-0 flex-col">
      <div className="flex h-10 shrink-0 items-center gap-2 border-b border-line-soft px-3">
        <Network className="size-4 text-fg-subtle" />
        <span className="text-sm font-semibold">ER Diagram</span>
        <span className="font-mono text-xs text-fg-subtle">{database}</span>
        <span className="text-xs text-fg-faint">·</span>
        <span data-er-counts="" className="text-xs whitespace-nowrap text-fg-subtle tabular-nums">
          {plural(visible.length, 'table')} · {plural(visibleRelations.length, 'relation')}
        </span>
        <div className="ml-auto flex items-center gap-1.5">
          <SearchField
            ref={findRef}
            value={find}
            onChange={setFind}
            clearOnEscape
            placeholder="Find table…"
            aria-label="Find table"
            className="w-[176px]"
            onKeyDown={(e) => {
              if (e.key === 'Enter') centreFound();
            }}
          />
          {relations.length > 0 && (
            <PushButton
              size="xs"
              variant={relationsOnly ? 'primary' : 'subtle'}
              aria-pressed={relationsOnly}
              onClick={() => {
                const next = !relationsOnly;
                setRelationsOnly(next);
                requestFit(next ? tables.filter((t) => related.has(tableId(t))) : tables);
              }}
            >
              Relations only
            </PushButton>
          )}
          <div className="flex items-center rounded-md ring-1 ring-line-soft ring-inset">
            <IconButton label="Zoom out" size="sm" onClick={() => setView((v) => ({ ...v, zoom: stepZoom(v.zoom, -0.15) }))}>
              <ZoomOut className="size-3.5" />
            </IconButton>
            <span data-er-zoom="" className="w-10 text-center text-2xs text-fg-muted tabular-nums">
              {Math.round(view.zoom * 100)}%
            </span>
            <IconButton label="Zoom in" size="sm" onClick={() => setView((v) => ({ ...v, zoom: stepZoom(v.zoom, 0.15) }))}>
              <ZoomIn className="size-3.5" />
            </IconButton>
          </div>
          <IconButton label="Fit diagram to view" size="sm" onClick={() => fit(visible)}>
            <Maximize2 className="size-3.5" />
          </IconButton>
          <IconButton
            label="Reset auto-layout"
            size="sm"
            onClick={() => {
              setPositions(layoutErDiagram(tables, relations, expanded));
              requestFit(visible);
            }}
          >
            <LayoutGrid className="size-3.5" />
          </IconButton>
          <IconButton label="Refresh schema" size="sm" onClick={() => void load()}>
            <RefreshCw className={cx('size-3.5', loading && 'animate-spin')} />
          </IconButton>
        </div>
      </div>
      {loading ? (
        <div className="flex flex-1 items-center justify-center gap-2 text-sm text-fg-subtle">
          <LoadingSpinner className="size-4" /> Introspecting schema for <span className="font-mono">{database}</span>…
        </div>
      ) : error ? (
        <EmptyState title="Could not load schema" action={<PushButton onClick={() => void load()}>Retry</PushButton>}>
          <span className="font-mono text-xs">{error}</span>
        </EmptyState>
      ) : visible.length === 0 ? (
        <EmptyState icon={<Network className="size-5" />} title="No tables found">
          Create a table or switch databases to view its ER diagram.
        </EmptyState>
      ) : (
        <ErCanvas
          ref={canvasRef}
          tables={visible}
          relations={visibleRelations}
          positions={positions}
          setPositions={setPositions}
          expanded={expanded}
          setExpanded={setExpanded}
          find={find}
          view={view}
          setView={setView}
          onOpen={openTable}
          hint={`Drag canvas to pan · Drag tables to arrange · ${keyLabel('⌘Scroll')} to zoom · Double-click table to open`}
        />
      )}
    </div>
  );
}
