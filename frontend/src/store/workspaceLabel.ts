import { useShallow } from 'zustand/react/shallow';
import type { Connection, Container, InstanceView } from '@/api/gen/types';
import { formatVersion } from '@/lib/format';
import { resolveProtection, type Protection } from '@/lib/protection';
import { splitWorkspaceKey } from '@/lib/workspace';
import { useAppStore } from './appStore';
import type { AppState } from './types';

export interface WorkspaceLabel {
  inst?: InstanceView;
  conn?: Connection;
  docker?: Container;
  dockerId?: string;
  name: string;
  engine: string;
  env: string;
  protection: Protection;
  detail: string;
  detailTitle: string;
}

export function shortServerVersion(v: string | undefined): string {
  if (!v) return '';
  const cut = v.replace(/^5\.5\.5-/, '').split('-')[0];
  return formatVersion(cut);
}

function lastPathPart(path: string): string {
  const parts = path.split(/[\\/]/).filter(Boolean);
  return parts[parts.length - 1] ?? path;
}

export function describeWorkspace(
  s: Pick<AppState, 'instances' | 'connections' | 'dockerContainers' | 'sessions'>,
  key: string,
): WorkspaceLabel | undefined {
  const [kind, id] = splitWorkspaceKey(key);
  const sess = s.sessions[key];
  const full = sess?.info.serverVersion ?? '';
  const version = shortServerVersion(full);
  const prefix = version ? `${version} · ` : '';
  if (kind === 'instance') {
    const inst = s.instances.find((i) => i.id === id);
    if (!inst) return undefined;
    return {
      inst,
      name: inst.name,
      engine: inst.engine,
      env: 'local',
      protection: resolveProtection(inst.protection, 'local'),
      detail: `${formatVersion(inst.version)} · localhost:${inst.port}`,
      detailTitle: full,
    };
  }
  if (kind === 'conn') {
    const conn = s.connections.find((c) => c.id === id);
    if (!conn) return undefined;
    const file = conn.kind === 'sqlite' || conn.kind === 'duckdb';
    const target = file ? (conn.filePath ? lastPathPart(conn.filePath) : 'in-memory') : conn.port ? `${conn.host}:${conn.port}` : conn.host;
    return {
      conn,
      name: conn.name,
      engine: conn.kind,
      env: conn.env || 'local',
      protection: resolveProtection(conn.protection, conn.env),
      detail: prefix + target,
      detailTitle: full,
    };
  }
  if (kind === 'docker') {
    const docker = s.dockerContainers.find((c) => c.id === id);
    return {
      docker,
      dockerId: id,
      name: docker?.displayName || sess?.info.name || id,
      engine: docker?.kind || sess?.info.kind || 'postgres',
      env: 'local',
      protection: resolveProtection('', 'local'),
      detail: prefix + (docker ? `127.0.0.1:${docker.port}` : 'Docker'),
      detailTitle: docker ? docker.image + (full ? ` · ${full}` : '') : full,
    };
  }
  return undefined;
}

const NONE = {} as Partial<WorkspaceLabel>;

export function useWorkspaceLabel(key: string): WorkspaceLabel | undefined {
  const label = useAppStore(useShallow((s) => describeWorkspace(s, key) ?? NONE));
  return 'name' in label ? (label as WorkspaceLabel) : undefined;
}
