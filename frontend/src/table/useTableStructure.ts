import { useEffect, useState } from 'react';
import * as ClientService from '@/api/gen/ClientService';
import type { ForeignRef } from '@/grid/gridTypes';
import { isGeneratedColumn } from '@/structure/structureSql';
import type { TableAddress } from './useTablePage';

export interface StructureFacts {
  refs: Record<string, ForeignRef>;
  autoIncrement: Set<string>;
  generated: Set<string>;
  triggers: number;
}
const NO_STRUCTURE: StructureFacts = { refs: {}, autoIncrement: new Set(), generated: new Set(), triggers: 0 };

// References, auto-increment and generated columns and triggers, once per table and connection.
export function useTableStructure({ key, database, schema, table }: TableAddress, connected: boolean): StructureFacts {
  const [structure, setStructure] = useState<StructureFacts>(NO_STRUCTURE);
  useEffect(() => {
    if (!connected) return;
    const call = ClientService.GetTableStructure(key, database, schema, table);
    call.then(
      (st) => {
        const refs: Record<string, ForeignRef> = {};
        for (const fk of st.foreignKeys ?? []) {
          fk.columns.forEach((c, i) => {
            if (i < fk.refColumns.length) refs[c] = { refSchema: fk.refSchema, refTable: fk.refTable, refColumn: fk.refColumns[i] };
          });
        }
        setStructure({
          refs,
          autoIncrement: new Set((st.columns ?? []).filter((c) => c.autoIncrement).map((c) => c.name)),
          generated: new Set((st.columns ?? []).filter(isGeneratedColumn).map((c) => c.name)),
          triggers: st.triggers?.length ?? 0,
        });
      },
      () => setStructure(NO_STRUCTURE),
    );
    return () => call.cancel();
  }, [connected, key, database, schema, table]);
  return structure;
}
