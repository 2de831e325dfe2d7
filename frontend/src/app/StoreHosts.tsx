// The application store wired into the dialog and toast primitives, which take props only.
import { useAppStore } from '@/store/appStore';
import { ConfirmDialog } from '@/ui/ConfirmDialog';
import { ToastStack } from '@/ui/ToastStack';

export function ConfirmHost() {
  const state = useAppStore((s) => s.confirmState);
  return <ConfirmDialog state={state} />;
}

export function ToastHost() {
  const toasts = useAppStore((s) => s.toasts);
  const dismiss = useAppStore((s) => s.dismissToast);
  return <ToastStack toasts={toasts} onDismiss={dismiss} />;
}
