import { useState } from 'react';
import { Plus, X } from 'lucide-react';
import type { Column } from '@/api/gen/types';
import { newRuleId } from '@/grid/highlightRules';
import { PushButton } from '@/ui/buttons';
import { cx } from '@/ui/cx';
import { FILTER_OPS, opNeedsValue, type FilterCondition, type FilterOp } from './filterSql';

const field =
  'h-7 rounded-md bg-[var(--surface-input)] px-1.5 text-sm ring-1 ring-[var(--border-input)] outline-none ring-inset focus:ring-2 focus:ring-accent/60';

export const newCondition = (columns: Column[]): FilterCondition => ({ id: newRuleId(), column: columns[0]?.name ?? '', op: '=', value: '' });

// The visual filter builder shown under the toolbar.
// Whether the builder is open and its conditions; it opens with one condition to fill in.
export function useFilterBuilder(columns: Column[]) {
  const [open, setOpen] = useState(false);
  const [conditions, setConditions] = useState<FilterCondition[]>([]);
  const toggle = () => {
    if (!open && conditions.length === 0 && columns.length) setConditions([newCondition(columns)]);
    setOpen(!open);
  };
  return { open, conditions, setConditions, toggle };
}

export function FilterBuilder({
  columns,
  conditions,
  onChange,
  onApply,
}: {
  columns: Column[];
  conditions: FilterCondition[];
  onChange: (c: FilterCondition[]) => void;
  onApply: (c: FilterCondition[]) => void;
}) {
  const update = (id: string, fields: Partial<FilterCondition>) => onChange(conditions.map((c) => (c.id === id ? { ...c, ...fields } : c)));
  return (
    <div className="shrink-0 border-b border-line-soft bg-[var(--surface-subbar)] px-3 py-2">
      <div className="space-y-1.5">
        {conditions.map((c, i) => (
          <div key={c.id} className="flex items-center gap-1.5">
            <span className="w-12 text-right font-mono text-2xs font-semibold text-fg-subtle">{i === 0 ? 'WHERE' : 'AND'}</span>
            <select aria-label="Filter column" value={c.column} onChange={(e) => update(c.id, { column: e.target.value })} className={cx(field, 'w-[160px]')}>
              {columns.map((col) => (
                <option key={col.name} value={col.name}>
                  {col.name}
                </option>
              ))}
            </select>
            <select aria-label="Filter operator" value={c.op} onChange={(e) => update(c.id, { op: e.target.value as FilterOp })} className={cx(field, 'w-[112px]')}>
              {FILTER_OPS.map((op) => (
                <option key={op} value={op}>
                  {op}
                </option>
              ))}
            </select>
            {opNeedsValue(c.op) && (
              <input
                aria-label="Filter value"
                value={c.value}
                placeholder={c.op === 'IN' ? '1, 2, 3' : c.op === 'LIKE' || c.op === 'NOT LIKE' ? 'contains…' : 'value'}
                onChange={(e) => update(c.id, { value: e.target.value })}
                onKeyDown={(e) => {
                  if (e.key === 'Enter') onApply(conditions);
                }}
                className={cx(field, 'w-[220px] font-mono text-[12px]')}
              />
            )}
            <button
              type="button"
              title="Remove condition"
              aria-label="Remove condition"
              onClick={() => {
                const rest = conditions.filter((x) => x.id !== c.id);
                onChange(rest);
                if (rest.length === 0) onApply([]);
              }}
              className="rounded p-1 text-fg-faint hover:bg-hover hover:text-fg"
            >
              <X className="size-3.5" />
            </button>
          </div>
        ))}
      </div>
      <div className="mt-2 flex items-center gap-1.5 pl-[54px]">
        <PushButton size="xs" icon={<Plus className="size-3" />} onClick={() => onChange([...conditions, newCondition(columns)])}>
          Add Condition
        </PushButton>
        {conditions.length > 0 && (
          <PushButton
            size="xs"
            variant="ghost"
            onClick={() => {
              onChange([]);
              onApply([]);
            }}
          >
            Clear
          </PushButton>
        )}
        <PushButton size="xs" variant="primary" onClick={() => onApply(conditions)}>
          Apply Filter
        </PushButton>
      </div>
    </div>
  );
}
