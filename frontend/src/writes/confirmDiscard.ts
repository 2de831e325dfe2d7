import { useAppStore } from '@/store/appStore';

// Asks before staged edits are lost to another load; true when there are none or the user agrees.
export async function confirmDiscard(pending: number): Promise<boolean> {
  if (pending === 0) return true;
  return useAppStore.getState().confirm({
    title: 'Discard pending changes?',
    message: `You have ${pending} uncommitted change(s).`,
    confirmLabel: 'Discard',
    tone: 'danger',
  });
}
