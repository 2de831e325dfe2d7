// Says that the page has lost its back end (Brume quit or was restarted) while the bridge
// keeps trying to reach it again, as a desktop program shows a window that stopped answering.
import { Unplug } from 'lucide-react';
import { useSyncExternalStore } from 'react';
import { isLinkLost, onLinkChange } from '@/bridge';
import { LoadingSpinner } from '@/ui/buttons';

export function ConnectionLostBanner() {
  const lost = useSyncExternalStore(onLinkChange, isLinkLost, isLinkLost);
  if (!lost) return null;
  return (
    <div role="alert" data-link-lost="" className="flex h-8 shrink-0 items-center justify-center gap-2 bg-rose-600 px-3 text-xs font-medium text-white">
      <Unplug className="size-3.5" />
      Lost the connection to Brume. Trying again…
      <LoadingSpinner className="size-3" />
    </div>
  );
}
