export type Protection = 'open' | 'confirm' | 'locked';

// An unset level follows the environment tag.
export function resolveProtection(level: string | undefined, env: string | undefined): Protection {
  if (level === 'open' || level === 'confirm' || level === 'locked') return level;
  if (env === 'production') return 'locked';
  if (env === 'staging') return 'confirm';
  return 'open';
}

export const protectionLevels: Record<Protection, { label: string; summary: string }> = {
  open: { label: 'Open', summary: 'Changes apply immediately and are recorded in Changes.' },
  confirm: { label: 'Confirm', summary: 'Every change shows a preview of the rows it touches before it applies.' },
  locked: { label: 'Locked', summary: 'Every change shows a preview and needs your account password to apply.' },
};
