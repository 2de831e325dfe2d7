import { afterEach, describe, expect, it, vi } from 'vitest';
import * as ConnectionService from '@/api/gen/ConnectionService';
import { initialState, useAppStore } from '@/store/appStore';
import { keyNoticeText, showKeyNotice } from './keyNotice';

afterEach(() => {
  useAppStore.setState(initialState());
  vi.restoreAllMocks();
});

describe('keyNoticeText', () => {
  it.each([
    [{ newKey: false, unreadablePasswords: 3, movedKeyFile: '' }, null],
    [
      { newKey: true, unreadablePasswords: 2, movedKeyFile: '/home/u/.local/share/brume/.secret-key.invalid-17' },
      '2 saved passwords can no longer be read; enter them again in their connections. ' +
        'The old key file was moved to /home/u/.local/share/brume/.secret-key.invalid-17.',
    ],
    [
      { newKey: true, unreadablePasswords: 1, movedKeyFile: '' },
      '1 saved password can no longer be read; enter it again in its connection.',
    ],
  ])('%j', (notice, detail) => {
    const text = keyNoticeText(notice);
    expect(text?.detail ?? null).toBe(detail);
    if (text) expect(text.title).toBe('The encryption key of saved passwords changed');
  });
});

describe('showKeyNotice', () => {
  it('toasts once when the key changed and stays quiet otherwise', async () => {
    const take = vi
      .spyOn(ConnectionService, 'TakeKeyNotice')
      .mockResolvedValueOnce({ newKey: true, unreadablePasswords: 4, movedKeyFile: '/d/.secret-key.invalid-1' } as never)
      .mockResolvedValueOnce({ newKey: false, unreadablePasswords: 0, movedKeyFile: '' } as never);
    await showKeyNotice();
    await showKeyNotice();
    expect(take).toHaveBeenCalledTimes(2);
    const toasts = useAppStore.getState().toasts;
    expect(toasts).toHaveLength(1);
    expect(toasts[0].kind).toBe('error');
    expect(toasts[0].detail).toContain('4 saved passwords can no longer be read');
    expect(toasts[0].detail).toContain('/d/.secret-key.invalid-1');
  });

  it('does not stop the start when the back end cannot answer', async () => {
    vi.spyOn(ConnectionService, 'TakeKeyNotice').mockRejectedValueOnce(new Error('gone') as never);
    await expect(showKeyNotice()).resolves.toBeUndefined();
    expect(useAppStore.getState().toasts).toHaveLength(0);
  });
});
