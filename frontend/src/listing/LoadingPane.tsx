import type { ReactNode } from 'react';
import { LoadingSpinner } from '@/ui/buttons';
import { cx } from '@/ui/cx';

// A pane's place while its content loads: a spinner in the middle.
export function LoadingPane({ fill = 'height', children }: { fill?: 'height' | 'flex'; children?: ReactNode }) {
  return (
    <div className={cx('flex items-center justify-center', fill === 'flex' ? 'flex-1' : 'h-full')}>
      <LoadingSpinner className="size-5" />
      {children}
    </div>
  );
}
