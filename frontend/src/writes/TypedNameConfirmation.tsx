import { TextInput } from '@/ui/inputs';
import { confirmationMatches } from '@/connections/deleteConfirmation';

// Whether the typed text confirms the connection, as the back end compares it.
export function typedNameMatches(connName: string, typed: string): boolean {
  return confirmationMatches([{ name: connName, database: '' }], typed);
}

// Where nothing can authenticate, a locked connection's (or local service's) name is typed
// instead of a password.
export function TypedNameConfirmation({
  connName,
  value,
  onChange,
  onSubmit,
  subject = 'connection',
  autoFocus = false,
}: {
  connName: string;
  value: string;
  onChange: (value: string) => void;
  onSubmit: () => void;
  subject?: 'connection' | 'service';
  autoFocus?: boolean;
}) {
  return (
    <div className="flex flex-col gap-1.5 rounded-lg bg-[var(--surface-well)] p-3 ring-1 ring-line-soft ring-inset">
      <div className="text-xs text-fg-subtle">
        This {subject} is locked and no password prompt can be shown here. Type{' '}
        <code className="rounded bg-[var(--surface-chip)] px-1 font-mono text-fg">{connName}</code> to apply:
      </div>
      <TextInput
        mono
        autoFocus={autoFocus}
        aria-label={subject === 'service' ? 'Service name' : 'Connection name'}
        placeholder={connName}
        value={value}
        onChange={(e) => onChange(e.target.value)}
        onKeyDown={(e) => {
          if (e.key !== 'Enter') return;
          // Handled here so a surrounding form does not also act on Enter.
          e.preventDefault();
          e.stopPropagation();
          if (typedNameMatches(connName, value)) onSubmit();
        }}
      />
    </div>
  );
}
