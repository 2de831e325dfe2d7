import { CodeEditor, type CodeEditorProps } from '@/editor/CodeEditor';
import type { ConsoleTab } from './useConsoleTab';

// The console's editor handle and kept text: refs, the same on every render of the tab.
type Props = Omit<CodeEditorProps, 'value' | 'handleRef' | 'className'> & Pick<ConsoleTab, 'editor' | 'text'> & { value: string };

// The console's script editor: its text is kept by the tab as typed.
export function ConsoleEditor({ editor, text, onChange, ...props }: Props) {
  return (
    <CodeEditor
      {...props}
      handleRef={editor}
      onChange={(doc) => {
        text.current = doc;
        onChange?.(doc);
      }}
      className="h-full [&_.cm-editor]:h-full"
    />
  );
}
