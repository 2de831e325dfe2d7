import { Component, type ErrorInfo, type ReactNode } from 'react';

interface State {
  error: Error | null;
}

export class UiErrorBoundary extends Component<{ children: ReactNode }, State> {
  state: State = { error: null };

  static getDerivedStateFromError(error: unknown): State {
    return { error: error instanceof Error ? error : new Error(String(error)) };
  }

  componentDidCatch(error: unknown, info: ErrorInfo): void {
    console.error('Brume UI error:', error, info.componentStack);
  }

  render() {
    const { error } = this.state;
    if (!error) return this.props.children;
    return (
      <div className="flex h-full flex-col items-center justify-center gap-3 bg-canvas p-8 text-center text-fg">
        <div className="text-base font-semibold">Something went wrong in the UI</div>
        <div className="selectable max-w-xl font-mono text-xs whitespace-pre-wrap text-fg-muted">{error.message}</div>
        <button
          type="button"
          className="mt-2 h-8 rounded-md bg-accent-strong px-3 text-sm font-medium text-white hover:brightness-110"
          onClick={() => window.location.reload()}
        >
          Reload Brume
        </button>
      </div>
    );
  }
}
