export type Protection = 'open' | 'confirm' | 'locked';

// An unset level follows the environment tag.
export function resolveProtection(level: string | undefined, env: string | undefined): Protection {
  if (level === 'open' || level === 'confirm' || level === 'locked') return level;
  if (env === 'production') return 'locked';
  if (env === 'staging') return 'confirm';
  return 'open';
}
