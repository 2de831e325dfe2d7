import { beforeEach, describe, expect, it } from 'vitest';
import { reorderIds, reorderRail } from '@/shell/railModel';
import { RAIL_ORDER_KEY } from './constants';
import { railWorkspaces, readRailOrder, workspaceOfTab } from './workspace';

const base: { instances: { id: string }[]; connections: { id: string }[] } = {
  instances: [{ id: 'i1' }, { id: 'i2' }, { id: 'i3' }],
  connections: [{ id: 'c1' }, { id: 'c2' }],
};

describe('railWorkspaces', () => {
  it.each([
    {
      name: 'only live workspaces, instances before connections before containers',
      sessions: { 'conn:c2': {}, 'docker:d1': {}, 'instance:i3': {} },
      connecting: { 'conn:c1': true },
      railOrder: [],
      want: ['instance:i3', 'conn:c1', 'conn:c2', 'docker:d1'],
    },
    {
      name: 'containers of sessions, then of connects, each once',
      sessions: { 'docker:b': {} },
      connecting: { 'docker:a': true, 'docker:b': true },
      railOrder: [],
      want: ['docker:b', 'docker:a'],
    },
    {
      name: 'stable sort by the stored order, unknown keys last',
      sessions: { 'instance:i1': {}, 'conn:c1': {}, 'conn:c2': {}, 'docker:d': {} },
      connecting: {},
      railOrder: ['conn:c2', 'gone', 'instance:i1'],
      want: ['conn:c2', 'instance:i1', 'conn:c1', 'docker:d'],
    },
    {
      name: 'finished connects are not listed',
      sessions: {},
      connecting: { 'conn:c1': false },
      railOrder: [],
      want: [],
    },
  ])('$name', ({ sessions, connecting, railOrder, want }) => {
    expect(railWorkspaces({ ...base, sessions, connecting: connecting as Record<string, boolean>, railOrder })).toEqual(want);
  });
});

describe('readRailOrder', () => {
  beforeEach(() => localStorage.clear());
  it.each([
    [null, []],
    ['not json', []],
    ['{"a":1}', []],
    ['["conn:a", 3, null, "instance:b"]', ['conn:a', 'instance:b']],
  ])('%s', (raw, want) => {
    if (raw !== null) localStorage.setItem(RAIL_ORDER_KEY, raw);
    expect(readRailOrder()).toEqual(want);
  });
});

describe('rail reordering', () => {
  it('keeps stored keys that are not displayed after the new order', () => {
    expect(reorderRail(['a', 'b', 'c'], ['x', 'c', 'a', 'y'], 'a', 'c', true)).toEqual(['b', 'c', 'a', 'x', 'y']);
    expect(reorderRail(['a', 'b', 'c'], [], 'c', 'a', false)).toEqual(['c', 'a', 'b']);
  });
  it('moves one id in a list', () => {
    expect(reorderIds(['1', '2', '3', '4'], '1', '3', true)).toEqual(['2', '3', '1', '4']);
  });
});

describe('workspaceOfTab', () => {
  it.each([
    [{ id: 'services', kind: 'services' }, 'home'],
    [{ id: 'connections', kind: 'connections' }, 'connections'],
    [{ id: 'x', kind: 'query', sessionKey: 'conn:1' }, 'conn:1'],
  ])('%o', (tab, want) => expect(workspaceOfTab(tab)).toBe(want));
});
