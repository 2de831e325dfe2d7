import { boundMethods } from '@/api/gen/methods';
import type { CancellablePromise } from '@/bridge';
import { call } from '@/bridge';

// The SSH agent methods of ConnectionService arrive with the SSH back end. Until they are
// bound in this build the calls fail with the reason, which the form shows or treats as
// "no agents".
export interface SSHAgentInfo {
  id: string;
  label: string;
  socket: string;
}

function fnv(text: string): number {
  let hash = 0x811c9dc5;
  for (const byte of new TextEncoder().encode(text)) {
    hash ^= byte;
    hash = Math.imul(hash, 0x01000193) >>> 0;
  }
  return hash;
}

function connectionMethod<T>(method: string, args: unknown[]): CancellablePromise<T> {
  const hash = fnv(`brume/internal/services.ConnectionService.${method}`);
  if (!boundMethods.some((m) => m.hash === hash)) {
    const p = Promise.reject(new Error(`${method} is not available in this build`)) as CancellablePromise<T>;
    p.cancel = () => {};
    return p;
  }
  return call<T>(hash, args);
}

export const DetectSSHAgents = () => connectionMethod<SSHAgentInfo[] | null>('DetectSSHAgents', []);
export const PickSSHAgentSocket = () => connectionMethod<string>('PickSSHAgentSocket', []);
