import { Plus, Search, Star } from 'lucide-react';
import type { KeyboardEvent } from 'react';
import { keyLabel } from '@/lib/keys';
import { useAppStore } from '@/store/appStore';
import type { SessionEntry } from '@/store/types';
import { IconButton } from '@/ui/buttons';
import { cx } from '@/ui/cx';
import { SidebarSearch } from './SidebarSearch';

interface Props {
  sessionKey: string;
  entry: SessionEntry;
  documents: boolean;
  filter: string;
  placeholder: string;
  hasFavorites: boolean;
  favoritesOnly: boolean;
  has: (screen: string) => boolean;
  onFilter: (filter: string) => void;
  onFilterKey: (e: KeyboardEvent<HTMLInputElement>) => void;
  onFavoritesOnly: (on: boolean) => void;
}

// The table filter with its favourites switch, and the actions that make or find tables.
export function TableFilterBar(props: Props) {
  const { sessionKey, entry, documents, filter, hasFavorites, favoritesOnly, has } = props;
  const store = useAppStore.getState;
  return (
    <div className="flex shrink-0 items-center gap-1 px-2 pt-1.5 pb-2">
      <SidebarSearch
        label="Filter tables"
        value={filter}
        placeholder={props.placeholder}
        onChange={props.onFilter}
        onKeyDown={props.onFilterKey}
        className="min-w-0 flex-1"
        inputClassName={cx('text-sm', hasFavorites ? 'pr-7' : 'pr-2')}
      >
        {hasFavorites && (
          <button
            type="button"
            aria-label={favoritesOnly ? 'Show all tables' : 'Show favourites only'}
            aria-pressed={favoritesOnly}
            title={favoritesOnly ? 'Showing favourites only (click to show all)' : 'Filter favourites only'}
            onClick={() => props.onFavoritesOnly(!favoritesOnly)}
            className={cx(
              'absolute top-1/2 right-1 flex size-5 -translate-y-1/2 items-center justify-center rounded hover:bg-hover',
              favoritesOnly ? 'text-amber-400' : 'text-fg-faint hover:text-fg',
            )}
          >
            <Star className={cx('size-3.5', favoritesOnly && 'fill-current')} />
          </button>
        )}
      </SidebarSearch>
      {documents && has('SqlEditorTab') && (
        <IconButton label={`New Query (${keyLabel('⌘T')})`} size="sm" onClick={() => store().openQuery(sessionKey)}>
          <Plus className="size-3.5" />
        </IconButton>
      )}
      {!documents && has('NewTableDialog') && (
        <IconButton
          label="New Table…"
          size="sm"
          onClick={() => store().set({ modal: { type: 'new-table', sessionKey, database: entry.database, dialect: entry.info.kind } })}
        >
          <Plus className="size-3.5" />
        </IconButton>
      )}
      {!documents && has('FindInDatabaseDialog') && (
        <IconButton
          label={`Find in Database (${keyLabel('⇧⌘F')})`}
          size="sm"
          onClick={() => store().set({ modal: { type: 'find-in-db', sessionKey, database: entry.database } })}
        >
          <Search className="size-3.5" />
        </IconButton>
      )}
    </div>
  );
}
