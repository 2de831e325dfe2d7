import { Plus, RefreshCw, ShieldCheck, X } from 'lucide-react';
import { useEffect, useState } from 'react';
import type { AnonymizeRule, AnonymizeTableColumns } from '@/api/gen/types';
import { IconButton, LoadingSpinner, PushButton } from '@/ui/buttons';
import { cx } from '@/ui/cx';
import { Dropdown } from '@/ui/inputs';
import { SearchField } from '@/ui/SearchField';
import { addRule, filterRules, rulesHeadline, STRATEGY_CHOICES, tableKey, uncheckedColumns } from './dumpModel';

export interface AnonymizePanelProps {
  rules: AnonymizeRule[];
  planTables: AnonymizeTableColumns[];
  // Free-text columns: detection judges names and types, never what a text says.
  unchecked: AnonymizeTableColumns[];
  scanning: boolean;
  onRules: (rules: AnonymizeRule[]) => void;
  onDetect: () => void;
}

const planKey = (t: AnonymizeTableColumns) => tableKey({ schema: t.schema, name: t.table });

function StrategyOptions() {
  return (
    <>
      {STRATEGY_CHOICES.map((c) => (
        <option key={c.value} value={c.value}>
          {c.label}
        </option>
      ))}
    </>
  );
}

// The columns an anonymised dump masks: detection's proposal, edited by hand.
export function AnonymizePanel({ rules, planTables, unchecked, scanning, onRules, onDetect }: AnonymizePanelProps) {
  const [filter, setFilter] = useState('');
  const [adding, setAdding] = useState(false);
  const [addTable, setAddTable] = useState('');
  const [addColumn, setAddColumn] = useState('');
  const [addStrategy, setAddStrategy] = useState('redact');

  // Each detection starts the add row on the first table and its first column.
  useEffect(() => {
    const first = planTables[0];
    setAddTable(first ? planKey(first) : '');
    setAddColumn(first?.columns?.[0] ?? '');
  }, [planTables]);

  const chosen = planTables.find((t) => planKey(t) === addTable);
  const shown = filterRules(rules, filter);
  const notChecked = scanning ? [] : uncheckedColumns(unchecked, rules);
  const add = () => {
    if (!chosen || !addColumn) return;
    onRules(addRule(rules, chosen, addColumn, addStrategy));
    setAdding(false);
  };

  return (
    <div className="rounded-lg bg-[var(--surface-well)] p-3 ring-1 ring-line-soft ring-inset" aria-label="Anonymiser" role="group">
      <div className="flex items-center gap-2 text-sm">
        {scanning ? (
          <>
            <LoadingSpinner />
            <span className="text-fg-muted">Scanning columns…</span>
          </>
        ) : (
          <>
            <ShieldCheck className="size-4 shrink-0 text-emerald-400 light:text-emerald-600" />
            <span className="font-medium">{rulesHeadline(rules.length)}</span>
          </>
        )}
        <div className="ml-auto flex items-center gap-1">
          <PushButton size="xs" variant="subtle" icon={<Plus className="size-3" />} disabled={scanning || planTables.length === 0} onClick={() => setAdding((a) => !a)}>
            Add Column
          </PushButton>
          <PushButton size="xs" variant="ghost" title="Re-run automatic PII detection" icon={<RefreshCw className={cx('size-3', scanning && 'animate-spin')} />} disabled={scanning} onClick={onDetect}>
            Auto
          </PushButton>
        </div>
      </div>

      {adding && planTables.length > 0 && (
        <div className="mt-2 flex items-center gap-1.5">
          <Dropdown
            aria-label="Table"
            className="min-w-0 flex-1"
            value={addTable}
            onChange={(e) => {
              setAddTable(e.target.value);
              setAddColumn(planTables.find((t) => planKey(t) === e.target.value)?.columns?.[0] ?? '');
            }}
          >
            {planTables.map((t) => (
              <option key={planKey(t)} value={planKey(t)}>
                {t.table}
              </option>
            ))}
          </Dropdown>
          <Dropdown aria-label="Column" className="min-w-0 flex-1" value={addColumn} onChange={(e) => setAddColumn(e.target.value)}>
            {(chosen?.columns ?? []).map((c) => (
              <option key={c} value={c}>
                {c}
              </option>
            ))}
          </Dropdown>
          <Dropdown aria-label="Strategy" className="min-w-0 flex-1" value={addStrategy} onChange={(e) => setAddStrategy(e.target.value)}>
            <StrategyOptions />
          </Dropdown>
          <PushButton size="xs" variant="primary" disabled={!addColumn} onClick={add}>
            Add
          </PushButton>
        </div>
      )}

      {rules.length > 6 && (
        <SearchField className="mt-2" size="xs" placeholder="Filter anonymised columns…" aria-label="Filter anonymised columns" clearLabel="Clear filter" value={filter} onChange={setFilter} />
      )}

      {rules.length > 0 && (
        <ul aria-label="Anonymised columns" className="mt-2 max-h-[190px] overflow-y-auto">
          {shown.map((r) => (
            <li key={`${r.schema}.${r.table}.${r.column}`} className="flex items-center gap-2 py-0.5">
              <span className="min-w-0 flex-1 truncate font-mono text-xs" title={`${r.table}.${r.column}${r.colType ? ` (${r.colType})` : ''}`}>
                {r.table}
                <span className="text-fg-subtle">.</span>
                {r.column}
              </span>
              <Dropdown
                aria-label={`Strategy of ${r.table}.${r.column}`}
                className="w-56 shrink-0"
                value={r.strategy}
                onChange={(e) => onRules(rules.map((x) => (x === r ? { ...x, strategy: e.target.value } : x)))}
              >
                <StrategyOptions />
              </Dropdown>
              <IconButton label="Skip masking this column" size="sm" onClick={() => onRules(rules.filter((x) => x !== r))}>
                <X className="size-3.5" />
              </IconButton>
            </li>
          ))}
        </ul>
      )}

      {notChecked.length > 0 && (
        <p role="note" aria-label="Columns not checked" className="mt-2 text-xs text-fg-muted" title="Free text is not read: names and types cannot tell what it holds. Add a rule to mask such a column.">
          <span className="font-medium text-fg">Not checked</span> (free text):{' '}
          <span className="font-mono">{notChecked.join(', ')}</span>
        </p>
      )}
    </div>
  );
}
