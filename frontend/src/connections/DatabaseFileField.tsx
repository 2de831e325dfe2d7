import * as ConnectionService from '@/api/gen/ConnectionService';
import type { Connection } from '@/api/gen/types';
import { PushButton } from '@/ui/buttons';
import { FormField } from '@/ui/inputs';
import { PathField, pickPath } from './PathField';

// The file of an SQLite or DuckDB connection: typed, picked, or created with New.
export function DatabaseFileField({ conn, onChange, onPicked }: { conn: Connection; onChange: (path: string) => void; onPicked: (path: string) => void }) {
  const duck = conn.kind === 'duckdb';
  const pick = (create: boolean) => {
    const picker = create ? (duck ? ConnectionService.NewDuckDBFile : ConnectionService.NewSQLiteFile) : duck ? ConnectionService.PickDuckDBFile : ConnectionService.PickSQLiteFile;
    // A picker that cannot open says nothing: the path can still be typed.
    void pickPath(picker, onPicked, () => {});
  };
  return (
    <FormField label="Database file" hint={duck ? 'Leave empty for an in-memory database; its tables are gone when you disconnect.' : undefined}>
      <div className="flex items-center gap-1.5">
        <div className="min-w-0 flex-1">
          <PathField
            value={conn.filePath}
            inputLabel="Database file"
            placeholder={duck ? 'In-memory, or /path/to/database.duckdb' : '/path/to/database.sqlite'}
            browseLabel="Browse"
            onChange={onChange}
            onBrowse={() => pick(false)}
          />
        </div>
        <PushButton size="sm" onClick={() => pick(true)}>
          New
        </PushButton>
      </div>
    </FormField>
  );
}
