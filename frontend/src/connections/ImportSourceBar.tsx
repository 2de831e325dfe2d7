import { FileUp } from 'lucide-react';
import { LoadingSpinner, PushButton } from '@/ui/buttons';
import { cx } from '@/ui/cx';
import { baseName } from './importModel';
import { ImportSourceButton } from './ImportSourceButton';
import { FILE_SOURCE, type ImportScan } from './useImportScan';

// The apps found on this machine, and the button that picks an exported file instead.
export function ImportSourceBar({ scan }: { scan: ImportScan }) {
  const { sources, chosenSource, filePath } = scan;
  return (
    <div className="mb-3 flex flex-wrap items-center gap-2">
      {scan.loadingSources ? (
        <div className="flex h-8 items-center gap-2 text-sm text-fg-muted">
          <LoadingSpinner /> Scanning installed apps…
        </div>
      ) : (
        sources.map((s) => <ImportSourceButton key={s.id} source={s} chosen={chosenSource === s.id} onChoose={() => scan.chooseSource(s.id)} />)
      )}
      <PushButton
        className={cx('ml-auto', chosenSource === FILE_SOURCE && 'ring-1 ring-accent/60')}
        icon={<FileUp className="size-3.5" />}
        onClick={() => void scan.chooseFile()}
      >
        {filePath ? baseName(filePath) : 'Choose File…'}
      </PushButton>
    </div>
  );
}
