import { CodeEditor, type CodeEditorProps } from '@/editor/CodeEditor';
import type { ConsoleTab } from './useConsoleTab';

type Props = Omit<CodeEditorProps, 'value' | 'handleRef' | 'className'> & { console: ConsoleTab; value: string };

// The console's script editor: its text is kept by the tab as typed.
export function ConsoleEditor({ console: c, onChange, ...props }: Props) {
  return (
    <CodeEditor
      {...props}
      handleRef={c.editor}
      onChange={(doc) => {
        c.text.current = doc;
        onChange?.(doc);
      }}
      className="h-full [&_.cm-editor]:h-full"
    />
  );
}
