import { readdirSync, readFileSync } from 'node:fs';
import { join } from 'node:path';
import { afterEach, describe, expect, it } from 'vitest';
import { receive, setTransport } from '@/bridge';
import * as gen from './gen';
import { boundMethods } from './gen/methods';

// Computed here independently of the generator.
function fnv1a(text: string): number {
  let h = 2166136261n;
  for (const byte of Buffer.from(text, 'utf8')) {
    h ^= BigInt(byte);
    h = (h * 16777619n) % 2n ** 32n;
  }
  return Number(h);
}

const methodsDir = join(__dirname, '..', '..', '..', 'api', 'methods');
const declared: { service: string; name: string; params: { name: string }[] }[] = readdirSync(methodsDir)
  .filter((f) => f.endsWith('.json'))
  .flatMap((f) => {
    const doc = JSON.parse(readFileSync(join(methodsDir, f), 'utf8'));
    return doc.methods.map((m: { name: string; params?: { name: string }[] }) => ({
      service: doc.service as string,
      name: m.name,
      params: m.params ?? [],
    }));
  });

afterEach(() => setTransport(null));

describe('generated stubs', () => {
  it('hashes a known name as FNV-1a 32-bit', () => {
    expect(fnv1a('')).toBe(0x811c9dc5);
    expect(fnv1a('a')).toBe(0xe40c292c);
  });

  it('cover exactly the declared methods', () => {
    expect(boundMethods.map((m) => `${m.service}.${m.method}`).sort()).toEqual(
      declared.map((m) => `${m.service}.${m.name}`).sort(),
    );
  });

  it.each(declared.map((m) => [`${m.service}.${m.name}`, m] as const))('%s sends its hash and arguments in order', async (_label, { service, name, params }) => {
    const sent: Record<string, unknown>[] = [];
    setTransport({ send: (text) => sent.push(JSON.parse(text)) });
    const svc = (gen as unknown as Record<string, Record<string, (...a: unknown[]) => Promise<unknown>>>)[service];
    expect(typeof svc?.[name]).toBe('function');
    const args = params.map((_p, i) => `arg${i}`);
    const promise = svc[name](...args);
    expect(sent).toHaveLength(1);
    expect(sent[0].method).toBe(fnv1a(`brume/internal/services.${service}.${name}`));
    expect(sent[0].args).toEqual(args);
    receive({ id: sent[0].id, result: 'ok' });
    await expect(promise).resolves.toBe('ok');
  });
});

describe('the generator', () => {
  it('finds type names that no file declares, ignoring keys, literals and built-ins', async () => {
    // @ts-expect-error: a plain script without types
    const { undeclared } = await import('../../scripts/gen-api.mjs');
    const declared = new Map([['Known', {}]]);
    expect(
      undeclared(
        [
          '{ a: QueryResult[]; Known: string; c?: Foo | null; kind: "Bar" | \'Baz\'; m: Record<string, Known> }',
          'Partial<Known> | Gone',
        ],
        declared,
      ),
    ).toEqual(['Foo', 'Gone', 'QueryResult']);
  });
});
