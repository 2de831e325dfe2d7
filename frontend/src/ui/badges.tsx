import { engineLabel } from '@/lib/constants';
import { cx } from './cx';

export interface EngineTile {
  fg: string;
  tile: string;
}

export const engineTiles: Record<string, EngineTile> = {
  postgres: { fg: 'text-sky-400 light:text-sky-600', tile: 'bg-sky-500/15 ring-1 ring-inset ring-sky-400/25' },
  mysql: { fg: 'text-orange-400 light:text-orange-600', tile: 'bg-orange-500/15 ring-1 ring-inset ring-orange-400/25' },
  mariadb: { fg: 'text-teal-400 light:text-teal-600', tile: 'bg-teal-500/15 ring-1 ring-inset ring-teal-400/25' },
  sqlite: { fg: 'text-violet-400 light:text-violet-600', tile: 'bg-violet-500/15 ring-1 ring-inset ring-violet-400/25' },
  duckdb: { fg: 'text-amber-400 light:text-amber-600', tile: 'bg-amber-500/15 ring-1 ring-inset ring-amber-400/25' },
  mongodb: { fg: 'text-emerald-400 light:text-emerald-600', tile: 'bg-emerald-500/15 ring-1 ring-inset ring-emerald-400/25' },
  redis: { fg: 'text-rose-400 light:text-rose-600', tile: 'bg-rose-500/15 ring-1 ring-inset ring-rose-400/25' },
};

export function engineTile(kind: string): EngineTile {
  return engineTiles[kind] ?? engineTiles.postgres;
}

export interface EnvTag {
  label: string;
  badge: string;
  dot: string;
}

export const envTags: Record<string, EnvTag> = {
  local: { label: 'Local', badge: 'bg-emerald-500/12 text-emerald-400 light:text-emerald-700', dot: 'bg-local' },
  staging: { label: 'Staging', badge: 'bg-amber-500/12 text-amber-400 light:text-amber-700', dot: 'bg-staging' },
  production: { label: 'Production', badge: 'bg-rose-500/14 text-rose-400 light:text-rose-700', dot: 'bg-production' },
};

export function envTag(env: string | undefined): EnvTag {
  return envTags[env ?? ''] ?? envTags.local;
}

export function EnvBadge({ env, className }: { env?: string; className?: string }) {
  const tag = envTag(env);
  return (
    <span
      className={cx(
        'inline-flex h-[18px] items-center gap-1 rounded px-1.5 text-2xs font-semibold tracking-wide uppercase',
        tag.badge,
        className,
      )}
    >
      <span className={cx('size-1.5 rounded-full', tag.dot)} />
      {tag.label}
    </span>
  );
}

export function StatusDot({ status, className }: { status?: string; className?: string }) {
  const look =
    status === 'running'
      ? 'bg-emerald-400 shadow-[0_0_0_3px_rgb(52_211_153/0.18)]'
      : status === 'starting' || status === 'stopping'
        ? 'bg-amber-400 animate-pulse'
        : status === 'error'
          ? 'bg-rose-500 shadow-[0_0_0_3px_rgb(244_63_94/0.2)]'
          : 'bg-fg-faint/50';
  return <span aria-label={status ?? 'stopped'} className={cx('inline-block size-2 shrink-0 rounded-full', look, className)} />;
}

const badgeLabel: Record<string, string> = {
  postgres: 'PostgreSQL',
  mysql: 'MySQL',
  mariadb: 'MariaDB',
  mongodb: 'MongoDB',
  redis: 'Redis',
  duckdb: 'DuckDB',
};

export function EngineBadge({ engine, version, className }: { engine: string; version?: string; className?: string }) {
  const kind = engine in badgeLabel ? engine : 'sqlite';
  return (
    <span className={cx('inline-flex items-baseline gap-1.5 text-xs', className)}>
      <span className={cx('font-semibold', engineTile(kind).fg)}>{badgeLabel[kind] ?? 'SQLite'}</span>
      {version && <span className="font-mono text-fg-subtle tabular-nums">{version}</span>}
    </span>
  );
}

export const NULL_CHIP_CLASS = 'inline-flex h-4 items-center rounded bg-[var(--surface-chip)] px-1 font-mono text-2xs text-fg-faint';

export function NullChip() {
  return <span className={NULL_CHIP_CLASS}>NULL</span>;
}

export { engineLabel };
