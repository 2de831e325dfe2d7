import * as ConnectionService from '@/api/gen/ConnectionService';
import type { KeyNotice } from '@/api/gen/types';
import { useAppStore } from '@/store/appStore';

// The words of the once-at-start notice, or null when the key did not change.
export function keyNoticeText(notice: KeyNotice): { title: string; detail: string } | null {
  if (!notice.newKey) return null;
  const n = notice.unreadablePasswords;
  const parts = [
    n === 1
      ? '1 saved password can no longer be read; enter it again in its connection.'
      : `${n} saved passwords can no longer be read; enter them again in their connections.`,
  ];
  if (notice.movedKeyFile) parts.push(`The old key file was moved to ${notice.movedKeyFile}.`);
  return { title: 'The encryption key of saved passwords changed', detail: parts.join(' ') };
}

// Asks the back end once, at start, whether a new key replaced the one of the stored secrets.
export async function showKeyNotice(): Promise<void> {
  try {
    const text = keyNoticeText(await ConnectionService.TakeKeyNotice());
    if (text) useAppStore.getState().toast('error', text.title, text.detail);
  } catch {
    // Nothing to tell: the start-up goes on.
  }
}
