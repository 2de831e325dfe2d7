import type { FullTableWrite, TableInfo } from '@/api/gen/types';
import { formatCount } from '@/lib/format';
import type { ConfirmOptions } from '@/store/types';

export interface FullTableConfirmOptions {
  documents?: boolean;
  dialect?: string;
  env?: string;
}

const capital = (s: string) => s.charAt(0).toUpperCase() + s.slice(1);

function estimateOf(table: string, tables: TableInfo[] | null | undefined): number {
  const t = (tables ?? []).find((t) => t.name === table || `${t.schema}.${t.name}` === table);
  return t?.rowEstimate ?? 0;
}

// The question asked before statements that would change or delete every row of a table.
export function fullTableWriteConfirm(
  writes: FullTableWrite[],
  tables: TableInfo[] | null | undefined,
  options: FullTableConfirmOptions = {},
): ConfirmOptions {
  const unit = options.documents ? 'document' : 'row';
  const allDelete = writes.every((w) => w.op === 'delete');
  const verb = allDelete ? 'delete' : writes.every((w) => w.op === 'update') ? 'change' : 'change or delete';
  const clause = options.documents ? 'has an empty filter' : 'has no WHERE clause';
  const scope = (table: string) => {
    const n = estimateOf(table, tables);
    return n > 0 ? `all ~${formatCount(n)} ${unit}s` : `every ${unit}`;
  };
  const name = (w: FullTableWrite) => w.table || 'the table';

  let title: string;
  let message: string;
  if (writes.length === 1) {
    const w = writes[0];
    title = `${capital(verb)} every ${unit} in ${name(w)}?`;
    message = `This ${w.op.toUpperCase()} ${clause}, so it will ${verb} ${scope(w.table)} in ${name(w)}.`;
  } else {
    title = `${capital(verb)} every ${unit} in ${writes.length} tables?`;
    const each = writes.map((w) => `${w.op.toUpperCase()} ${name(w)} (${scope(w.table)})`).join(', ');
    message = `${writes.length} statements ${clause.replace('has', 'have')}: ${each}.`;
  }
  return {
    title,
    message,
    sql: writes.map((w) => w.statement).join(';\n'),
    dialect: options.dialect,
    env: options.env,
    confirmLabel: allDelete ? `Delete all ${unit}s` : 'Run anyway',
    tone: 'danger',
  };
}
