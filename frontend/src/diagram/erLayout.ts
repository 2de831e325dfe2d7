// Geometry of the entity diagram: card sizes, column anchors, the relations drawn from the
// foreign keys, the layered layout, fitting and the curve of one relation. Pure.
import type { TableStructure } from '@/api/gen/types';

export const CARD_WIDTH = 248;
export const HEADER_HEIGHT = 38;
export const ROW_HEIGHT = 24;
export const COLLAPSED_COLUMNS = 14;
const LAYER_GAP = 40;
const LAYER_DISTANCE = 334;
const MARGIN = 40;
const GRID_COLUMN = 292;
const GRID_GAP = 28;
const GRID_SPACE = 48;
const MAX_LAYER = 11;
export const ZOOM_MIN = 0.2;
export const ZOOM_MAX = 2;

export interface Point {
  x: number;
  y: number;
}
export type Positions = Record<string, Point>;
export type Expanded = Record<string, boolean>;

export interface DiagramRelation {
  id: string;
  name: string;
  fromId: string;
  fromCol: string;
  toId: string;
  toCol: string;
}

export const tableId = (t: Pick<TableStructure, 'schema' | 'name'>) => `${t.schema}.${t.name}`;

const columnsOf = (t: TableStructure) => t.columns ?? [];

export function erCardHeight(t: TableStructure, expanded: boolean): number {
  const n = columnsOf(t).length;
  const shown = expanded ? n : Math.min(n, COLLAPSED_COLUMNS);
  return HEADER_HEIGHT + Math.max(shown, 1) * ROW_HEIGHT + (n > COLLAPSED_COLUMNS ? ROW_HEIGHT : 0) + 6;
}

export function erColumnAnchor(t: TableStructure, column: string, expanded: boolean): number {
  const cols = columnsOf(t);
  const i = cols.findIndex((c) => c.name === column);
  if (i < 0) return 19;
  const a = expanded ? cols.length : COLLAPSED_COLUMNS;
  if (i >= a) return HEADER_HEIGHT + a * ROW_HEIGHT + 12;
  return HEADER_HEIGHT + i * ROW_HEIGHT + 12;
}

export function buildRelations(tables: TableStructure[]): DiagramRelation[] {
  const ids = new Set(tables.map(tableId));
  const byName = new Map<string, string>();
  for (const t of tables) byName.set(t.name, tableId(t));
  const out: DiagramRelation[] = [];
  for (const t of tables) {
    const fromId = tableId(t);
    (t.foreignKeys ?? []).forEach((fk, p) => {
      const wanted = `${fk.refSchema || t.schema}.${fk.refTable}`;
      const toId = ids.has(wanted) ? wanted : byName.get(fk.refTable);
      if (!toId) return;
      const fromCol = fk.columns?.[0] ?? '';
      const toCol = fk.refColumns?.[0] ?? '';
      out.push({
        id: `${fromId}:${fk.name || p}:${fromCol}->${toId}:${toCol}`,
        name: fk.name || `${t.name}_${fromCol}_fkey`,
        fromId,
        fromCol,
        toId,
        toCol,
      });
    });
  }
  return out;
}

export function layoutErDiagram(tables: TableStructure[], relations: DiagramRelation[], expanded: Expanded): Positions {
  const byId = new Map(tables.map((t) => [tableId(t), t]));
  const pointsTo = new Map<string, Set<string>>();
  const pointedBy = new Map<string, Set<string>>();
  const related = new Set<string>();
  for (const r of relations) {
    if (r.fromId === r.toId || !byId.has(r.fromId) || !byId.has(r.toId)) continue;
    related.add(r.fromId).add(r.toId);
    if (!pointsTo.has(r.fromId)) pointsTo.set(r.fromId, new Set());
    pointsTo.get(r.fromId)!.add(r.toId);
    if (!pointedBy.has(r.toId)) pointedBy.set(r.toId, new Set());
    pointedBy.get(r.toId)!.add(r.fromId);
  }
  const layer = new Map<string, number>();
  const queue: string[] = [];
  for (const t of tables) {
    const id = tableId(t);
    if (related.has(id) && !pointsTo.has(id)) {
      layer.set(id, 0);
      queue.push(id);
    }
  }
  for (let i = 0; i < queue.length; i++) {
    const id = queue[i];
    const next = layer.get(id)! + 1;
    for (const from of pointedBy.get(id) ?? []) {
      if (next > (layer.get(from) ?? -1) && next <= MAX_LAYER) {
        layer.set(from, next);
        queue.push(from);
      }
    }
  }
  for (const id of related) if (!layer.has(id)) layer.set(id, 0);

  const positions: Positions = {};
  const height = (id: string) => erCardHeight(byId.get(id)!, !!expanded[id]);
  let bottom = MARGIN;
  const present = [...new Set(layer.values())].sort((a, b) => a - b);
  present.forEach((l, k) => {
    const ids = tables
      .map(tableId)
      .filter((id) => layer.get(id) === l)
      .sort((a, b) => byId.get(a)!.name.localeCompare(byId.get(b)!.name));
    let y = MARGIN;
    for (const id of ids) {
      positions[id] = { x: MARGIN + k * LAYER_DISTANCE, y };
      y += height(id) + LAYER_GAP;
    }
    bottom = Math.max(bottom, y);
  });

  const loose = tables.map(tableId).filter((id) => !related.has(id));
  const columns = Math.min(5, Math.max(3, Math.ceil(Math.sqrt(loose.length))));
  const top = related.size > 0 ? bottom + GRID_SPACE : MARGIN;
  const bottoms = new Array<number>(columns).fill(top);
  for (const id of loose) {
    let c = 0;
    for (let i = 1; i < columns; i++) if (bottoms[i] < bottoms[c]) c = i;
    positions[id] = { x: MARGIN + c * GRID_COLUMN, y: bottoms[c] };
    bottoms[c] += height(id) + GRID_GAP;
  }
  return positions;
}

export interface View {
  zoom: number;
  pan: Point;
}

export const clampZoom = (z: number) => Math.min(ZOOM_MAX, Math.max(ZOOM_MIN, z));

// The zoom and pan that show the given tables' cards in the middle of a view of size w × h.
export function fitDiagramToView(
  positions: Positions,
  tables: TableStructure[],
  expanded: Expanded,
  width: number,
  height: number,
): View | null {
  let left = Infinity;
  let top = Infinity;
  let right = -Infinity;
  let bottom = -Infinity;
  for (const t of tables) {
    const p = positions[tableId(t)];
    if (!p) continue;
    left = Math.min(left, p.x);
    top = Math.min(top, p.y);
    right = Math.max(right, p.x + CARD_WIDTH);
    bottom = Math.max(bottom, p.y + erCardHeight(t, !!expanded[tableId(t)]));
  }
  if (left === Infinity) return null;
  const w = Math.max(1, right - left);
  const h = Math.max(1, bottom - top);
  const zoom = Math.min(1.05, Math.max(0.25, Math.min((width - 96) / w, (height - 96) / h)));
  return { zoom, pan: { x: (width - w * zoom) / 2 - left * zoom, y: (height - h * zoom) / 2 - top * zoom } };
}

// The zoom buttons' step, kept to two decimals.
export const stepZoom = (zoom: number, by: number) => clampZoom(Math.round((zoom + by) * 100) / 100);

// Zoom by factor keeping the diagram point under (px, py) in place.
export function zoomAbout(view: View, factor: number, px: number, py: number): View {
  const zoom = clampZoom(view.zoom * factor);
  const wx = (px - view.pan.x) / view.zoom;
  const wy = (py - view.pan.y) / view.zoom;
  return { zoom, pan: { x: px - wx * zoom, y: py - wy * zoom } };
}

// The view that centres a card, at least at zoom 0.9.
export function centreOn(view: View, p: Point, cardHeight: number, width: number, height: number): View {
  const zoom = Math.max(view.zoom, 0.9);
  return { zoom, pan: { x: width / 2 - (p.x + CARD_WIDTH / 2) * zoom, y: height / 2 - (p.y + cardHeight / 2) * zoom } };
}

// The cubic curve from card F's column to card T's column, and its two ends.
export function relationPath(from: Point, y1: number, to: Point, y2: number) {
  const fromRight = from.x + CARD_WIDTH;
  const toRight = to.x + CARD_WIDTH;
  let start: number;
  let end: number;
  let c1: number;
  let c2: number;
  const c = (s: number, e: number) => Math.min(140, Math.max(40, Math.abs(s - e) * 0.45));
  if (from.x >= toRight + 20) {
    start = from.x;
    end = toRight;
    c1 = start - c(start, end);
    c2 = end + c(start, end);
  } else if (to.x >= fromRight + 20) {
    start = fromRight;
    end = to.x;
    c1 = start + c(start, end);
    c2 = end - c(start, end);
  } else {
    start = fromRight;
    end = toRight;
    c1 = c2 = Math.max(start, end) + 64;
  }
  return { d: `M ${start} ${y1} C ${c1} ${y1}, ${c2} ${y2}, ${end} ${y2}`, start: { x: start, y: y1 }, end: { x: end, y: y2 } };
}
