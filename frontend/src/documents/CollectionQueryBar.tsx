// The filter, sort and projection of the collection tab, in shell notation.
import type { MutableRefObject } from 'react';
import { X } from 'lucide-react';
import { CodeEditor, type CodeEditorHandle } from '@/editor/CodeEditor';
import { IconButton, PushButton } from '@/ui/buttons';
import { cx } from '@/ui/cx';
import { anyText, type QueryTexts } from './collectionModel';

function QueryField(props: {
  label: string;
  value: string;
  placeholder: string;
  applied: boolean;
  wide?: boolean;
  handleRef?: MutableRefObject<CodeEditorHandle | null>;
  onChange: (text: string) => void;
  onRun: () => void;
}) {
  return (
    <label className={cx('flex min-w-0 items-center gap-2', props.wide ? 'flex-[2]' : 'flex-1')}>
      <span className="shrink-0 text-xs font-medium text-fg-subtle">{props.label}</span>
      <div
        aria-label={props.label}
        className={cx(
          'h-7 min-w-0 flex-1 overflow-hidden rounded-md bg-[var(--surface-input)] px-1 ring-1 ring-inset',
          props.applied ? 'ring-accent/70' : 'ring-[var(--border-input)]',
        )}
      >
        <CodeEditor
          value={props.value}
          dialect="mongodb"
          singleLine
          controlled
          lineNumbers={false}
          placeholder={props.placeholder}
          handleRef={props.handleRef}
          onChange={props.onChange}
          onRun={() => props.onRun()}
          className="h-full text-xs"
        />
      </div>
    </label>
  );
}

const FIELDS: [keyof QueryTexts, string, string][] = [
  ['filter', 'Filter', "{ plan: 'pro' }"],
  ['sort', 'Sort', '{ _id: -1 }'],
  ['projection', 'Project', '{ name: 1 }'],
];

export interface CollectionQueryBarProps {
  draft: QueryTexts;
  applied: QueryTexts;
  error: string | null;
  filterRef: MutableRefObject<CodeEditorHandle | null>;
  onDraft: (field: keyof QueryTexts, text: string) => void;
  onApply: () => void;
  onClear: () => void;
}

export function CollectionQueryBar({ draft, applied, error, filterRef, onDraft, onApply, onClear }: CollectionQueryBarProps) {
  return (
    <div className="shrink-0 border-b border-line-soft px-3 py-2">
      <div className="flex items-center gap-3">
        {FIELDS.map(([field, label, placeholder]) => (
          <QueryField
            key={field}
            label={label}
            wide={field === 'filter'}
            value={draft[field]}
            placeholder={placeholder}
            applied={applied[field] !== ''}
            handleRef={field === 'filter' ? filterRef : undefined}
            onChange={(t) => onDraft(field, t)}
            onRun={onApply}
          />
        ))}
        {(anyText(draft) || anyText(applied)) && (
          <IconButton size="sm" label="Clear Filter" onClick={onClear}>
            <X className="size-3.5" />
          </IconButton>
        )}
        <PushButton size="xs" variant="primary" kbd="⌘↩" onClick={onApply}>
          Find
        </PushButton>
      </div>
      {error && (
        <div
          role="alert"
          className="mt-2 rounded-md bg-rose-500/10 px-2.5 py-1.5 font-mono text-xs whitespace-pre-wrap text-rose-400 select-text ring-1 ring-rose-500/25 ring-inset light:text-rose-700"
        >
          {error}
        </div>
      )}
    </div>
  );
}
