import { EngineLogo } from '@/ui/EngineLogo';
import { cx } from '@/ui/cx';

// A connection's own image icon when it has one, else the engine logo.
export function WorkspaceIcon({ engine, icon, className }: { engine: string; icon?: string; className?: string }) {
  if (icon && icon.startsWith('data:image/')) {
    return <img src={icon} alt="" draggable={false} className={cx('size-5 rounded object-contain', className)} />;
  }
  return <EngineLogo engine={engine} className={className} />;
}
