import { RefreshCw } from 'lucide-react';
import { keyLabel } from '@/lib/keys';
import { IconButton } from '@/ui/buttons';
import { cx } from '@/ui/cx';

// Loads the tab's list again; it spins while a load is in flight.
export function RefreshButton({ loading, onRefresh, className }: { loading: boolean; onRefresh: () => void; className?: string }) {
  return (
    <IconButton label={`Refresh (${keyLabel('⌘R')})`} size="sm" className={className} onClick={onRefresh}>
      <RefreshCw className={cx('size-3.5', loading && 'animate-spin')} />
    </IconButton>
  );
}
