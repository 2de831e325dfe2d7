// @vitest-environment node
import { join } from 'node:path';
import { describe, expect, it } from 'vitest';
import { findCycles, importGraph, importsOf, type ImportGraph } from './importCycles';

const graph = (edges: Record<string, string[]>): ImportGraph => new Map(Object.entries(edges));

describe('import cycle check', () => {
  it.each([
    ['no cycle', { a: ['b', 'c'], b: ['c'], c: [] }, []],
    ['two files', { a: ['b'], b: ['a'] }, [['a', 'b', 'a']]],
    ['a file importing itself', { a: ['a'] }, [['a', 'a']]],
    ['the shortest loop of a group', { a: ['b'], b: ['c', 'a'], c: ['a'] }, [['a', 'b', 'a']]],
    ['one loop per group', { a: ['b'], b: ['a', 'c'], c: ['d'], d: ['c'] }, [['a', 'b', 'a'], ['c', 'd', 'c']]],
  ])('%s', (_name, edges, cycles) => {
    expect(findCycles(graph(edges))).toEqual(cycles);
  });

  it('reads value, type-only, re-export and dynamic imports', () => {
    const text = [
      "import { a } from './a';",
      "import type { B } from '@/b/B';",
      "export { c } from '../c';",
      "export * from './d';",
      "const e = () => import('./e');",
      "import './f.css';",
    ].join('\n');
    expect(importsOf(text)).toEqual(['./a', '@/b/B', '../c', './d', './e', './f.css']);
  });

  it('finds no cycle in the interface', () => {
    const cycles = findCycles(importGraph(join(__dirname, '..')));
    expect(cycles.map((c) => c.join(' -> '))).toEqual([]);
  });
});
