import { useAppStore } from '@/store/appStore';

// Asked before anything that would drop a tab's staged edits; true when there are none.
export async function confirmDiscard(pending: number): Promise<boolean> {
  if (pending === 0) return true;
  return useAppStore.getState().confirm({
    title: 'Discard pending changes?',
    message: `You have ${pending} uncommitted change(s).`,
    confirmLabel: 'Discard',
    tone: 'danger',
  });
}
