import type { ReactNode } from 'react';
import { ReconnectButton } from '@/session/ReconnectButton';
import { EmptyState } from '@/ui/EmptyState';

// A tool tab whose session is closed: what it would show, and the way back.
export function NotConnected({ sessionKey, icon, children }: { sessionKey: string; icon: ReactNode; children: ReactNode }) {
  return (
    <EmptyState icon={icon} title="Not connected" action={<ReconnectButton sessionKey={sessionKey} />}>
      {children}
    </EmptyState>
  );
}
