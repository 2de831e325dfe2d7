import { Search, Square, SquareCheck, X } from 'lucide-react';
import type { TableInfo } from '@/api/gen/types';
import { IconButton } from '@/ui/buttons';
import { FormField, SegmentedControl, TextInput } from '@/ui/inputs';
import { filterTables, tableKey } from './dumpModel';

interface Props {
  tables: TableInfo[];
  allTables: boolean;
  selected: string[];
  onAllTables: (all: boolean) => void;
  onSelected: (update: (selected: string[]) => string[]) => void;
  filter: string;
  onFilter: (filter: string) => void;
}

// Every table, or the ones picked from the list.
export function DumpTablePicker({ tables, allTables, selected, onAllTables, onSelected, filter, onFilter: setFilter }: Props) {
  const toggle = (key: string) => onSelected((s) => (s.includes(key) ? s.filter((k) => k !== key) : [...s, key]));
  return (
    <FormField label="Tables">
      <div className="flex flex-col gap-2">
        <SegmentedControl<'all' | 'selected'>
          label="Tables to dump"
          value={allTables ? 'all' : 'selected'}
          onChange={(v) => onAllTables(v === 'all')}
          options={[
            { value: 'all', label: `All tables (${tables.length})` },
            { value: 'selected', label: `Selected (${selected.length})` },
          ]}
        />
        {!allTables && (
          <div className="rounded-lg ring-1 ring-line-soft ring-inset">
            <div className="flex items-center gap-2 border-b border-line-soft px-2 py-1.5 text-xs">
              <button type="button" className="text-accent hover:underline" onClick={() => onSelected(() => tables.map(tableKey))}>
                All
              </button>
              <button type="button" className="text-accent hover:underline" onClick={() => onSelected(() => [])}>
                None
              </button>
              {tables.length > 8 && (
                <div className="relative ml-auto flex w-48 items-center">
                  <Search className="pointer-events-none absolute left-2 size-3 text-fg-subtle" />
                  <TextInput className="h-6 pl-6 text-xs" placeholder="Filter tables…" value={filter} onChange={(e) => setFilter(e.target.value)} />
                  {filter && (
                    <IconButton label="Clear filter" size="sm" className="absolute right-0.5" onClick={() => setFilter('')}>
                      <X className="size-3" />
                    </IconButton>
                  )}
                </div>
              )}
            </div>
            <ul role="listbox" aria-label="Tables" aria-multiselectable className="max-h-[160px] overflow-y-auto py-1">
              {filterTables(tables, filter).map((t) => {
                const key = tableKey(t);
                const on = selected.includes(key);
                return (
                  <li key={key} role="option" aria-selected={on}>
                    <button type="button" onClick={() => toggle(key)} className="flex w-full items-center gap-2 px-2 py-0.5 text-left hover:bg-hover">
                      {on ? <SquareCheck className="size-3.5 text-accent" /> : <Square className="size-3.5 text-fg-subtle" />}
                      <span className="font-mono text-xs">{key}</span>
                    </button>
                  </li>
                );
              })}
            </ul>
          </div>
        )}
      </div>
    </FormField>
  );
}
