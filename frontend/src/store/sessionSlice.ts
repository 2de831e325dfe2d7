import * as ClientService from '@/api/gen/ClientService';
import { engineFamily } from '@/lib/engines';
import { errorMessage } from '@/lib/errors';
import { failWith, list, type Slice } from './slice';
import type { AppActions, AppState, SessionEntry } from './types';

// The open sessions and what the interface knows of each: its database, tables,
// favourites and completion.
// The tableVersion entry of a table, collection or key of a session. Statements name their
// table without its database or, often, its schema: the name alone is the match.
export const tableVersionKey = (sessionKey: string, table: string) => `${sessionKey}\u0000${table}`;

type SessionState = Pick<AppState, 'sessions' | 'activeSessionKey' | 'changesVersion' | 'tableVersion'>;

type SessionActions = Pick<
  AppActions,
  'registerSession' | 'patchSession' | 'dropSession' | 'setDatabase' | 'loadTables' | 'refreshSession' | 'toggleFavorite' | 'loadCompletion' | 'bumpChanges'
>;

export const sessionState = (): SessionState => ({ sessions: {}, activeSessionKey: null, changesVersion: {}, tableVersion: {} });

export const sessionSlice: Slice<SessionState & SessionActions> = (set, get) => {
  const fail = failWith(get);
  return {
    ...sessionState(),

    registerSession: (info) => {
      const entry: SessionEntry = {
        info,
        database: info.database,
        databases: list(info.databases),
        tables: [],
        favorites: [],
        tablesLoading: true,
      };
      set((s) => ({ sessions: { ...s.sessions, [info.key]: entry }, activeSessionKey: info.key }));
      void get().loadTables(info.key);
    },

    patchSession: (key, fields) =>
      set((s) => {
        const cur = s.sessions[key];
        if (!cur) return {};
        return { sessions: { ...s.sessions, [key]: { ...cur, ...fields } } };
      }),

    dropSession: (key) =>
      set((s) => {
        if (!s.sessions[key]) return {};
        const { [key]: _, ...sessions } = s.sessions;
        const activeSessionKey = s.activeSessionKey === key ? (Object.keys(sessions)[0] ?? null) : s.activeSessionKey;
        return { sessions, activeSessionKey };
      }),

    setDatabase: (key, database) => {
      if (!get().sessions[key]) return;
      get().patchSession(key, { database, tables: [], favorites: [], completion: undefined });
      void get().loadTables(key);
    },

    loadTables: async (key) => {
      const sess = get().sessions[key];
      if (!sess) return;
      const database = sess.database;
      get().patchSession(key, { tablesLoading: true, tablesError: undefined });
      // A reply for a database the user has left is dropped.
      const current = () => get().sessions[key]?.database === database;
      try {
        const [tables, favorites] = await Promise.all([
          ClientService.ListTables(key, database),
          ClientService.ListFavorites(key, database).then(
            (f) => list(f).map((x) => `${x.schema}.${x.table}`),
            () => [] as string[],
          ),
        ]);
        if (!current()) return;
        get().patchSession(key, { tables: list(tables), favorites, tablesLoading: false });
        void get().loadCompletion(key);
      } catch (err) {
        if (!current()) return;
        get().patchSession(key, { tablesLoading: false, tablesError: errorMessage(err) });
      }
    },

    // Refresh: the tables and the server's databases, which another client may have changed
    // since the session opened.
    refreshSession: async (key) => {
      if (!get().sessions[key]) return;
      const databases = ClientService.ListDatabases(key).then(
        (names) => {
          const listed = list(names);
          if (listed.length && get().sessions[key]) get().patchSession(key, { databases: listed });
        },
        () => {},
      );
      await Promise.all([get().loadTables(key), databases]);
    },

    toggleFavorite: async (key, schema, table) => {
      const sess = get().sessions[key];
      if (!sess) return;
      const fav = `${schema}.${table}`;
      const previous = sess.favorites;
      const database = sess.database;
      get().patchSession(key, {
        favorites: previous.includes(fav) ? previous.filter((f) => f !== fav) : [...previous, fav],
      });
      try {
        const now = await ClientService.ToggleFavorite(key, database, schema, table);
        const cur = get().sessions[key];
        if (!cur || cur.database !== database) return;
        const without = cur.favorites.filter((f) => f !== fav);
        get().patchSession(key, { favorites: now ? [...without, fav] : without });
      } catch (err) {
        const cur = get().sessions[key];
        if (cur && cur.database === database) get().patchSession(key, { favorites: previous });
        fail('Could not update favourite', err);
      }
    },

    loadCompletion: async (key) => {
      const sess = get().sessions[key];
      if (!sess || engineFamily(sess.info.kind) !== 'sql') return;
      const database = sess.database;
      try {
        const completion = await ClientService.GetCompletion(key, database);
        const empty = !completion || (!completion.defaultSchema && Object.keys(completion.schemas ?? {}).length === 0);
        if (!empty && get().sessions[key]?.database === database) get().patchSession(key, { completion });
      } catch {
        /* the editor completes keywords only */
      }
    },

    bumpChanges: (key, tables = []) =>
      set((s) => {
        const tableVersion = { ...s.tableVersion };
        for (const t of new Set(tables)) tableVersion[tableVersionKey(key, t)] = (tableVersion[tableVersionKey(key, t)] ?? 0) + 1;
        return { changesVersion: { ...s.changesVersion, [key]: (s.changesVersion[key] ?? 0) + 1 }, tableVersion };
      }),
  };
};
