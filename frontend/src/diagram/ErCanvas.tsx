import { forwardRef, memo, useCallback, useEffect, useImperativeHandle, useLayoutEffect, useMemo, useRef, useState, type Dispatch, type SetStateAction } from 'react';
import type { TableStructure } from '@/api/gen/types';
import { cx } from '@/ui/cx';
import { ErCard, type CardActions, type CardRing } from './ErCard';
import { ErEdges } from './ErEdges';
import { CARD_WIDTH, erCardHeight, erColumnAnchor, tableId, zoomAbout, type DiagramRelation, type Expanded, type Positions, type View } from './erLayout';

// The part of the diagram drawn: the view's rectangle in diagram units, widened to whole
// steps plus one, so that panning re-draws the layer only when it crosses a step.
const AREA_STEP = 512;

function areaOf(view: View, width: number, height: number): string {
  if (width <= 0 || height <= 0) return '';
  const snap = (v: number, up: boolean) => (up ? Math.ceil(v / AREA_STEP) + 1 : Math.floor(v / AREA_STEP) - 1) * AREA_STEP;
  const x0 = -view.pan.x / view.zoom;
  const y0 = -view.pan.y / view.zoom;
  return [snap(x0, false), snap(y0, false), snap(x0 + width / view.zoom, true), snap(y0 + height / view.zoom, true)].join(',');
}

interface LayerProps {
  area: string;
  tables: TableStructure[];
  relations: DiagramRelation[];
  positions: Positions;
  expanded: Expanded;
  find: string;
  actions: CardActions;
}

// Cards and relations in diagram units; drawn again only when they change, never for a
// pan or a zoom (those move the one transformed layer around it).
const Layer = memo(function Layer({ area, tables: all, relations: allRelations, positions, expanded, find, actions }: LayerProps) {
  // Only what lies in the area is drawn, so that 500 tables pan as smoothly as 20.
  const [tables, relations] = useMemo(() => {
    if (!area) return [all, allRelations];
    const [x0, y0, x1, y1] = area.split(',').map(Number);
    const byId = new Map(all.map((t) => [tableId(t), t]));
    const at = (id: string) => positions[id] ?? { x: 40, y: 40 };
    const inside = (l: number, t: number, r: number, b: number) => r >= x0 && l <= x1 && b >= y0 && t <= y1;
    const shownTables = all.filter((t) => {
      const p = at(tableId(t));
      return inside(p.x, p.y, p.x + CARD_WIDTH, p.y + erCardHeight(t, !!expanded[tableId(t)]));
    });
    const shownRelations = allRelations.filter((r) => {
      const f = at(r.fromId);
      const t = at(r.toId);
      const fy = f.y + erColumnAnchor(byId.get(r.fromId)!, r.fromCol, !!expanded[r.fromId]);
      const ty = t.y + erColumnAnchor(byId.get(r.toId)!, r.toCol, !!expanded[r.toId]);
      // The curve stays within its ends widened by its largest control offset.
      const l = Math.min(f.x, t.x) - 140;
      const rr = Math.max(f.x, t.x) + CARD_WIDTH + 140;
      return inside(l, Math.min(fy, ty), rr, Math.max(fy, ty));
    });
    return [shownTables, shownRelations];
  }, [area, all, allRelations, positions, expanded]);
  const [hoveredCard, setHoveredCard] = useState<string | null>(null);
  const [hoveredRel, setHoveredRel] = useState<string | null>(null);
  const byId = useMemo(() => new Map(all.map((t) => [tableId(t), t])), [all]);
  const withSchema = useMemo(() => new Set(all.map((t) => t.schema)).size > 1, [all]);
  const linkColumns = useMemo(() => {
    const m = new Map<string, Set<string>>();
    for (const r of allRelations) {
      if (!m.has(r.fromId)) m.set(r.fromId, new Set());
      m.get(r.fromId)!.add(r.fromCol);
    }
    return m;
  }, [allRelations]);
  // Cards related to what is hovered: the card itself, the cards joined to it, or the ends
  // of the hovered relation.
  const near = useMemo(() => {
    if (hoveredCard) {
      const s = new Set([hoveredCard]);
      for (const r of allRelations) {
        if (r.fromId === hoveredCard) s.add(r.toId);
        if (r.toId === hoveredCard) s.add(r.fromId);
      }
      return s;
    }
    const r = hoveredRel ? allRelations.find((x) => x.id === hoveredRel) : undefined;
    return r ? new Set([r.fromId, r.toId]) : null;
  }, [hoveredCard, hoveredRel, allRelations]);
  const cardActions = useMemo<CardActions>(() => ({ ...actions, hover: setHoveredCard }), [actions]);
  const q = find.trim().toLowerCase();

  return (
    <>
      <ErEdges
        relations={relations}
        positions={positions}
        byId={byId}
        expanded={expanded}
        hoveredCard={hoveredCard}
        hoveredRel={hoveredRel}
        onHover={setHoveredRel}
      />
      {tables.map((t) => {
        const id = tableId(t);
        const ring: CardRing = q && t.name.toLowerCase().includes(q) ? 'found' : near?.has(id) ? 'related' : 'none';
        return (
          <ErCard
            key={id}
            id={id}
            table={t}
            at={positions[id] ?? { x: 40, y: 40 }}
            expanded={!!expanded[id]}
            ring={ring}
            faded={near !== null && !near.has(id)}
            withSchema={withSchema}
            linkColumns={linkColumns.get(id)}
            actions={cardActions}
          />
        );
      })}
    </>
  );
});

type Drag = { kind: 'pan'; x: number; y: number; pan: { x: number; y: number } } | { kind: 'card'; id: string; x: number; y: number; at: { x: number; y: number } };

export const ErCanvas = forwardRef<
  HTMLDivElement,
  Omit<LayerProps, 'actions' | 'area'> & {
    setPositions: Dispatch<SetStateAction<Positions>>;
    setExpanded: Dispatch<SetStateAction<Expanded>>;
    view: View;
    setView: Dispatch<SetStateAction<View>>;
    onOpen: (t: TableStructure) => void;
    hint: string;
  }
>(function ErCanvas({ tables, relations, positions, setPositions, expanded, setExpanded, find, view, setView, onOpen, hint }, ref) {
  const el = useRef<HTMLDivElement>(null);
  useImperativeHandle(ref, () => el.current!, []);
  const viewRef = useRef(view);
  viewRef.current = view;
  const positionsRef = useRef(positions);
  positionsRef.current = positions;
  const [dragging, setDragging] = useState(false);
  // The canvas's size, measured before the first paint; until then (and where it cannot be
  // watched) the whole diagram is drawn.
  const [size, setSize] = useState<{ width: number; height: number } | null>(null);
  useLayoutEffect(() => {
    const node = el.current;
    if (!node || typeof ResizeObserver === 'undefined') return;
    const measure = () => setSize({ width: node.clientWidth, height: node.clientHeight });
    measure();
    const observer = new ResizeObserver(measure);
    observer.observe(node);
    return () => observer.disconnect();
  }, []);
  const watched = typeof ResizeObserver !== 'undefined';
  const area = size ? areaOf(view, size.width, size.height) : '';

  const begin = useCallback(
    (drag: Drag, e: React.PointerEvent) => {
      if (e.button !== 0) return;
      e.preventDefault();
      setDragging(true);
      const move = (m: PointerEvent) => {
        const dx = m.clientX - drag.x;
        const dy = m.clientY - drag.y;
        if (drag.kind === 'pan') {
          setView((v) => ({ ...v, pan: { x: drag.pan.x + dx, y: drag.pan.y + dy } }));
        } else {
          const z = viewRef.current.zoom;
          const at = { x: drag.at.x + Math.round(dx / z), y: drag.at.y + Math.round(dy / z) };
          setPositions((p) => ({ ...p, [drag.id]: at }));
        }
      };
      const up = () => {
        window.removeEventListener('pointermove', move);
        window.removeEventListener('pointerup', up);
        window.removeEventListener('pointercancel', up);
        setDragging(false);
      };
      window.addEventListener('pointermove', move);
      window.addEventListener('pointerup', up);
      window.addEventListener('pointercancel', up);
    },
    [setView, setPositions],
  );

  // The page shows the grabbing cursor and selects no text while anything is dragged.
  useEffect(() => {
    if (!dragging) return;
    const body = document.body.style;
    const before = [body.cursor, body.userSelect];
    body.cursor = 'grabbing';
    body.userSelect = 'none';
    return () => {
      [body.cursor, body.userSelect] = before;
    };
  }, [dragging]);

  const actions = useMemo<CardActions>(
    () => ({
      hover: () => {},
      open: onOpen,
      toggle: (id) => setExpanded((x) => ({ ...x, [id]: !x[id] })),
      startDrag: (id, e) => {
        e.stopPropagation();
        begin({ kind: 'card', id, x: e.clientX, y: e.clientY, at: positionsRef.current[id] ?? { x: 40, y: 40 } }, e);
      },
    }),
    [onOpen, setExpanded, begin],
  );

  // The wheel pans, or with ⌘/Ctrl zooms about the pointer; a listener of our own, since
  // React's wheel listeners cannot prevent the page's own zoom and scroll.
  useEffect(() => {
    const node = el.current;
    if (!node) return;
    const onWheel = (e: WheelEvent) => {
      e.preventDefault();
      if (e.ctrlKey || e.metaKey) {
        const box = node.getBoundingClientRect();
        setView((v) => zoomAbout(v, e.deltaY < 0 ? 1.1 : 0.9, e.clientX - box.left, e.clientY - box.top));
      } else {
        setView((v) => ({ ...v, pan: { x: v.pan.x - e.deltaX, y: v.pan.y - e.deltaY } }));
      }
    };
    node.addEventListener('wheel', onWheel, { passive: false });
    return () => node.removeEventListener('wheel', onWheel);
  }, [setView]);

  const dots = Math.max(12, 22 * view.zoom);
  return (
    <div
      ref={el}
      data-er-canvas=""
      onPointerDown={(e) => {
        if (!(e.target as HTMLElement).closest('button')) begin({ kind: 'pan', x: e.clientX, y: e.clientY, pan: viewRef.current.pan }, e);
      }}
      className={cx('relative min-h-0 flex-1 overflow-hidden bg-[var(--surface-well)]', dragging ? 'cursor-grabbing' : 'cursor-grab')}
      style={{
        backgroundImage: 'radial-gradient(circle, color-mix(in srgb, var(--diagram-edge) 45%, transparent) 1px, transparent 1.4px)',
        backgroundSize: `${dots}px ${dots}px`,
        backgroundPosition: `${view.pan.x}px ${view.pan.y}px`,
      }}
    >
      <div
        data-er-layer=""
        className="absolute top-0 left-0 will-change-transform"
        style={{ transform: `translate(${view.pan.x}px, ${view.pan.y}px) scale(${view.zoom})`, transformOrigin: '0 0' }}
      >
        {(area || !watched) && <Layer area={area} tables={tables} relations={relations} positions={positions} expanded={expanded} find={find} actions={actions} />}
      </div>
      <div className="pointer-events-none absolute right-3 bottom-2 rounded-md bg-raised/85 px-2 py-1 text-2xs text-fg-subtle ring-1 ring-line-soft">
        {hint}
      </div>
    </div>
  );
});
