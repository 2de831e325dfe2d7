import { RefreshCw } from 'lucide-react';
import { splitWorkspaceKey } from '@/lib/workspace';
import { useAppStore } from '@/store/appStore';
import { PushButton } from '@/ui/buttons';

// Reconnects a session tab's connection without switching away from the tab.
export function ReconnectButton({ sessionKey }: { sessionKey: string }) {
  const connecting = useAppStore((s) => !!s.connecting[sessionKey]);
  const reconnect = () => {
    const store = useAppStore.getState();
    const [kind, id] = splitWorkspaceKey(sessionKey);
    if (kind === 'instance') void store.openInstance(id, false);
    else if (kind === 'docker') void store.connectDocker(id, false);
    else void store.connectSaved(id, false);
  };
  return (
    <PushButton variant="primary" loading={connecting} icon={<RefreshCw className="size-3.5" />} onClick={reconnect}>
      Reconnect
    </PushButton>
  );
}
