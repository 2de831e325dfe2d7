import { describe, expect, it } from 'vitest';
import type { TableStructure } from '@/api/gen/types';
import {
  buildRelations,
  erCardHeight,
  erColumnAnchor,
  fitDiagramToView,
  layoutErDiagram,
  relationPath,
  stepZoom,
  zoomAbout,
} from './erLayout';
import { table } from './testTables';

const layout = (tables: TableStructure[]) => layoutErDiagram(tables, buildRelations(tables), {});

describe('layoutErDiagram', () => {
  it('places referenced tables in earlier layers', () => {
    const p = layout([table('order_items', [['c2', 'orders']]), table('orders', [['c2', 'customers']]), table('customers')]);
    expect([p['public.customers'].x, p['public.orders'].x, p['public.order_items'].x]).toEqual([40, 374, 708]);
    expect(p['public.customers'].y).toBe(40);
  });

  it('puts tables in a cycle, and those past layer 11, in layer 0', () => {
    const cycle = layout([table('a', [['c2', 'b']]), table('b', [['c2', 'a']])]);
    expect([cycle['public.a'].x, cycle['public.b'].x]).toEqual([40, 40]);
    const chain = Array.from({ length: 15 }, (_, i) => table(`t${String(i).padStart(2, '0')}`, i ? [['c2', `t${String(i - 1).padStart(2, '0')}`]] : []));
    const p = layout(chain);
    const layers = chain.map((t) => (p[`public.${t.name}`].x - 40) / 334);
    expect(layers).toEqual([0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 0, 0, 0]);
  });

  it('lays unrelated tables, and self-references, in a grid of 3 to 5 columns', () => {
    const seven = layout(Array.from({ length: 7 }, (_, i) => table(`u${i}`, i === 0 ? [['c2', 'u0']] : [])));
    expect(new Set(Object.values(seven).map((q) => q.x))).toEqual(new Set([40, 332, 624]));
    expect(seven['public.u3']).toEqual({ x: 40, y: 40 + erCardHeight(table('x'), false) + 28 });
    const many = layout(Array.from({ length: 26 }, (_, i) => table(`u${i}`)));
    expect(new Set(Object.values(many).map((q) => q.x)).size).toBe(5);
    // With related tables the grid starts below the layers.
    const mixed = layout([table('a', [['c2', 'b']]), table('b'), table('loose')]);
    expect(mixed['public.loose'].y).toBe(40 + erCardHeight(table('b'), false) + 40 + 48);
  });
});

describe('card geometry', () => {
  it('sizes cards and anchors columns, hidden ones at the toggle row', () => {
    const wide = table('wide', [], 20);
    expect(erCardHeight(wide, false)).toBe(404);
    expect(erCardHeight(wide, true)).toBe(548);
    expect(erCardHeight(table('none', [], 0), false)).toBe(68);
    expect(erColumnAnchor(wide, 'c17', false)).toBe(38 + 14 * 24 + 12);
    expect(erColumnAnchor(wide, 'c17', true)).toBe(38 + 16 * 24 + 12);
    expect(erColumnAnchor(wide, 'missing', false)).toBe(19);
  });

  it('resolves foreign keys by schema, then by name', () => {
    const tables = [table('users', [], 3, 'app'), table('users', [], 3, 'audit'), table('orders', [['c2', 'users'], ['c3', 'users', 'nowhere', 'fk_u']], 3, 'app'), table('x', [['c2', 'gone']])];
    const r = buildRelations(tables);
    expect(r.map((x) => x.toId)).toEqual(['app.users', 'audit.users']);
    expect(r[0].name).toBe('orders_c2_fkey');
    expect(r[0].id).toBe('app.orders:0:c2->app.users:id');
    expect(r[1].id).toBe('app.orders:fk_u:c3->audit.users:id');
  });
});

describe('view', () => {
  it('fits within 0.25 … 1.05 and zooms within 0.2 … 2', () => {
    const tables = [table('a')];
    const fit = fitDiagramToView({ 'public.a': { x: 40, y: 40 } }, tables, {}, 1000, 800)!;
    expect(fit.zoom).toBe(1.05);
    expect(fit.pan.x).toBeCloseTo((1000 - 248 * 1.05) / 2 - 40 * 1.05);
    const huge = fitDiagramToView({ 'public.a': { x: 0, y: 0 }, 'public.b': { x: 90000, y: 0 } }, [table('a'), table('b')], {}, 1000, 800)!;
    expect(huge.zoom).toBe(0.25);
    expect(fitDiagramToView({}, tables, {}, 1000, 800)).toBeNull();
    expect(stepZoom(1.95, 0.15)).toBe(2);
    expect(stepZoom(0.3, -0.15)).toBe(0.2);
    expect(stepZoom(0.95, 0.15)).toBe(1.1);
    const z = zoomAbout({ zoom: 1, pan: { x: 0, y: 0 } }, 1.1, 100, 50);
    expect(z.zoom).toBeCloseTo(1.1);
    expect(z.pan.x).toBeCloseTo(-10);
    expect(zoomAbout({ zoom: 2, pan: { x: 0, y: 0 } }, 1.1, 0, 0).zoom).toBe(2);
  });

  it('draws relations between facing sides, and self-references as a loop on the right', () => {
    expect(relationPath({ x: 700, y: 0 }, 50, { x: 40, y: 0 }, 60).d).toBe('M 700 50 C 560 50, 428 60, 288 60');
    expect(relationPath({ x: 400, y: 0 }, 50, { x: 40, y: 0 }, 60).d).toBe('M 400 50 C 349.6 50, 338.4 60, 288 60');
    expect(relationPath({ x: 40, y: 0 }, 50, { x: 700, y: 0 }, 60).d).toBe('M 288 50 C 428 50, 560 60, 700 60');
    expect(relationPath({ x: 40, y: 0 }, 50, { x: 40, y: 0 }, 100).d).toBe('M 288 50 C 352 50, 352 100, 288 100');
  });
});
