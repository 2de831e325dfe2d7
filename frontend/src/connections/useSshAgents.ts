import { useEffect, useState } from 'react';
import * as ConnectionService from '@/api/gen/ConnectionService';
import type { SSHAgentInfo } from '@/api/gen/types';

// The SSH agents found on this machine, offered as tunnel authentication; none when the
// search fails.
export function useSshAgents(): SSHAgentInfo[] {
  const [agents, setAgents] = useState<SSHAgentInfo[]>([]);
  useEffect(() => {
    let live = true;
    ConnectionService.DetectSSHAgents().then(
      (list) => live && setAgents(list ?? []),
      () => {},
    );
    return () => {
      live = false;
    };
  }, []);
  return agents;
}
