// One document as shell text: read-only in the shell tab, editable in the collection tab.
import { useEffect, useRef, useState } from 'react';
import { Check, Copy, FileText, PanelRightClose, Undo2 } from 'lucide-react';
import { CodeEditor, type CodeEditorHandle } from '@/editor/CodeEditor';
import { copyText } from '@/lib/clipboard';
import { useAppStore } from '@/store/appStore';
import { IconButton, PushButton } from '@/ui/buttons';
import { cx } from '@/ui/cx';

export type DocStatus = 'inserted' | 'edited' | 'deleted' | null;

export interface DocumentPanelProps {
  doc: string | null;
  title: string;
  status?: DocStatus;
  editable?: boolean;
  editing?: boolean;
  onEditingChange?: (editing: boolean) => void;
  onChange?: (text: string) => void;
  onReset?: () => void;
  onClose?: () => void;
  empty?: string;
}

const COPIED_MS = 1100;

const BADGES: Record<Exclude<DocStatus, null>, { label: string; tone: string }> = {
  inserted: { label: 'NEW', tone: 'bg-emerald-500/15 text-emerald-500 light:text-emerald-700' },
  edited: { label: 'EDITED', tone: 'bg-amber-500/15 text-amber-500 light:text-amber-700' },
  deleted: { label: 'DELETED', tone: 'bg-red-500/15 text-red-500 light:text-red-700' },
};

export function DocumentPanel(p: DocumentPanelProps) {
  const status = p.status ?? null;
  const toast = useAppStore((s) => s.toast);
  const [copied, setCopied] = useState(false);
  const handle = useRef<CodeEditorHandle | null>(null);
  // The editor reports every change of its text, also when a new document is put into it:
  // only what the user types is an edit.
  const shown = useRef(p.doc);
  shown.current = p.doc;
  const editableNow = !!p.editable && status !== 'deleted' && (status === 'inserted' || !!p.editing);

  useEffect(() => {
    if (!editableNow) return;
    const id = requestAnimationFrame(() => {
      const view = handle.current?.view;
      if (!view) return;
      view.focus();
      // A new document starts typing on its template's empty line.
      const blank = status === 'inserted' ? /\n([ \t]*)\n/.exec(view.state.doc.toString()) : null;
      if (blank) view.dispatch({ selection: { anchor: blank.index + 1 + blank[1].length } });
    });
    return () => cancelAnimationFrame(id);
  }, [editableNow, p.title, status]);

  useEffect(() => {
    if (!copied) return;
    const t = setTimeout(() => setCopied(false), COPIED_MS);
    return () => clearTimeout(t);
  }, [copied]);

  const copy = async () => {
    if (p.doc === null) return;
    try {
      await copyText(p.doc);
      setCopied(true);
      toast('success', 'Copied document');
    } catch {
      toast('error', 'Could not copy document');
    }
  };

  const badge = status ? BADGES[status] : null;
  return (
    <div className="flex h-full min-w-0 flex-col bg-panel" data-testid="document-panel">
      <div className="flex h-9 shrink-0 items-center gap-2 border-b border-line-soft px-2.5">
        <FileText className="size-3.5 shrink-0 text-fg-subtle" />
        <span className="min-w-0 flex-1 truncate font-mono text-xs text-fg" title={p.title || 'Document'}>
          {p.title || 'Document'}
        </span>
        {badge && <span className={cx('rounded px-1.5 py-px text-[10px] font-semibold tracking-wide', badge.tone)}>{badge.label}</span>}
        {p.doc !== null && (
          <IconButton size="sm" label={copied ? 'Copied Document' : 'Copy Document'} onClick={() => void copy()}>
            {copied ? <Check className="size-3.5 text-emerald-500" /> : <Copy className="size-3.5" />}
          </IconButton>
        )}
        {p.editable && p.doc !== null && status !== 'deleted' && (
          status === 'inserted' ? (
            <PushButton size="xs" onClick={p.onReset}>
              Remove
            </PushButton>
          ) : (
            <>
              {status === 'edited' && (
                <IconButton size="sm" label="Revert Document Edit" onClick={p.onReset}>
                  <Undo2 className="size-3.5" />
                </IconButton>
              )}
              <PushButton size="xs" onClick={() => p.onEditingChange?.(!p.editing)}>
                {p.editing ? 'Done' : 'Edit'}
              </PushButton>
            </>
          )
        )}
        {p.onClose && (
          <IconButton size="sm" label="Hide Document Panel" onClick={p.onClose}>
            <PanelRightClose className="size-3.5" />
          </IconButton>
        )}
      </div>
      {p.doc === null ? (
        <div className="flex flex-1 items-center justify-center p-4 text-center text-xs text-fg-faint">
          {p.empty ?? 'Select a document to inspect'}
        </div>
      ) : (
        <div className={cx('min-h-0 flex-1 overflow-auto', editableNow && 'bg-[var(--surface-well)]')}>
          <CodeEditor
            value={p.doc}
            dialect="mongodb"
            controlled
            readOnly={!editableNow}
            lineNumbers={false}
            handleRef={handle}
            onChange={(t) => {
              if (editableNow && t !== shown.current) p.onChange?.(t);
            }}
            className="h-full text-xs"
          />
        </div>
      )}
    </div>
  );
}
