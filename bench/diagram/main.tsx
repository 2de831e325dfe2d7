// The diagram canvas alone, with a generated schema, driven by run.mjs: window.bench.draw(n,
// zoom) draws n tables at that zoom laid out as the tab lays them out and resolves with the time to the first
// painted frame; .pan(frames) drags the canvas one step per frame, as a pointer does, and
// resolves with the frame times.
import { createRoot } from 'react-dom/client';
import { flushSync } from 'react-dom';
import { useState } from 'react';
import './bench.css';
import { afterPaint, nextFrame } from '../frames';
import type { TableStructure } from '@/api/gen/types';
import { ErCanvas } from '@/diagram/ErCanvas';
import { buildRelations, layoutErDiagram, type Expanded, type Positions, type View } from '@/diagram/erLayout';

const types = ['bigint', 'text', 'numeric(12,2)', 'timestamp with time zone', 'varchar(120)', 'boolean'];

// Tables of 4 to 19 columns; four in five point to one or two earlier tables.
function makeSchema(n: number): TableStructure[] {
  return Array.from({ length: n }, (_, i) => {
    const cols = 4 + ((i * 7) % 16);
    const refs = i % 5 === 0 ? [] : [...new Set([(i * 37 + 11) % i, ...(i % 3 === 0 ? [(i * 13 + 5) % i] : [])])];
    return {
      schema: 'public',
      name: `table_${String(i).padStart(3, '0')}`,
      type: 'table',
      columns: Array.from({ length: cols }, (_, c) => ({
        position: c + 1,
        name: c === 0 ? 'id' : c <= refs.length ? `ref_${c}_id` : `column_${c}`,
        type: c === 0 ? 'bigint' : types[(i + c) % types.length],
        nullable: c > 0,
        default: null,
        primaryKey: c === 0,
        autoIncrement: c === 0,
        comment: '',
      })),
      indexes: [],
      foreignKeys: refs.map((r, k) => ({
        name: `fk_${i}_${k}`,
        columns: [`ref_${k + 1}_id`],
        refSchema: '',
        refTable: `table_${String(r).padStart(3, '0')}`,
        refColumns: ['id'],
        onUpdate: '',
        onDelete: '',
      })),
      triggers: [],
      ddl: '',
    };
  });
}

const ignore = () => {};

function Diagram({ tables, zoom }: { tables: TableStructure[]; zoom: number }) {
  const relations = buildRelations(tables);
  const [positions, setPositions] = useState<Positions>(() => layoutErDiagram(tables, relations, {}));
  const [expanded, setExpanded] = useState<Expanded>({});
  const [view, setView] = useState<View>({ zoom, pan: { x: 24, y: 24 } });
  return (
    <div style={{ height: '100vh', display: 'flex', flexDirection: 'column' }}>
      <ErCanvas
        tables={tables}
        relations={relations}
        positions={positions}
        setPositions={setPositions}
        expanded={expanded}
        setExpanded={setExpanded}
        find=""
        view={view}
        setView={setView}
        onOpen={ignore}
        hint="bench"
      />
    </div>
  );
}

const root = createRoot(document.getElementById('root')!);

declare global {
  interface Window {
    bench: {
      draw(n: number, zoom: number): Promise<{ ms: number; cards: number; relations: number }>;
      pan(frames: number): Promise<number[]>;
    };
  }
}

window.bench = {
  async draw(n, zoom) {
    const tables = makeSchema(n);
    flushSync(() => root.render(<div />));
    await nextFrame();
    const start = performance.now();
    flushSync(() => root.render(<Diagram key={`${n}-${zoom}`} tables={tables} zoom={zoom} />));
    await afterPaint();
    return {
      ms: performance.now() - start,
      cards: document.querySelectorAll('[data-er-card]').length,
      relations: document.querySelectorAll('[data-er-relation]').length,
    };
  },
  async pan(count) {
    const canvas = document.querySelector('[data-er-canvas]') as HTMLElement;
    const box = canvas.getBoundingClientRect();
    // Start the drag on the empty strip left of the first layer.
    let x = box.left + 10;
    let y = box.top + 10;
    canvas.dispatchEvent(new PointerEvent('pointerdown', { bubbles: true, button: 0, clientX: x, clientY: y, pointerId: 1 }));
    const frames: number[] = [];
    let last = await nextFrame();
    for (let i = 0; i < count; i++) {
      x -= 6;
      y -= 4;
      window.dispatchEvent(new PointerEvent('pointermove', { clientX: x, clientY: y, pointerId: 1 }));
      const now = await nextFrame();
      frames.push(now - last);
      last = now;
    }
    window.dispatchEvent(new PointerEvent('pointerup', { clientX: x, clientY: y, pointerId: 1 }));
    return frames;
  },
};
