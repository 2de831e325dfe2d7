import { FolderOpen, X } from 'lucide-react';
import type { CancellablePromise } from '@/bridge';
import { errorMessage, isCancelled } from '@/lib/errors';
import { useAppStore } from '@/store/appStore';
import { IconButton } from '@/ui/buttons';
import { TextInput } from '@/ui/inputs';

const toastFailure = (message: string) => useAppStore.getState().toast('error', 'Could not pick file', message);

// Runs a native file picker and hands over the chosen path. A cancelled picker answers
// the empty path and changes nothing; without a desktop window (headless) the picker fails,
// onError hears why (a toast by default), and the path can still be typed or pasted into
// the field.
export async function pickPath(picker: () => CancellablePromise<string>, onPath: (path: string) => void, onError: (message: string) => void = toastFailure): Promise<void> {
  try {
    const path = await picker();
    if (path) onPath(path);
  } catch (err) {
    if (!isCancelled(err)) onError(errorMessage(err));
  }
}

export function PathField({
  value,
  onChange,
  placeholder,
  browseLabel,
  onBrowse,
  clearLabel,
  inputLabel,
}: {
  value: string;
  onChange: (path: string) => void;
  placeholder?: string;
  browseLabel: string;
  onBrowse: () => void;
  clearLabel?: string;
  inputLabel?: string;
}) {
  return (
    <div className="flex items-center gap-1">
      <TextInput mono value={value} aria-label={inputLabel} placeholder={placeholder} onChange={(e) => onChange(e.target.value)} />
      {clearLabel && value && (
        <IconButton label={clearLabel} size="sm" onClick={() => onChange('')}>
          <X className="size-3.5" />
        </IconButton>
      )}
      <IconButton label={browseLabel} onClick={onBrowse}>
        <FolderOpen className="size-3.5" />
      </IconButton>
    </div>
  );
}
