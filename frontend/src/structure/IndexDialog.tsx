import { useState } from 'react';
import type { ColumnInfo } from '@/api/gen/types';
import { PushButton } from '@/ui/buttons';
import { cx } from '@/ui/cx';
import { FormField, TextInput, ToggleSwitch } from '@/ui/inputs';
import { ModalFrame } from '@/ui/ModalFrame';
import { ReadOnlyCode } from '@/ui/ReadOnlyCode';
import { createIndexSql, indexPlaceholder } from './structureSql';

export function IndexDialog({
  dialect,
  table,
  tableName,
  columns,
  running,
  onApply,
  onClose,
}: {
  dialect: string;
  table: string;
  tableName: string;
  columns: ColumnInfo[];
  running: boolean;
  onApply: (sql: string, message: string) => void;
  onClose: () => void;
}) {
  const [name, setName] = useState('');
  const [unique, setUnique] = useState(false);
  const [chosen, setChosen] = useState<string[]>(columns.length ? [columns[0].name] : []);
  const ordered = columns.map((c) => c.name).filter((n) => chosen.includes(n));
  const placeholder = indexPlaceholder(tableName, ordered);
  const sql = createIndexSql(dialect, table, tableName, name, unique, ordered);
  const apply = () => sql && !running && onApply(sql, `Created index ${name.trim() || placeholder}`);
  return (
    <ModalFrame
      open
      width={480}
      onClose={() => !running && onClose()}
      title={`Add Index on ${table}`}
      footer={
        <>
          <PushButton onClick={onClose} disabled={running}>
            Cancel
          </PushButton>
          <PushButton variant="primary" loading={running} disabled={!sql} onClick={apply}>
            Create Index
          </PushButton>
        </>
      }
    >
      <div className="flex flex-col gap-3">
        <FormField label="Index name" hint="optional">
          <TextInput mono autoFocus value={name} placeholder={placeholder} onChange={(e) => setName(e.target.value)} onKeyDown={(e) => e.key === 'Enter' && apply()} />
        </FormField>
        <ToggleSwitch checked={unique} onChange={setUnique} label="Unique" />
        <div className="flex flex-col gap-1">
          <span className="text-xs font-medium text-fg-muted">Columns</span>
          <div className="flex flex-wrap gap-1.5">
            {columns.map((c) => {
              const on = chosen.includes(c.name);
              return (
                <button
                  key={c.name}
                  type="button"
                  aria-pressed={on}
                  onClick={() => setChosen((x) => (on ? x.filter((n) => n !== c.name) : [...x, c.name]))}
                  className={cx(
                    'h-6 rounded-full px-2.5 font-mono text-xs ring-1 ring-inset',
                    on ? 'bg-accent-strong text-white ring-transparent' : 'text-fg-muted ring-line hover:text-fg',
                  )}
                >
                  {c.name}
                </button>
              );
            })}
          </div>
        </div>
        <div className="flex flex-col gap-1">
          <span className="text-xs font-medium text-fg-muted">SQL Preview</span>
          <ReadOnlyCode text={sql} dialect={dialect} height={60} />
        </div>
      </div>
    </ModalFrame>
  );
}
