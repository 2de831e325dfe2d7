import { memo } from 'react';
import type { TableStructure } from '@/api/gen/types';
import { erColumnAnchor, relationPath, type DiagramRelation, type Expanded, type Point, type Positions } from './erLayout';

type EdgeState = 'highlight' | 'faded' | 'plain';

const Edge = memo(function Edge({
  rel,
  title,
  from,
  y1,
  to,
  y2,
  state,
  onHover,
}: {
  rel: DiagramRelation;
  title: string;
  from: Point;
  y1: number;
  to: Point;
  y2: number;
  state: EdgeState;
  onHover: (id: string | null) => void;
}) {
  const { d, start, end } = relationPath(from, from.y + y1, to, to.y + y2);
  const hl = state === 'highlight';
  const dot = state === 'faded' ? 0.25 : 1;
  return (
    <g data-er-relation={rel.id} onPointerEnter={() => onHover(rel.id)} onPointerLeave={() => onHover(null)}>
      <title>{title}</title>
      <path d={d} fill="none" stroke="transparent" strokeWidth={12} style={{ pointerEvents: 'stroke' }} />
      <path
        d={d}
        fill="none"
        stroke={hl ? '#818cf8' : 'var(--diagram-edge)'}
        strokeWidth={hl ? 2.2 : 1.3}
        strokeOpacity={state === 'faded' ? 0.18 : 1}
        style={{ pointerEvents: 'none' }}
      />
      <circle cx={start.x} cy={start.y} r={hl ? 4 : 3} fill={hl ? '#818cf8' : '#64748b'} opacity={dot} />
      <circle cx={end.x} cy={end.y} r={hl ? 4.5 : 3.2} fill={hl ? '#fbbf24' : '#94a3b8'} opacity={dot} />
    </g>
  );
});

// The foreign keys, below the cards, in diagram units.
export const ErEdges = memo(function ErEdges({
  relations,
  positions,
  byId,
  expanded,
  hoveredCard,
  hoveredRel,
  onHover,
}: {
  relations: DiagramRelation[];
  positions: Positions;
  byId: Map<string, TableStructure>;
  expanded: Expanded;
  hoveredCard: string | null;
  hoveredRel: string | null;
  onHover: (id: string | null) => void;
}) {
  const anyHover = hoveredCard !== null || hoveredRel !== null;
  return (
    <svg className="absolute top-0 left-0 overflow-visible" width={1} height={1} style={{ pointerEvents: 'none' }}>
      <g style={{ pointerEvents: 'auto' }}>
        {relations.map((r) => {
          const f = byId.get(r.fromId)!;
          const t = byId.get(r.toId)!;
          const hl = r.id === hoveredRel || (hoveredCard !== null && (r.fromId === hoveredCard || r.toId === hoveredCard));
          return (
            <Edge
              key={r.id}
              rel={r}
              title={`${r.name}: ${f.name}.${r.fromCol} → ${t.name}.${r.toCol}`}
              from={positions[r.fromId] ?? { x: 40, y: 40 }}
              y1={erColumnAnchor(f, r.fromCol, !!expanded[r.fromId])}
              to={positions[r.toId] ?? { x: 40, y: 40 }}
              y2={erColumnAnchor(t, r.toCol, !!expanded[r.toId])}
              state={hl ? 'highlight' : anyHover ? 'faded' : 'plain'}
              onHover={onHover}
            />
          );
        })}
      </g>
    </svg>
  );
});
