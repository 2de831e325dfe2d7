import type { TableInfo } from '@/api/gen/types';
import { FormField, TextInput, ToggleSwitch } from '@/ui/inputs';
import { AnonymizePanel } from './AnonymizePanel';
import { DumpStatus } from './DumpStatus';
import { DumpTablePicker } from './DumpTablePicker';
import type { useAnonymizePlan } from './useAnonymizePlan';
import type { DumpChoices, useDumpRun } from './useDumpRun';

interface Props {
  database: string;
  tables: TableInfo[];
  choices: DumpChoices;
  onChoices: (choices: DumpChoices) => void;
  allTables: boolean;
  selected: string[];
  onAllTables: (all: boolean) => void;
  onSelected: (update: (selected: string[]) => string[]) => void;
  tableFilter: string;
  onTableFilter: (filter: string) => void;
  path: string;
  onPath: (path: string) => void;
  plan: ReturnType<typeof useAnonymizePlan>;
  run: ReturnType<typeof useDumpRun>;
}

// What to dump and where, and how the dump goes.
export function DumpForm({ database, tables, choices, onChoices, plan, run, ...p }: Props) {
  const choose = (change: Partial<DumpChoices>) => onChoices({ ...choices, ...change });
  return (
    <>
      <div className="grid grid-cols-2 gap-x-4 gap-y-2 rounded-lg bg-[var(--surface-well)] p-3 ring-1 ring-line-soft ring-inset">
        <ToggleSwitch checked={choices.schema} onChange={(schema) => choose({ schema })} label="Schema (DDL)" />
        <ToggleSwitch checked={choices.data} onChange={(data) => choose(data ? { data } : { data, anonymize: false })} label="Table Data (INSERTs)" />
        <ToggleSwitch checked={choices.drop} onChange={(drop) => choose({ drop })} label="DROP IF EXISTS" />
        <ToggleSwitch checked={choices.gzip} onChange={(gzip) => choose({ gzip })} label="Gzip compress (.sql.gz)" />
        {choices.data && (
          <div className="col-span-2 border-t border-line-soft pt-2">
            <ToggleSwitch checked={choices.anonymize} onChange={(anonymize) => choose({ anonymize })} label="Anonymise data" />
          </div>
        )}
      </div>

      {choices.anonymize && choices.data && (
        <AnonymizePanel
          rules={plan.rules}
          planTables={plan.planTables}
          unchecked={plan.unchecked}
          scanning={plan.scanning}
          onRules={plan.setRules}
          onDetect={() => void plan.detect()}
        />
      )}

      <DumpTablePicker
        tables={tables}
        allTables={p.allTables}
        selected={p.selected}
        onAllTables={p.onAllTables}
        onSelected={p.onSelected}
        filter={p.tableFilter}
        onFilter={p.onTableFilter}
      />

      <FormField label="Save to" hint="Leave empty to choose the file when the dump starts.">
        <div className="flex items-center gap-1">
          <TextInput mono aria-label="Save to" placeholder={`${database}.sql${choices.gzip ? '.gz' : ''}`} value={p.path} onChange={(e) => p.onPath(e.target.value)} />
        </div>
      </FormField>

      <DumpStatus dumping={run.dumping} progress={run.progress} result={run.result} />
    </>
  );
}
