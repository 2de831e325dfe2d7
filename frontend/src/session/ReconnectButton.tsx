import type { ReactNode } from 'react';
import { RefreshCw } from 'lucide-react';
import { splitWorkspaceKey } from '@/lib/workspace';
import { useAppStore } from '@/store/appStore';
import { PushButton } from '@/ui/buttons';
import { EmptyState } from '@/ui/EmptyState';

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

// What a session tab shows once its connection has closed.
export function DisconnectedState({ sessionKey, icon, children }: { sessionKey: string; icon?: ReactNode; children: ReactNode }) {
  return (
    <EmptyState icon={icon} title="Disconnected" action={<ReconnectButton sessionKey={sessionKey} />}>
      {children}
    </EmptyState>
  );
}

// A session tab's screen while its connection is open, the reconnect offer once it has closed.
export function WhileConnected(props: { sessionKey: string; icon?: ReactNode; closed: ReactNode; children: ReactNode }) {
  const open = useAppStore((s) => !!s.sessions[props.sessionKey]);
  if (!open) {
    return (
      <DisconnectedState icon={props.icon} sessionKey={props.sessionKey}>
        {props.closed}
      </DisconnectedState>
    );
  }
  return <>{props.children}</>;
}
