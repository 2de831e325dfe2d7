export type EngineFamily = 'sql' | 'document' | 'keyvalue';

export function engineFamily(kind: string | undefined): EngineFamily {
  if (kind === 'mongodb') return 'document';
  if (kind === 'redis') return 'keyvalue';
  return 'sql';
}

export const isFileEngine = (kind: string | undefined) => kind === 'sqlite' || kind === 'duckdb';
