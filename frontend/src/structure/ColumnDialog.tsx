import { useState } from 'react';
import type { ColumnInfo } from '@/api/gen/types';
import type { SqlDialect } from '@/lib/sqlTextTools';
import { ReadOnlyCode } from '@/ui/ReadOnlyCode';
import { PushButton } from '@/ui/buttons';
import { FormField, TextInput, ToggleSwitch } from '@/ui/inputs';
import { ModalFrame } from '@/ui/ModalFrame';
import { addColumnSql, columnDraftValid, columnTypes, defaultColumnType, editColumnSql, type ColumnDraft } from './structureSql';

export function TypeSuggestions({ dialect }: { dialect: string }) {
  return (
    <datalist id="brume-col-types">
      {columnTypes(dialect).map((t) => (
        <option key={t} value={t} />
      ))}
    </datalist>
  );
}

export function ColumnDialog({
  dialect,
  literals,
  table,
  column,
  running,
  onApply,
  onClose,
}: {
  dialect: string;
  literals?: SqlDialect;
  table: string;
  column: ColumnInfo | null;
  running: boolean;
  onApply: (sql: string, message: string) => void;
  onClose: () => void;
}) {
  const [d, setD] = useState<ColumnDraft>(
    column
      ? { name: column.name, type: column.type, nullable: column.nullable, defaultValue: column.default ?? '' }
      : { name: '', type: defaultColumnType(dialect), nullable: true, defaultValue: '' },
  );
  const sqliteEdit = !!column && dialect === 'sqlite';
  const valid = columnDraftValid(dialect, column, d);
  const sql = valid ? (column ? editColumnSql(dialect, table, column, d, literals ?? dialect) : addColumnSql(dialect, table, d)) : '';
  const apply = () => {
    if (!sql || running) return;
    onApply(sql, column ? `Updated column ${d.name.trim()}` : `Added column ${d.name.trim()}`);
  };
  const enter = (e: React.KeyboardEvent) => e.key === 'Enter' && apply();
  return (
    <ModalFrame
      open
      width={500}
      onClose={() => !running && onClose()}
      title={column ? `Edit Column “${column.name}”` : `Add Column to ${table}`}
      subtitle={sqliteEdit ? 'SQLite supports renaming columns in place via ALTER TABLE.' : undefined}
      footer={
        <>
          <PushButton onClick={onClose} disabled={running}>
            Cancel
          </PushButton>
          <PushButton variant="primary" loading={running} disabled={!sql} onClick={apply}>
            {column ? 'Apply Changes' : 'Add Column'}
          </PushButton>
        </>
      }
    >
      <div className="flex flex-col gap-3">
        <div className="grid grid-cols-2 gap-3">
          <FormField label="Column name">
            <TextInput mono autoFocus value={d.name} placeholder="status" onChange={(e) => setD({ ...d, name: e.target.value })} onKeyDown={enter} />
          </FormField>
          <FormField label="Type">
            <TextInput
              mono
              list="brume-col-types"
              value={d.type}
              disabled={sqliteEdit}
              placeholder="varchar(255)"
              onChange={(e) => setD({ ...d, type: e.target.value })}
              onKeyDown={enter}
            />
            <TypeSuggestions dialect={dialect} />
          </FormField>
        </div>
        {!sqliteEdit && (
          <>
            <FormField label="Default expression" hint="optional SQL literal/expr">
              <TextInput mono value={d.defaultValue} placeholder="e.g. 'active', 0, NOW()" onChange={(e) => setD({ ...d, defaultValue: e.target.value })} onKeyDown={enter} />
            </FormField>
            <ToggleSwitch checked={d.nullable} onChange={(v) => setD({ ...d, nullable: v })} label="Nullable" />
          </>
        )}
        <div className="flex flex-col gap-1">
          <span className="text-xs font-medium text-fg-muted">SQL Preview</span>
          <ReadOnlyCode text={sql} dialect={dialect} height={90} />
        </div>
      </div>
    </ModalFrame>
  );
}
