// Table structures for the diagram's tests: columns id, c2, c3, …; each foreign key given as
// [column, referenced table, referenced schema, name].
import type { TableStructure } from '@/api/gen/types';

export type Fk = [col: string, refTable: string, refSchema?: string, name?: string];

export function table(name: string, fks: Fk[] = [], columns = 3, schema = 'public'): TableStructure {
  return {
    schema,
    name,
    type: 'table',
    columns: Array.from({ length: columns }, (_, i) => ({
      position: i + 1,
      name: i === 0 ? 'id' : `c${i + 1}`,
      type: 'integer',
      nullable: true,
      default: null,
      primaryKey: i === 0,
      autoIncrement: false,
      comment: '',
    })),
    indexes: [],
    foreignKeys: fks.map(([col, refTable, refSchema = '', name = '']) => ({
      name,
      columns: [col],
      refSchema,
      refTable,
      refColumns: ['id'],
      onUpdate: '',
      onDelete: '',
    })),
    triggers: [],
    ddl: '',
  };
}
