import type { ReactNode } from 'react';
import { PushButton } from '@/ui/buttons';
import { EmptyState } from '@/ui/EmptyState';
import { LoadingPane } from './LoadingPane';

interface Props {
  error: string | null;
  errorTitle: string;
  onRetry: () => void;
  loaded: boolean;
  children: ReactNode;
}

// A tab's list once it has loaded; before that the spinner, or the error with Retry.
export function ListStates({ error, errorTitle, onRetry, loaded, children }: Props) {
  if (error) {
    return (
      <EmptyState title={errorTitle} action={<PushButton onClick={onRetry}>Retry</PushButton>}>
        <span className="font-mono text-xs">{error}</span>
      </EmptyState>
    );
  }
  if (!loaded) return <LoadingPane fill="flex" />;
  return <>{children}</>;
}
