import { receive, setTransport } from '@/bridge';
import { boundMethods } from '@/api/gen/methods';

// eslint-disable-next-line @typescript-eslint/no-explicit-any -- handlers name their own argument types
export type Handler = (...args: any[]) => unknown;

export interface FakeBackend {
  calls: { name: string; args: unknown[] }[];
  count(name: string): number;
  // Answers held back until released, to observe states in between.
  hold(name: string): void;
  release(name: string): void;
}

// A back end speaking the bridge's frames; handlers are named "Service.Method". A handler
// that throws answers with the error text; a missing one answers null.
export function fakeBackend(handlers: Record<string, Handler>): FakeBackend {
  const names = new Map(boundMethods.map((m) => [m.hash, `${m.service}.${m.method}`]));
  const calls: FakeBackend['calls'] = [];
  const held = new Set<string>();
  const waiting = new Map<string, (() => void)[]>();
  setTransport({
    send(text) {
      const f = JSON.parse(text);
      if (f.cancel !== undefined) return;
      const name = names.get(f.method) ?? String(f.method);
      calls.push({ name, args: f.args });
      const answer = () => {
        Promise.resolve()
          .then(() => (handlers[name] ? handlers[name](...f.args) : null))
          .then(
            (result) => receive({ id: f.id, result }),
            (err: unknown) => receive({ id: f.id, error: err instanceof Error ? err.message : String(err) }),
          );
      };
      if (held.has(name)) waiting.set(name, [...(waiting.get(name) ?? []), answer]);
      else answer();
    },
  });
  return {
    calls,
    count: (name) => calls.filter((c) => c.name === name).length,
    hold: (name) => held.add(name),
    release: (name) => {
      held.delete(name);
      for (const a of waiting.get(name) ?? []) a();
      waiting.delete(name);
    },
  };
}

export const flush = () => new Promise((r) => setTimeout(r, 0));
