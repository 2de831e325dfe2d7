import { useCallback, useEffect, useRef, useState } from 'react';
import * as ClientService from '@/api/gen/ClientService';
import type { DBUser, DBUserDetail } from '@/api/gen/types';
import { copyAndToast } from '@/grid/gridClipboard';
import { errorMessage, needsPreview } from '@/lib/errors';
import { useAppStore } from '@/store/appStore';
import type { WritePreview } from '@/writes/useWritePreview';
import { formFromDetail, isDirty, pickAccount, updateRequest, userLabel, type UserForm } from './userModel';

interface Context {
  tabId: string;
  sessionKey: string;
  database: string;
  kind: string;
  env: string;
  connected: boolean;
  writes: WritePreview;
}

// The Users tab's data: the accounts, the selected one's detail and the form editing it, and
// the statements that save, drop or copy its changes.
export function useUsersData({ tabId, sessionKey: key, database, kind, env, connected, writes }: Context) {
  const store = useAppStore.getState;
  const [list, setList] = useState<DBUser[]>([]);
  const [loading, setLoading] = useState(false);
  const [listError, setListError] = useState('');
  const [selected, setSelected] = useState('');
  const [detail, setDetail] = useState<DBUserDetail | null>(null);
  const [detailLoading, setDetailLoading] = useState(false);
  const [detailError, setDetailError] = useState('');
  const [form, setForm] = useState<UserForm | null>(null);
  // The password field shows its text; hidden again for each account loaded.
  const [showPassword, setShowPassword] = useState(false);
  const [saving, setSaving] = useState(false);
  const selectedRef = useRef('');

  const loadDetail = useCallback(
    async (u: DBUser) => {
      setDetailLoading(true);
      setDetailError('');
      try {
        const d = await ClientService.GetDBUserDetail(key, database, u.name, u.host ?? '');
        if (selectedRef.current !== userLabel(u)) return;
        setDetail(d);
        setForm(formFromDetail(d));
        setShowPassword(false);
      } catch (err) {
        setDetail(null);
        setForm(null);
        setDetailError(errorMessage(err));
      } finally {
        setDetailLoading(false);
      }
    },
    [key, database],
  );

  const load = useCallback(
    async (wanted = '') => {
      if (!connected) return;
      setLoading(true);
      setListError('');
      try {
        const users = (await ClientService.ListDBUsers(key, database)) ?? [];
        setList(users);
        const pick = pickAccount(users, wanted, selectedRef.current);
        if (pick) {
          selectedRef.current = userLabel(pick);
          setSelected(selectedRef.current);
          await loadDetail(pick);
        } else {
          selectedRef.current = '';
          setSelected('');
          setDetail(null);
          setForm(null);
        }
      } catch (err) {
        setListError(errorMessage(err));
      } finally {
        setLoading(false);
      }
    },
    [key, database, connected, loadDetail],
  );

  useEffect(() => {
    void load();
  }, [load]);

  const dirty = isDirty(detail, form, kind);

  // Runs built SQL like any statement: a protected connection hands it to the write review.
  const run = useCallback(
    async (sql: string): Promise<boolean> => {
      try {
        const response = await ClientService.ExecuteQuery(key, database, sql);
        const failed = (response.results ?? []).find((r) => r.error);
        if (failed) throw new Error(failed.error);
        if (response.entryId) store().bumpChanges(key);
        return true;
      } catch (err) {
        if (!needsPreview(err)) throw err;
        const applied = await writes.review(key, database, { sql, changeSet: null });
        return !!applied;
      }
    },
    [key, database, store, writes],
  );

  const save = useCallback(async () => {
    if (!detail || !form || !dirty || saving) return;
    setSaving(true);
    const label = userLabel(detail.user);
    try {
      const sql = await ClientService.BuildUpdateUserSQL(key, database, updateRequest(detail, form));
      if (!sql.trim()) {
        store().toast('info', 'No changes to apply');
      } else if (await run(sql)) {
        store().toast('success', `Updated ${label}`);
        await load(label);
      }
    } catch (err) {
      store().toast('error', 'Could not update user', errorMessage(err));
    } finally {
      setSaving(false);
    }
  }, [detail, form, dirty, saving, key, database, run, load, store]);

  useEffect(() => {
    store().registerCommands(tabId, { refresh: () => void load(), commit: () => void save(), pendingChanges: () => (dirty ? 1 : 0) });
    return () => store().unregisterCommands(tabId);
  }, [store, tabId, load, save, dirty]);

  const select = async (u: DBUser) => {
    const label = userLabel(u);
    if (label === selected) return;
    if (dirty) {
      const ok = await store().confirm({
        title: 'Discard unsaved user changes?',
        message: detail ? `You have unsaved changes to “${userLabel(detail.user)}”.` : 'You have unsaved changes.',
        confirmLabel: 'Discard',
        tone: 'danger',
      });
      if (!ok) return;
    }
    selectedRef.current = label;
    setSelected(label);
    await loadDetail(u);
  };

  const copySql = async () => {
    if (!detail || !form) return;
    try {
      const sql = await ClientService.BuildUpdateUserSQL(key, database, updateRequest(detail, form));
      if (!sql.trim()) return store().toast('info', 'No pending changes');
      await copyAndToast(sql, 'Copied SQL to clipboard');
    } catch (err) {
      store().toast('error', 'Could not generate SQL', errorMessage(err));
    }
  };

  const drop = async () => {
    if (!detail) return;
    const label = userLabel(detail.user);
    try {
      const sql = await ClientService.BuildDropUserSQL(key, database, detail.user.name, detail.user.host ?? '');
      const ok = await store().confirm({
        title: `Drop user “${label}”?`,
        message: 'This permanently removes the user account and revokes its access.',
        sql,
        dialect: kind || 'postgres',
        confirmLabel: 'Drop User',
        tone: 'danger',
        env,
      });
      if (!ok) return;
      setSaving(true);
      if (await run(sql)) {
        store().toast('info', `Dropped ${label}`);
        selectedRef.current = '';
        await load();
      }
    } catch (err) {
      store().toast('error', 'Could not drop user', errorMessage(err));
    } finally {
      setSaving(false);
    }
  };

  return { list, loading, listError, selected, detail, detailLoading, detailError, form, setForm, showPassword, setShowPassword, dirty, saving, load, select, run, save, copySql, drop };
}

export type UsersData = ReturnType<typeof useUsersData>;
