import { describe, expect, it } from 'vitest';
import type { ProcessInfo } from '@/api/gen/types';
import { durationTone, endPrompt, filterProcesses, isIdle, isServerProcess } from './processModel';

const proc = (over: Partial<ProcessInfo>): ProcessInfo => ({
  id: '1', user: '', host: '', database: '', command: '', state: '', durationMs: 0, ageMs: -1, query: '', application: '', waitEvent: '', isSelf: false, ...over,
});

describe('process list', () => {
  it.each([
    [proc({ command: 'Sleep', state: 'idle' }), true],
    [proc({ command: 'Sleep', state: '' }), true],
    [proc({ state: 'idle' }), true],
    [proc({ state: 'active' }), false],
    [proc({ command: 'Query', state: 'query' }), false],
  ])('idle %#', (p, idle) => expect(isIdle(p)).toBe(idle));

  it('filters by id, application and a word of the query, hiding idle ones', () => {
    const list = [
      proc({ id: '11', state: 'active', query: 'SELECT pg_sleep(30)' }),
      proc({ id: '12', state: 'active', application: 'psql' }),
      proc({ id: '13', state: 'idle', query: 'SELECT pg_sleep(1)' }),
    ];
    expect(filterProcesses(list, ' PG_SLEEP ', true).map((p) => p.id)).toEqual(['11']);
    expect(filterProcesses(list, 'pg_sleep', false).map((p) => p.id)).toEqual(['11', '13']);
    expect(filterProcesses(list, 'psql', true).map((p) => p.id)).toEqual(['12']);
    expect(filterProcesses(list, '12', true).map((p) => p.id)).toEqual(['12']);
  });

  // "Hide idle" on PostgreSQL leaves the client backends that are doing something.
  it('hides the server processes of PostgreSQL with the idle sessions', () => {
    const list = [
      proc({ id: '1', command: 'client backend', state: 'active' }),
      proc({ id: '2', command: 'walwriter', state: '' }),
      proc({ id: '3', command: 'autovacuum launcher', state: '' }),
      proc({ id: '4', command: 'client backend', state: 'idle' }),
      proc({ id: '5', command: '', state: 'active' }),
    ];
    expect(filterProcesses(list, '', true, 'postgres').map((p) => p.id)).toEqual(['1', '5']);
    expect(filterProcesses(list, '', false, 'postgres').map((p) => p.id)).toEqual(['1', '2', '3', '4', '5']);
    expect(isServerProcess(list[1], 'postgres')).toBe(true);
    expect(isServerProcess(proc({ command: 'Query' }), 'mysql')).toBe(false);
  });

  it.each([
    [proc({ state: 'active', durationMs: 6000 }), 'amber'],
    [proc({ state: 'active', durationMs: 45000 }), 'rose'],
    [proc({ state: 'idle', durationMs: 3600000 }), 'muted'],
  ])('duration tone %#', (p, tone) => expect(durationTone(p)).toBe(tone));

  it('words the confirmation', () => {
    expect(endPrompt(proc({ id: '42', user: 'bob' }), true)).toEqual({
      label: 'Terminate Connection',
      title: 'Terminate Connection #42?',
      message: 'Forcefully disconnects session #42 (bob) and aborts any in-flight transaction.',
    });
    expect(endPrompt(proc({ id: '7' }), false).message).toBe('Sends a cancel request to the running query on session #7.');
  });
});
