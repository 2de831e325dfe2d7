import { Copy, Plus, RefreshCw, Zap } from 'lucide-react';
import { keyLabel } from '@/lib/keys';
import { useCallback, useEffect, useMemo, useState } from 'react';
import * as ClientService from '@/api/gen/ClientService';
import type { ColumnInfo, IndexInfo, TableStructure } from '@/api/gen/types';
import { CodeEditor } from '@/editor/CodeEditor';
import { copyText } from '@/lib/clipboard';
import { loadInto } from '@/lib/loadInto';
import { sessionDialect } from '@/lib/sqlTextTools';
import { useAppStore } from '@/store/appStore';
import type { WorkspaceTab } from '@/store/types';
import { LoadingSpinner, PushButton } from '@/ui/buttons';
import { cx } from '@/ui/cx';
import { ColumnDialog } from './ColumnDialog';
import { IndexDialog } from './IndexDialog';
import { ColumnsSection, ForeignKeysSection, IndexesSection, InfoSection, TriggersSection } from './StructureSections';
import { autoIncrementSql, dropColumnSql, dropIndexSql, isView, tableCommentSql, tableRef } from './structureSql';
import { useSchemaStatement } from './useSchemaStatement';

export type StructureSection = 'columns' | 'indexes' | 'foreignKeys' | 'triggers' | 'info' | 'ddl';
const SECTIONS: StructureSection[] = ['columns', 'indexes', 'foreignKeys', 'triggers', 'info', 'ddl'];

export interface TableStructureViewProps {
  sessionKey: string;
  database: string;
  schema: string;
  table: string;
  dialect: string;
  refreshSignal?: number;
  requestedSection?: { section: string; nonce: number } | null;
}

export function TableStructureView(p: TableStructureViewProps) {
  const { sessionKey, database, schema, table, dialect } = p;
  const [structure, setStructure] = useState<TableStructure | null>(null);
  const [error, setError] = useState<string | null>(null);
  const [loading, setLoading] = useState(false);
  const [counter, setCounter] = useState(0);
  const [section, setSection] = useState<StructureSection>(() => asSection(p.requestedSection?.section));
  const [columnDialog, setColumnDialog] = useState<{ column: ColumnInfo | null } | null>(null);
  const [indexDialog, setIndexDialog] = useState(false);
  const { run, running, modal } = useSchemaStatement(sessionKey, database);
  const store = useAppStore.getState;
  const escapes = useAppStore((s) => s.sessions[sessionKey]?.info.backslashEscapes);
  const literals = useMemo(() => sessionDialect(dialect, escapes), [dialect, escapes]);

  useEffect(() => {
    if (p.requestedSection) setSection(asSection(p.requestedSection.section));
  }, [p.requestedSection]);

  useEffect(() => {
    const call = ClientService.GetTableStructure(sessionKey, database, schema, table);
    return loadInto(call, setLoading, setError, setStructure, { keepErrorWhileLoading: true });
  }, [sessionKey, database, schema, table, counter, p.refreshSignal]);

  const reload = useCallback(() => setCounter((c) => c + 1), []);
  const target = tableRef(dialect, schema, table);
  const apply = useCallback(
    async (sql: string, success: string) => {
      const ok = await run(sql, { success });
      if (ok) reload();
      return ok;
    },
    [run, reload],
  );

  if (error && !structure) {
    return (
      <div className="p-4">
        <div className="rounded-md bg-rose-500/10 px-3 py-2 text-sm text-rose-300 ring-1 ring-rose-500/30 ring-inset light:text-rose-700">{error}</div>
      </div>
    );
  }
  if (!structure) {
    return (
      <div className="flex h-full items-center justify-center">
        <LoadingSpinner className="size-5" />
      </div>
    );
  }

  const view = isView(structure.type);
  const env = store().sessions[sessionKey]?.info.env;
  const counts: Record<StructureSection, string> = {
    columns: `Columns ${structure.columns.length}`,
    indexes: `Indexes ${structure.indexes.length}`,
    foreignKeys: `Foreign Keys ${structure.foreignKeys.length}`,
    triggers: `Triggers ${(structure.triggers ?? []).length}`,
    info: 'Info',
    ddl: 'DDL',
  };

  const dropColumn = async (c: ColumnInfo) => {
    const sql = dropColumnSql(dialect, target, c.name);
    const ok = await store().confirm({
      title: `Drop column “${c.name}”?`,
      message: `Permanently removes column ${c.name} and all values stored in it from ${target}.`,
      sql,
      dialect,
      confirmLabel: 'Drop Column',
      tone: 'danger',
      env,
    });
    if (ok) await apply(sql, `Dropped column ${c.name}`);
  };
  const dropIndex = async (i: IndexInfo) => {
    const sql = dropIndexSql(dialect, target, schema, i.name);
    const ok = await store().confirm({ title: `Drop index “${i.name}”?`, message: `Removes index ${i.name} from ${target}.`, sql, dialect, confirmLabel: 'Drop Index', tone: 'danger', env });
    if (ok) await apply(sql, `Dropped index ${i.name}`);
  };
  const copy = async (text: string, title: string) => {
    if (await copyText(text)) store().toast('success', title);
    else store().toast('error', 'Could not copy');
  };

  return (
    <div data-structure-view="" className="flex h-full min-h-0 flex-col">
      <div className="flex h-10 shrink-0 items-center gap-3 border-b border-line-soft px-3">
        <div role="tablist" className="inline-flex rounded-md bg-[var(--surface-well)] p-0.5 ring-1 ring-line-soft ring-inset">
          {SECTIONS.map((s) => (
            <button
              key={s}
              type="button"
              role="tab"
              aria-selected={s === section}
              onClick={() => setSection(s)}
              className={cx('h-6 rounded px-2 text-xs font-medium', s === section ? 'bg-raised text-fg shadow-[var(--shadow-btn)]' : 'text-fg-subtle hover:text-fg')}
            >
              {counts[s]}
            </button>
          ))}
        </div>
        <span className="truncate text-xs text-fg-subtle">
          {structure.type} · <span className="font-mono text-fg-muted">{structure.schema ? `${structure.schema}.${structure.name}` : structure.name}</span>
        </span>
        <div className="ml-auto flex items-center gap-1">
          {section === 'columns' && !view && (
            <PushButton size="xs" icon={<Plus className="size-3" />} onClick={() => setColumnDialog({ column: null })}>
              Add Column
            </PushButton>
          )}
          {section === 'indexes' && !view && (
            <PushButton size="xs" icon={<Plus className="size-3" />} onClick={() => setIndexDialog(true)}>
              Add Index
            </PushButton>
          )}
          {section === 'triggers' && (
            <PushButton size="xs" icon={<Zap className="size-3" />} onClick={() => store().openObjects(sessionKey, 'trigger')}>
              All Database Triggers
            </PushButton>
          )}
          {section === 'ddl' && (
            <PushButton size="xs" icon={<Copy className="size-3" />} onClick={() => void copy(structure.ddl, 'Copied DDL')}>
              Copy DDL
            </PushButton>
          )}
          <PushButton size="xs" variant="ghost" aria-label={`Refresh (${keyLabel('⌘R')})`} title={`Refresh (${keyLabel('⌘R')})`} onClick={reload} icon={<RefreshCw className={cx('size-3.5', loading && 'animate-spin')} />} />
        </div>
      </div>
      <div className="min-h-0 flex-1 overflow-auto">
        {section === 'columns' && <ColumnsSection s={structure} view={view} onEdit={(c) => setColumnDialog({ column: c })} onDrop={(c) => void dropColumn(c)} />}
        {section === 'indexes' && <IndexesSection s={structure} view={view} onDrop={(i) => void dropIndex(i)} />}
        {section === 'foreignKeys' && <ForeignKeysSection s={structure} onOpen={(sch, t) => store().openTable(sessionKey, sch, t)} />}
        {section === 'triggers' && (
          <TriggersSection
            s={structure}
            dialect={dialect}
            onCopy={(name, text) => void copy(text, `Copied ${name}`)}
            onOpenQuery={(name, text) => store().openQuery(sessionKey, `${text}\n`, name)}
            onBrowseAll={() => store().openObjects(sessionKey, 'trigger')}
          />
        )}
        {section === 'info' && (
          <InfoSection
            s={structure}
            dialect={dialect}
            view={view}
            running={running}
            onInvalid={() => store().toast('error', 'Auto-increment must be a positive integer')}
            onRun={(kind, value) =>
              void (kind === 'auto'
                ? apply(autoIncrementSql(target, Number(value)), `Set AUTO_INCREMENT to ${value}`)
                : apply(tableCommentSql(literals, target, value), 'Updated table comment'))
            }
          />
        )}
        {section === 'ddl' && (
          <div data-ddl="" className="h-full p-2">
            <CodeEditor value={structure.ddl} dialect={dialect} readOnly className="h-full [&_.cm-editor]:h-full" />
          </div>
        )}
      </div>
      {columnDialog && (
        <ColumnDialog
          dialect={dialect}
          literals={literals}
          table={target}
          column={columnDialog.column}
          running={running}
          onClose={() => setColumnDialog(null)}
          onApply={(sql, msg) => void apply(sql, msg).then((ok) => ok && setColumnDialog(null))}
        />
      )}
      {indexDialog && (
        <IndexDialog
          dialect={dialect}
          table={target}
          tableName={table}
          columns={structure.columns}
          running={running}
          onClose={() => setIndexDialog(false)}
          onApply={(sql, msg) => void apply(sql, msg).then((ok) => ok && setIndexDialog(false))}
        />
      )}
      {modal}
    </div>
  );
}

function asSection(s: string | undefined): StructureSection {
  return SECTIONS.includes(s as StructureSection) ? (s as StructureSection) : 'columns';
}

// The table tab shows the view for its own table.
export function TableStructureScreen({ tab }: { tab: WorkspaceTab; active: boolean }) {
  const key = tab.sessionKey ?? '';
  const kind = useAppStore((s) => s.sessions[key]?.info.kind ?? 'postgres');
  const database = useAppStore((s) => tab.database ?? s.sessions[key]?.database ?? '');
  const section = typeof tab.section === 'string' ? tab.section : undefined;
  const [requested, setRequested] = useState<{ section: string; nonce: number } | null>(section ? { section, nonce: 0 } : null);
  useEffect(() => {
    if (section) setRequested((r) => ({ section, nonce: (r?.nonce ?? 0) + 1 }));
  }, [section]);
  return <TableStructureView sessionKey={key} database={database} schema={tab.schema ?? ''} table={tab.table ?? ''} dialect={kind} requestedSection={requested} />;
}
