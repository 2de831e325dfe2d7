import { Plus, Trash2 } from 'lucide-react';
import type { Column } from '@/api/gen/types';
import { cx } from '@/ui/cx';
import { HIGHLIGHT_COLORS, newRuleId, RULE_OPS, type RowHighlightRule, type RuleOp } from '@/grid/highlightRules';
import { Popover } from './Popover';

const select =
  'h-6 rounded bg-[var(--surface-input)] px-1 text-xs ring-1 ring-[var(--border-input)] outline-none ring-inset focus:ring-2 focus:ring-accent/60';

export function HighlightRulesPopover({
  columns,
  rules,
  onChange,
  onClose,
}: {
  columns: Column[];
  rules: RowHighlightRule[];
  onChange: (rules: RowHighlightRule[]) => void;
  onClose: () => void;
}) {
  const update = (id: string, fields: Partial<RowHighlightRule>) => onChange(rules.map((r) => (r.id === id ? { ...r, ...fields } : r)));
  const add = () =>
    onChange([
      ...rules,
      { id: newRuleId(), column: columns[0]?.name ?? '', op: '=', value: '', color: HIGHLIGHT_COLORS[rules.length % 5].key, enabled: true },
    ]);
  return (
    <Popover onClose={onClose} className="w-[460px] p-2" align="right">
      <div className="flex items-center justify-between px-1 pb-2">
        <span className="font-semibold">Row Highlight Rules</span>
        <button type="button" onClick={add} disabled={!columns.length} className="inline-flex items-center gap-1 rounded px-2 py-0.5 text-xs text-accent hover:bg-hover disabled:opacity-40">
          <Plus className="size-3.5" /> Add Rule
        </button>
      </div>
      {rules.length === 0 ? (
        <p className="px-1 pb-2 text-xs text-fg-subtle">Color-code rows matching a condition (e.g. status = failed).</p>
      ) : (
        <div className="space-y-1.5">
          {rules.map((r) => {
            const needsValue = RULE_OPS.find((o) => o.op === r.op)?.needsValue ?? true;
            return (
              <div key={r.id} className={cx('flex items-center gap-1.5 rounded-md p-1', !r.enabled && 'opacity-55')}>
                <input
                  type="checkbox"
                  checked={r.enabled}
                  title={r.enabled ? 'Disable rule' : 'Enable rule'}
                  aria-label={r.enabled ? 'Disable rule' : 'Enable rule'}
                  onChange={() => update(r.id, { enabled: !r.enabled })}
                  className="accent-[var(--color-accent)]"
                />
                <select aria-label="Column" value={r.column} onChange={(e) => update(r.id, { column: e.target.value })} className={cx(select, 'w-[110px]')}>
                  {!columns.some((c) => c.name === r.column) && <option value={r.column}>{r.column}</option>}
                  {columns.map((c) => (
                    <option key={c.name} value={c.name}>
                      {c.name}
                    </option>
                  ))}
                </select>
                <select aria-label="Operator" value={r.op} onChange={(e) => update(r.id, { op: e.target.value as RuleOp })} className={cx(select, 'w-[88px]')}>
                  {RULE_OPS.map((o) => (
                    <option key={o.op} value={o.op}>
                      {o.label}
                    </option>
                  ))}
                </select>
                {needsValue ? (
                  <input
                    aria-label="Value"
                    value={r.value}
                    placeholder="value"
                    onChange={(e) => update(r.id, { value: e.target.value })}
                    className={cx(select, 'w-0 min-w-0 flex-1 px-1.5')}
                  />
                ) : (
                  <span className="flex-1" />
                )}
                <span className="flex items-center gap-0.5">
                  {HIGHLIGHT_COLORS.map((c) => (
                    <button
                      key={c.key}
                      type="button"
                      title={c.label}
                      aria-label={c.label}
                      aria-pressed={r.color === c.key}
                      onClick={() => update(r.id, { color: c.key })}
                      className={cx('size-4 rounded-full ring-1 ring-line ring-inset', r.color === c.key && 'ring-2 ring-fg')}
                      style={{ background: `var(--surface-hl-${c.key})`, boxShadow: `inset 0 0 0 3px var(--surface-hl-${c.key})` }}
                    />
                  ))}
                </span>
                <button type="button" title="Remove rule" aria-label="Remove rule" onClick={() => onChange(rules.filter((x) => x.id !== r.id))} className="rounded p-1 text-fg-faint hover:bg-hover hover:text-fg">
                  <Trash2 className="size-3.5" />
                </button>
              </div>
            );
          })}
        </div>
      )}
      <div className="mt-2 flex items-center justify-between border-t border-line-soft px-1 pt-1.5 text-xs text-fg-subtle">
        <span>First matching rule wins</span>
        {rules.length > 0 && (
          <button type="button" onClick={() => onChange([])} className="rounded px-2 py-0.5 text-accent hover:bg-hover">
            Clear All
          </button>
        )}
      </div>
    </Popover>
  );
}
