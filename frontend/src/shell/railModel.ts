import type { AppState } from '@/store/types';
import { engineLabel, isFixedWorkspace } from '@/lib/constants';
import { formatVersion } from '@/lib/format';
import { railInitials, splitWorkspaceKey } from '@/lib/workspace';
import type { TileStatus } from './RailTile';

export interface RailEntry {
  key: string;
  kind: 'instance' | 'conn' | 'docker';
  id: string;
  engine: string;
  icon?: string;
  online: boolean;
  status: TileStatus;
  env: string;
  color?: string;
  initials?: string;
  name: string;
  tooltip: { title: string; detail: { text: string; tone?: 'rose' | 'amber' | 'sky' }[] };
}

type Source = Pick<AppState, 'instances' | 'connections' | 'dockerContainers' | 'dockerRuntime' | 'sessions' | 'connecting' | 'busyInstances'>;

function fileName(path: string): string {
  const parts = path.split(/[\\/]/).filter(Boolean);
  return parts[parts.length - 1] ?? path;
}

export function railEntry(s: Source, key: string): RailEntry | null {
  if (isFixedWorkspace(key)) return null;
  const [kind, id] = splitWorkspaceKey(key);
  const sess = s.sessions[key];
  const connecting = !!s.connecting[key];
  if (kind === 'instance') {
    const inst = s.instances.find((i) => i.id === id);
    if (!inst) return null;
    const running = inst.status === 'running';
    const busy = !!s.busyInstances[id] || connecting || inst.status === 'starting' || inst.status === 'stopping';
    const status: TileStatus = busy ? 'busy' : inst.status === 'error' ? 'error' : running ? 'ok' : 'none';
    let state = 'Stopped';
    if (inst.status === 'stopping') state = 'Stopping…';
    else if (connecting || inst.status === 'starting') state = running ? 'Connecting…' : 'Starting…';
    else if (inst.status === 'error') state = 'Failed to start';
    else if (running) state = sess ? 'Connected' : 'Running';
    return {
      key,
      kind: 'instance',
      id,
      engine: inst.engine,
      online: running,
      status,
      env: 'local',
      initials: railInitials(inst.name),
      name: inst.name,
      tooltip: {
        title: inst.name,
        detail: [
          { text: `${engineLabel(inst.engine)} ${formatVersion(inst.version)} · localhost:${inst.port}` },
          { text: state },
        ],
      },
    };
  }
  if (kind === 'conn') {
    const conn = s.connections.find((c) => c.id === id);
    if (!conn) return null;
    const file = conn.kind === 'sqlite' || conn.kind === 'duckdb';
    const target = file ? (conn.filePath ? fileName(conn.filePath) : 'in-memory') : `${conn.host}:${conn.port}`;
    const detail: RailEntry['tooltip']['detail'] = [{ text: `${engineLabel(conn.kind)} · ${target}` }];
    if (conn.env && conn.env !== 'local') {
      detail.push({ text: conn.env === 'production' ? 'Production' : 'Staging', tone: conn.env === 'production' ? 'rose' : 'amber' });
    }
    detail.push({ text: connecting ? 'Connecting…' : sess ? 'Connected' : 'Not connected' });
    return {
      key,
      kind: 'conn',
      id,
      engine: conn.kind,
      icon: conn.icon || undefined,
      online: !!sess,
      status: connecting ? 'busy' : sess ? 'ok' : 'none',
      env: conn.env || 'local',
      color: conn.color || undefined,
      initials: conn.icon ? undefined : railInitials(conn.name),
      name: conn.name,
      tooltip: { title: conn.groupName ? `${conn.groupName} / ${conn.name}` : conn.name, detail },
    };
  }
  if (kind === 'docker') {
    const c = s.dockerContainers.find((d) => d.id === id);
    const name = c?.displayName || sess?.info.name || id;
    const engine = c?.kind || sess?.info.kind || 'postgres';
    const detail: RailEntry['tooltip']['detail'] = [{ text: engineLabel(engine) + (c ? ` · 127.0.0.1:${c.port}` : '') }];
    detail.push({ text: c?.runtime || s.dockerRuntime || 'Docker', tone: 'sky' });
    detail.push({ text: connecting ? 'Connecting…' : sess ? 'Connected' : 'Disconnected' });
    return {
      key,
      kind: 'docker',
      id,
      engine,
      online: !!sess,
      status: connecting ? 'busy' : sess ? 'ok' : 'none',
      env: 'local',
      color: 'sky',
      initials: railInitials(name),
      name,
      tooltip: { title: name, detail },
    };
  }
  return null;
}

// The new rail order after dropping `dragged` before or after `target`: the displayed
// order, then the stored keys that are not displayed.
export function reorderRail(displayed: string[], stored: string[], dragged: string, target: string, after: boolean): string[] {
  const order = displayed.filter((k) => k !== dragged);
  const at = order.indexOf(target);
  if (at < 0) return displayed;
  order.splice(after ? at + 1 : at, 0, dragged);
  return [...order, ...stored.filter((k) => !order.includes(k))];
}

export function reorderIds(ids: string[], dragged: string, target: string, after: boolean): string[] {
  const order = ids.filter((k) => k !== dragged);
  const at = order.indexOf(target);
  if (at < 0) return ids;
  order.splice(after ? at + 1 : at, 0, dragged);
  return order;
}
