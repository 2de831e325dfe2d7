import * as ClientService from '@/api/gen/ClientService';
import type { ApplyResult, TableInfo } from '@/api/gen/types';
import { copyText } from '@/lib/clipboard';
import { errorMessage, needsPreview } from '@/lib/errors';
import { useAppStore } from '@/store/appStore';
import { displayName, dropStatement, isView, joinDdl, qualifiedTableName, selectStatement, truncateStatement } from './sidebarModel';

// What the table actions need to know about the session and the list.
export interface TableContext {
  sessionKey: string;
  database: string;
  dialect: string;
  env: string;
  multiSchema: boolean;
  review: (sessionKey: string, database: string, request: { sql: string }) => Promise<ApplyResult | null>;
}

const store = () => useAppStore.getState();

async function copy(text: string, title: string) {
  if (await copyText(text)) store().toast('success', title);
  else store().toast('error', 'Could not copy to clipboard');
}

export const copyName = (ctx: TableContext, t: TableInfo) => {
  const text = displayName(t, ctx.multiSchema);
  return copy(text, `Copied “${text}”`);
};

export const selectSql = (ctx: TableContext, t: TableInfo) => selectStatement(qualifiedTableName(t, ctx.dialect, ctx.multiSchema));

export const copySelect = (ctx: TableContext, t: TableInfo) => copy(selectSql(ctx, t), `Copied SELECT statement for ${t.name}`);

export async function copyDdl(ctx: TableContext, t: TableInfo) {
  let ddl: string;
  try {
    ddl = (await ClientService.GetTableStructure(ctx.sessionKey, ctx.database, t.schema, t.name)).ddl ?? '';
  } catch (err) {
    store().toast('error', 'Could not load DDL', errorMessage(err));
    return;
  }
  if (!ddl.trim()) store().toast('info', 'No DDL available', t.name);
  else await copy(ddl, `Copied structure (DDL) for ${t.name}`);
}

// One after another, in list order, so a large selection does not flood the server.
export async function copyDdlOf(ctx: TableContext, tables: TableInfo[]) {
  const ddls: string[] = [];
  try {
    for (const t of tables) ddls.push((await ClientService.GetTableStructure(ctx.sessionKey, ctx.database, t.schema, t.name)).ddl ?? '');
  } catch (err) {
    store().toast('error', 'Could not load DDL', errorMessage(err));
    return;
  }
  const text = joinDdl(ddls);
  const n = ddls.filter((d) => d.trim()).length;
  if (!text) store().toast('info', 'No DDL available for selected tables');
  else await copy(text, `Copied structure (DDL) for ${n} table${n === 1 ? '' : 's'}`);
}

export async function copyColumns(ctx: TableContext, t: TableInfo) {
  let names: string[];
  try {
    names = ((await ClientService.GetTableStructure(ctx.sessionKey, ctx.database, t.schema, t.name)).columns ?? []).map((c) => c.name);
  } catch (err) {
    store().toast('error', 'Could not load columns', errorMessage(err));
    return;
  }
  if (names.length === 0) store().toast('info', 'No columns found');
  else await copy(names.join(', '), `Copied ${names.length} column names`);
}

export const copyNames = (ctx: TableContext, tables: TableInfo[]) =>
  copy(tables.map((t) => displayName(t, ctx.multiSchema)).join('\n'), `Copied ${tables.length} names`);

// Truncate or drop after the user confirms; on a reviewed connection the statement goes
// through the review, and a cancelled review ends quietly.
export async function destroyTable(ctx: TableContext, t: TableInfo, mode: 'truncate' | 'drop') {
  const name = displayName(t, ctx.multiSchema);
  const qualified = qualifiedTableName(t, ctx.dialect, ctx.multiSchema);
  const action = mode === 'truncate' ? 'Truncate' : isView(t) ? 'Drop View' : 'Drop Table';
  const sql = mode === 'truncate' ? truncateStatement(qualified, ctx.dialect) : dropStatement(t, qualified);
  const ok = await store().confirm({
    title: `${action} “${name}”?`,
    message: mode === 'truncate' ? `Deletes every row in ${name}. The table structure stays intact.` : `Permanently removes ${name} and all its data.`,
    sql,
    dialect: ctx.dialect,
    confirmLabel: action,
    tone: 'danger',
    env: ctx.env,
  });
  if (!ok) return;
  try {
    try {
      const res = await ClientService.ExecuteQuery(ctx.sessionKey, ctx.database, sql);
      const failed = (res.results ?? []).find((r) => r.error);
      if (failed) throw new Error(failed.error);
      if (res.entryId) store().bumpChanges(ctx.sessionKey);
    } catch (err) {
      if (!needsPreview(err)) throw err;
      if (!(await ctx.review(ctx.sessionKey, ctx.database, { sql }))) return;
    }
  } catch (err) {
    store().toast('error', `${action} failed`, errorMessage(err));
    return;
  }
  store().toast('success', mode === 'truncate' ? `Truncated ${name}` : `Dropped ${name}`);
  void store().loadTables(ctx.sessionKey);
}
