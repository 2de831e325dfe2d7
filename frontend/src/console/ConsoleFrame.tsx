import type { ReactNode } from 'react';
import { cx } from '@/ui/cx';
import { EditorSplitPane } from './EditorSplitPane';
import type { ConsoleTab } from './useConsoleTab';

interface Props {
  console: ConsoleTab;
  toolbar: ReactNode;
  toolbarClassName?: string;
  // Between the toolbar and the editor.
  above?: ReactNode;
  editor: ReactNode;
  results: ReactNode;
  resultsClassName?: string;
  // A double click on the divider puts the split back where it started.
  resettable?: boolean;
  // Dialogs and menus the screen opens.
  children?: ReactNode;
}

// A console screen: its toolbar, then the script editor above its output.
export function ConsoleFrame({ console: c, toolbar, toolbarClassName = 'gap-1.5 px-2', above, editor, results, resultsClassName, resettable, children }: Props) {
  return (
    <div className="flex h-full min-h-0 flex-col">
      <div className={cx('flex h-10 shrink-0 items-center border-b border-line-soft', toolbarClassName)}>{toolbar}</div>
      {above}
      <EditorSplitPane
        split={c.split.split}
        onDrag={c.split.onDrag}
        onReset={resettable ? () => c.split.setSplit(c.initialSplit) : undefined}
        hostRef={c.host}
        editor={editor}
        results={results}
        resultsClassName={resultsClassName}
      />
      {children}
    </div>
  );
}
