import { SearchField } from '@/ui/SearchField';
import type { ListFilter } from './useListFilter';

// The field that filters a tab's list; Escape empties it.
export function FilterField({ filter, placeholder }: { filter: ListFilter; placeholder: string }) {
  return <SearchField ref={filter.ref} value={filter.value} onChange={filter.setValue} clearLabel="Clear filter" clearOnEscape placeholder={placeholder} />;
}
