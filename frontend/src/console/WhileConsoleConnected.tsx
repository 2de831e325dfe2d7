import type { ComponentType, ReactNode } from 'react';
import { WhileConnected } from '@/session/ReconnectButton';
import type { WorkspaceTab } from '@/store/types';

export interface ConsoleProps {
  tab: WorkspaceTab;
  active: boolean;
}

// A console screen while its tab's session is open; once it has closed, the reconnect offer.
export function WhileConsoleConnected({ screen: Screen, closed, icon, ...props }: ConsoleProps & { screen: ComponentType<ConsoleProps>; closed: string; icon?: ReactNode }) {
  return (
    <WhileConnected sessionKey={props.tab.sessionKey ?? ''} icon={icon} closed={closed}>
      <Screen {...props} />
    </WhileConnected>
  );
}
