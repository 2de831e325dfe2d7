import { Play, Square } from 'lucide-react';
import { PushButton } from '@/ui/buttons';
import { cx } from '@/ui/cx';

// Run while idle, Cancel while the console's run is in flight.
export function RunButton(p: { running: boolean; onRun: () => void; onCancel: () => void; runTitle?: string; cancelTitle?: string; filled?: boolean }) {
  const icon = cx('size-3', p.filled && 'fill-current');
  return p.running ? (
    <PushButton variant="danger" icon={<Square className={icon} />} kbd="⌘." title={p.cancelTitle} onClick={p.onCancel}>
      Cancel
    </PushButton>
  ) : (
    <PushButton variant="primary" icon={<Play className={icon} />} kbd="⌘↩" title={p.runTitle} onClick={p.onRun}>
      Run
    </PushButton>
  );
}
