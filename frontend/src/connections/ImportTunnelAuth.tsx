import { KeyRound } from 'lucide-react';
import type { SSHAgentInfo } from '@/api/gen/types';
import { Dropdown } from '@/ui/inputs';

// One SSH authentication for every imported tunnel, or each connection's own ("").
export function ImportTunnelAuth({ value, onChange, agents }: { value: string; onChange: (choice: string) => void; agents: SSHAgentInfo[] }) {
  return (
    <div className="flex items-center gap-2 text-xs text-fg-muted">
      <KeyRound className="size-3.5 text-fg-subtle" />
      <span className="whitespace-nowrap">SSH tunnel auth</span>
      <Dropdown className="flex-1" value={value} onChange={(e) => onChange(e.target.value)} aria-label="SSH tunnel auth">
        <option value="">Keep detected per connection</option>
        <option value="agent:auto">SSH Agent (Auto-detect)</option>
        {agents.map((a) => (
          <option key={a.socket} value={`agent:${a.socket}`}>
            {a.label}
          </option>
        ))}
        <option value="config">SSH Config (~/.ssh/config)</option>
      </Dropdown>
    </div>
  );
}
