import type { ReactNode } from 'react';

export function EmptyState({ icon, title, children, action }: { icon?: ReactNode; title: ReactNode; children?: ReactNode; action?: ReactNode }) {
  return (
    <div className="flex h-full flex-col items-center justify-center gap-3 p-8 text-center">
      {icon && (
        <div className="flex size-11 items-center justify-center rounded-xl bg-raised text-fg-muted ring-1 ring-line-soft ring-inset">{icon}</div>
      )}
      <div className="text-base font-semibold text-fg">{title}</div>
      {children && <div className="max-w-sm text-sm text-fg-subtle">{children}</div>}
      {action && <div className="mt-1 flex items-center gap-2">{action}</div>}
    </div>
  );
}
