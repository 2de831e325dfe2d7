import { Eye, Lock, LockOpen } from 'lucide-react';
import type { Protection } from '@/lib/protection';
import { cx } from './cx';

export function ProtectionIcon({ level, className }: { level: Protection; className?: string }) {
  const Icon = level === 'locked' ? Lock : level === 'confirm' ? Eye : LockOpen;
  const tone = level === 'locked' ? 'text-rose-400 light:text-rose-600' : level === 'confirm' ? 'text-amber-400 light:text-amber-600' : 'text-fg-subtle';
  return <Icon aria-hidden className={cx('size-3.5 shrink-0', tone, className)} />;
}
