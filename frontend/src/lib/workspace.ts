import type { WorkspaceTab } from '@/store/types';
import { RAIL_ORDER_KEY } from './constants';
import { readStorage } from './storage';

export function workspaceOfTab(tab: WorkspaceTab): string {
  if (tab.kind === 'services') return 'home';
  if (tab.kind === 'connections') return 'connections';
  return tab.sessionKey ?? '';
}

export function splitWorkspaceKey(key: string): [string, string] {
  const at = key.indexOf(':');
  return at < 0 ? [key, ''] : [key.slice(0, at), key.slice(at + 1)];
}

export function readRailOrder(): string[] {
  try {
    const raw = readStorage(RAIL_ORDER_KEY);
    if (!raw) return [];
    const parsed: unknown = JSON.parse(raw);
    if (!Array.isArray(parsed)) return [];
    return parsed.filter((k): k is string => typeof k === 'string');
  } catch {
    return [];
  }
}

export interface RailSource {
  sessions: Record<string, unknown>;
  connecting: Record<string, boolean>;
  instances: { id: string }[];
  connections: { id: string }[];
  railOrder: string[];
}

export function railWorkspaces(state: RailSource): string[] {
  const live = (key: string) => key in state.sessions || !!state.connecting[key];
  const containers: string[] = [];
  for (const key of [...Object.keys(state.sessions), ...Object.keys(state.connecting).filter((k) => state.connecting[k])]) {
    if (key.startsWith('docker:') && !containers.includes(key)) containers.push(key);
  }
  const base: string[] = [];
  for (const inst of state.instances) if (live(`instance:${inst.id}`)) base.push(`instance:${inst.id}`);
  for (const conn of state.connections) if (live(`conn:${conn.id}`)) base.push(`conn:${conn.id}`);
  base.push(...containers);
  if (state.railOrder.length === 0) return base;
  const pos = new Map<string, number>();
  state.railOrder.forEach((k, i) => {
    if (!pos.has(k)) pos.set(k, i);
  });
  return base
    .map((key, i) => ({ key, i, p: pos.get(key) ?? Number.POSITIVE_INFINITY }))
    .sort((a, b) => (a.p === b.p ? a.i - b.i : a.p - b.p))
    .map((e) => e.key);
}

export function railInitials(name: string): string {
  const words = name.trim().split(/[\s._-]+/).filter(Boolean);
  const out = words.length >= 2 ? words[0][0] + words[1][0] : (name.match(/[\p{L}\p{N}]/gu) ?? []).slice(0, 2).join('');
  return out.toUpperCase() || '?';
}
