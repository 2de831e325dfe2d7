import { useEffect, useState } from 'react';
import * as ClientService from '@/api/gen/ClientService';
import type { DBUserDetail } from '@/api/gen/types';
import { updateRequest, type UserForm } from './userModel';

// The statements that saving the form would run, built by the server while the preview is
// open; it follows the form.
export function useUserSqlPreview(sessionKey: string, database: string, detail: DBUserDetail | null, form: UserForm | null, dirty: boolean) {
  const [open, setOpen] = useState(false);
  const [sql, setSql] = useState('');
  useEffect(() => {
    if (!dirty) return setSql('');
    if (!open || !detail || !form) return;
    let live = true;
    ClientService.BuildUpdateUserSQL(sessionKey, database, updateRequest(detail, form)).then(
      (text) => live && setSql(text),
      () => {},
    );
    return () => {
      live = false;
    };
  }, [dirty, open, detail, form, sessionKey, database]);
  return { open, toggle: () => setOpen((v) => !v), sql };
}
