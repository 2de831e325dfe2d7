import { PushButton } from '@/ui/buttons';

// The Discard link and the Commit button of a footer with staged edits.
export function PendingActions({ committing, onDiscard, onCommit }: { committing: boolean; onDiscard: () => void; onCommit: () => void }) {
  return (
    <>
      <button type="button" className="hover:underline" onClick={onDiscard}>
        Discard
      </button>
      <span className="text-fg-faint">|</span>
      <PushButton size="xs" variant="primary" kbd="⌘S" loading={committing} onClick={onCommit}>
        Commit
      </PushButton>
    </>
  );
}
