import { copyText } from '@/lib/clipboard';
import { useAppStore } from '@/store/appStore';
import { rowsToTsv } from './copyFormats';
import type { Row } from './gridModel';

export async function copyAndToast(text: string, title: string, detail?: string): Promise<boolean> {
  const ok = await copyText(text);
  const { toast } = useAppStore.getState();
  if (ok) toast('success', title, detail);
  else toast('error', 'Could not copy to clipboard');
  return ok;
}

export function copyRowsAsTsv(order: readonly number[], rows: readonly Row[]): void {
  void copyAndToast(rowsToTsv(order, rows), `Copied ${rows.length} rows (TSV)`);
}
