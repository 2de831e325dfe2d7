import { FileText } from 'lucide-react';
import { useEffect, useRef, useState } from 'react';
import { PushButton } from '@/ui/buttons';
import { TextInput } from '@/ui/inputs';
import { ModalFrame } from '@/ui/ModalFrame';
import { answerPageAsk, filterLabel, initialPath, type PathAsk } from './pageAsks';

// The file dialog of headless mode: the path typed, with the suggested folder and name.
export function PathDialog({ ask }: { ask: PathAsk }) {
  const [path, setPath] = useState(() => initialPath(ask));
  const field = useRef<HTMLInputElement>(null);

  useEffect(() => {
    const id = requestAnimationFrame(() => {
      const el = field.current;
      if (!el) return;
      el.focus();
      // Like a native save panel: the file name is selected, ready to be replaced.
      const slash = el.value.lastIndexOf('/') + 1;
      const dot = el.value.lastIndexOf('.');
      el.setSelectionRange(slash, dot > slash ? dot : el.value.length);
    });
    return () => cancelAnimationFrame(id);
  }, []);

  const save = ask.mode === 'save';
  const cancel = () => answerPageAsk(ask.id, null);
  const submit = () => {
    if (path.trim() !== '') answerPageAsk(ask.id, path);
  };

  return (
    <ModalFrame
      open
      width={560}
      onClose={cancel}
      title={
        <span className="inline-flex items-center gap-2">
          <FileText className="size-4 text-fg-subtle" />
          {ask.title || (save ? 'Save File' : 'Open File')}
        </span>
      }
      subtitle={save ? 'Type where the file goes.' : 'Type the path of the file to open.'}
      footer={
        <>
          <PushButton onClick={cancel}>Cancel</PushButton>
          <PushButton variant="primary" disabled={path.trim() === ''} onClick={submit}>
            {save ? 'Save' : 'Open'}
          </PushButton>
        </>
      }
    >
      <label className="block text-xs font-medium text-fg-muted" htmlFor="path-dialog-field">
        {save ? 'Save as' : 'File'}
      </label>
      <TextInput
        id="path-dialog-field"
        ref={field}
        mono
        className="mt-1 w-full"
        spellCheck={false}
        autoComplete="off"
        value={path}
        onChange={(e) => setPath(e.target.value)}
        onKeyDown={(e) => {
          if (e.key === 'Enter') {
            e.preventDefault();
            submit();
          }
        }}
      />
      <div className="mt-1.5 text-xs text-fg-subtle">
        {ask.filters.length > 0 && <div>Files: {filterLabel(ask.filters)}</div>}
        <div>Relative paths start in {ask.folder}; ~ is your home folder.</div>
      </div>
      {ask.notice && (
        <div role="alert" className="mt-2 rounded-md bg-rose-500/10 px-2.5 py-1.5 text-xs text-rose-300 light:text-rose-700">
          {ask.notice}
        </div>
      )}
    </ModalFrame>
  );
}
