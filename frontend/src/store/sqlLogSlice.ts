import * as ClientService from '@/api/gen/ClientService';
import type { Slice } from './slice';
import type { AppActions, AppState } from './types';

export const MAX_SQL_LOGS = 500;

// The log of statements sent to the servers, shown by the SQL console panel.
type SqlLogState = Pick<AppState, 'sqlLogs' | 'sqlLogUnreadErrors' | 'consoleOpen'>;

export const sqlLogState = (): SqlLogState => ({ sqlLogs: [], sqlLogUnreadErrors: 0, consoleOpen: false });

export const sqlLogSlice: Slice<SqlLogState & Pick<AppActions, 'appendSqlLog' | 'clearSqlLogs'>> = (set) => ({
  ...sqlLogState(),

  appendSqlLog: (entry) =>
    set((s) => {
      if (s.sqlLogs.some((e) => e.id === entry.id)) return {};
      const logs = [...s.sqlLogs];
      let at = logs.length;
      while (at > 0 && logs[at - 1].id > entry.id) at--;
      logs.splice(at, 0, entry);
      return {
        sqlLogs: logs.length > MAX_SQL_LOGS ? logs.slice(logs.length - MAX_SQL_LOGS) : logs,
        sqlLogUnreadErrors: !s.consoleOpen && entry.error ? s.sqlLogUnreadErrors + 1 : s.sqlLogUnreadErrors,
      };
    }),

  clearSqlLogs: () => {
    set({ sqlLogs: [], sqlLogUnreadErrors: 0 });
    ClientService.ClearSQLLogs().catch(() => {});
  },
});
