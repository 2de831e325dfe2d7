import { Copy, KeyRound, Plus, X } from 'lucide-react';
import { useEffect, useRef, useState } from 'react';
import { copyText } from '@/lib/clipboard';
import { useAppStore } from '@/store/appStore';
import { IconButton, PushButton } from '@/ui/buttons';
import { cx } from '@/ui/cx';
import { FormField, TextInput, ToggleSwitch } from '@/ui/inputs';
import { ModalFrame } from '@/ui/ModalFrame';
import { ReadOnlyCode } from '@/ui/ReadOnlyCode';
import { TypeSuggestions } from './ColumnDialog';
import {
  allowsAutoIncrement,
  blankColumn,
  createdTableSchema,
  createTableSql,
  initialColumns,
  newTableName,
  setAutoIncrement,
  setKey,
  setType,
  showsAutoIncrement,
  type NewColumn,
} from './structureSql';
import { useSchemaStatement } from './useSchemaStatement';

export function NewTableDialog({ sessionKey, database, dialect, onClose }: { sessionKey: string; database: string; dialect: string; onClose: () => void }) {
  const [name, setName] = useState('');
  const [rows, setRows] = useState<NewColumn[]>(() => initialColumns(dialect));
  const [copied, setCopied] = useState(false);
  const { run, running, modal } = useSchemaStatement(sessionKey, database);
  const sql = createTableSql(dialect, name, rows);
  const ai = showsAutoIncrement(dialect);
  const store = useAppStore.getState;

  const patch = (id: number, f: (c: NewColumn) => NewColumn) => setRows((rs) => rs.map((r) => (r.id === id ? f(r) : r)));

  const create = async () => {
    if (!sql || running) return;
    const typed = newTableName(dialect, name);
    const ok = await run(sql, { success: `Created table ${typed.schema ? `${typed.schema}.${typed.table}` : typed.table}`, failTitle: 'Could not create table' });
    if (!ok) return;
    await store().loadTables(sessionKey);
    store().openTable(sessionKey, createdTableSchema(dialect, typed, database), typed.table, 'data');
    onClose();
  };
  const createRef = useRef(create);
  createRef.current = create;
  useEffect(() => {
    const onKey = (e: KeyboardEvent) => {
      if (e.key === 'Enter' && (e.metaKey || e.ctrlKey)) {
        e.preventDefault();
        void createRef.current();
      }
    };
    window.addEventListener('keydown', onKey);
    return () => window.removeEventListener('keydown', onKey);
  }, []);

  const copySql = async () => {
    if (await copyText(sql)) {
      store().toast('success', 'Copied SQL');
      setCopied(true);
      setTimeout(() => setCopied(false), 1100);
    } else store().toast('error', 'Could not copy SQL');
  };

  const cell = 'px-1 py-1';
  return (
    <ModalFrame
      open
      width={700}
      onClose={() => !running && onClose()}
      title="New Table"
      subtitle={`Create a table in ${database}.`}
      footer={
        <>
          <PushButton onClick={onClose} disabled={running}>
            Cancel
          </PushButton>
          <PushButton variant="primary" kbd="⌘↩" loading={running} disabled={!sql} onClick={() => void create()}>
            Create Table
          </PushButton>
        </>
      }
    >
      <div className="flex flex-col gap-3">
        <FormField label="Table name">
          <TextInput
            mono
            autoFocus
            value={name}
            placeholder={dialect === 'postgres' ? 'e.g. invoices or app.invoices' : 'e.g. invoices'}
            onChange={(e) => setName(e.target.value)}
            onKeyDown={(e) => e.key === 'Enter' && !e.metaKey && !e.ctrlKey && void create()}
          />
        </FormField>
        <div className="flex flex-col gap-1">
          <span className="text-xs font-medium text-fg-muted">Columns</span>
          <table className="w-full text-sm">
            <thead>
              <tr className="text-left text-2xs font-semibold tracking-wide text-fg-subtle uppercase">
                <th className={cell}>Name</th>
                <th className={cell}>Type</th>
                <th className={cell}>PK</th>
                {ai && <th className={cell}>AI</th>}
                <th className={cell}>Null</th>
                <th className={cell}>Default</th>
                <th />
              </tr>
            </thead>
            <tbody>
              {rows.map((r) => {
                const aiOk = allowsAutoIncrement(dialect, r.type);
                return (
                  <tr key={r.id} data-new-column={r.id}>
                    <td className={cell}>
                      <TextInput mono aria-label="Column name" value={r.name} placeholder="column_name" onChange={(e) => patch(r.id, (c) => ({ ...c, name: e.target.value }))} />
                    </td>
                    <td className={cell}>
                      <TextInput mono aria-label="Column type" list="brume-col-types" value={r.type} placeholder="type" onChange={(e) => patch(r.id, (c) => setType(dialect, c, e.target.value))} />
                    </td>
                    <td className={cell}>
                      <button
                        type="button"
                        title="Primary Key"
                        aria-pressed={r.primaryKey}
                        onClick={() => patch(r.id, (c) => setKey(dialect, c, !c.primaryKey))}
                        className={cx(
                          'inline-flex h-6 items-center gap-0.5 rounded px-1.5 text-2xs font-semibold ring-1 ring-inset',
                          r.primaryKey ? 'bg-amber-500/15 text-amber-400 ring-amber-400/30' : 'text-fg-faint ring-line',
                        )}
                      >
                        <KeyRound className="size-3" /> PK
                      </button>
                    </td>
                    {ai && (
                      <td className={cell}>
                        <input
                          type="checkbox"
                          aria-label={`Auto-increment for ${r.name || 'column'}`}
                          title={aiOk ? 'Auto-increment' : dialect === 'sqlite' ? 'Requires INTEGER type' : 'Requires integer type'}
                          disabled={!aiOk}
                          checked={aiOk && r.autoIncrement}
                          onChange={(e) => patch(r.id, (c) => setAutoIncrement(dialect, c, e.target.checked))}
                          className="size-3.5 accent-[var(--color-accent-strong)]"
                        />
                      </td>
                    )}
                    <td className={cell}>
                      <ToggleSwitch checked={r.nullable} onChange={(v) => patch(r.id, (c) => ({ ...c, nullable: v }))} />
                    </td>
                    <td className={cell}>
                      <TextInput mono aria-label="Default" value={r.defaultVal} placeholder="default" onChange={(e) => patch(r.id, (c) => ({ ...c, defaultVal: e.target.value }))} />
                    </td>
                    <td className={cell}>
                      <IconButton size="sm" label="Remove column" disabled={rows.length === 1} onClick={() => setRows((rs) => rs.filter((x) => x.id !== r.id))}>
                        <X className="size-3.5" />
                      </IconButton>
                    </td>
                  </tr>
                );
              })}
            </tbody>
          </table>
          <TypeSuggestions dialect={dialect} />
          <div>
            <PushButton size="xs" variant="ghost" icon={<Plus className="size-3" />} onClick={() => setRows((rs) => [...rs, blankColumn(dialect)])}>
              Add Column
            </PushButton>
          </div>
        </div>
        <div className="flex flex-col gap-1">
          <div className="flex items-center">
            <span className="flex-1 text-xs font-medium text-fg-muted">SQL Preview</span>
            <PushButton size="xs" variant="ghost" icon={<Copy className="size-3" />} disabled={!sql} onClick={() => void copySql()}>
              {copied ? 'Copied' : 'Copy SQL'}
            </PushButton>
          </div>
          <ReadOnlyCode text={sql} dialect={dialect} height={150} />
        </div>
      </div>
      {modal}
    </ModalFrame>
  );
}
