import { History } from 'lucide-react';
import { keyLabel } from '@/lib/keys';
import { useAppStore } from '@/store/appStore';
import { IconButton } from '@/ui/buttons';

// Shows or hides the history panel beside the console.
export function HistoryToggle({ label, iconClassName }: { label: string; iconClassName: string }) {
  const open = useAppStore((s) => s.historyOpen);
  return (
    <IconButton label={`${label} (${keyLabel('⌘Y')})`} active={open} onClick={() => useAppStore.getState().set({ historyOpen: !open })}>
      <History className={iconClassName} />
    </IconButton>
  );
}
