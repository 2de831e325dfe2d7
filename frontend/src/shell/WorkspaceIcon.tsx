import { connectionIconChoices, isImageIcon } from '@/connections/ConnectionIcon';
import { EngineLogo } from '@/ui/EngineLogo';
import { cx } from '@/ui/cx';

// A connection's own image or chosen symbol when it has one, else the engine logo.
export function WorkspaceIcon({ engine, icon, className }: { engine: string; icon?: string; className?: string }) {
  if (isImageIcon(icon)) {
    return <img src={icon} alt="" draggable={false} className={cx('size-5 rounded object-contain', className)} />;
  }
  const symbol = connectionIconChoices.find((c) => c.id === icon);
  if (symbol) return <symbol.Icon aria-hidden strokeWidth={1.85} className={cx('size-4', className)} />;
  return <EngineLogo engine={engine} className={className} />;
}
