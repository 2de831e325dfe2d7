import { useCallback, useEffect, useRef, useState } from 'react';
import * as ConnectionService from '@/api/gen/ConnectionService';
import type { ImportCandidate, ImportSource } from '@/api/gen/types';
import { errorMessage } from '@/lib/errors';
import { useAppStore } from '@/store/appStore';
import { initialSelection } from './importModel';

// The source id of a picked file.
export const FILE_SOURCE = 'file';

// The import's sources and what the chosen one holds. The first source with connections is
// read on opening; only the latest read counts, and nothing lands after the dialog closed.
export function useImportScan() {
  const [sources, setSources] = useState<ImportSource[]>([]);
  const [loadingSources, setLoadingSources] = useState(true);
  const [chosenSource, setChosenSource] = useState<string | null>(null);
  const [filePath, setFilePath] = useState('');
  const [candidates, setCandidates] = useState<ImportCandidate[]>([]);
  const [scanning, setScanning] = useState(false);
  const [error, setError] = useState('');
  const [selected, setSelected] = useState<Record<string, boolean>>({});
  const [filter, setFilter] = useState('');
  const open = useRef(true);
  const scanSeq = useRef(0);

  const scan = useCallback(async (sourceId: string, path: string) => {
    const seq = ++scanSeq.current;
    setScanning(true);
    setError('');
    setFilter('');
    try {
      const found = (await ConnectionService.ScanImportSource(sourceId, path)) ?? [];
      if (!open.current || seq !== scanSeq.current) return;
      setCandidates(found);
      setSelected(initialSelection(found));
    } catch (err) {
      if (!open.current || seq !== scanSeq.current) return;
      setCandidates([]);
      setSelected({});
      setError(errorMessage(err));
    } finally {
      if (open.current && seq === scanSeq.current) setScanning(false);
    }
  }, []);

  useEffect(() => {
    open.current = true;
    ConnectionService.DetectImportSources().then(
      (list) => {
        if (!open.current) return;
        const all = list ?? [];
        setSources(all);
        setLoadingSources(false);
        const first = all.find((s) => s.detected && s.count > 0) ?? all.find((s) => s.detected);
        if (first) {
          setChosenSource(first.id);
          void scan(first.id, '');
        }
      },
      (err) => {
        if (!open.current) return;
        setLoadingSources(false);
        setError(errorMessage(err));
      },
    );
    return () => {
      open.current = false;
    };
  }, [scan]);

  const chooseSource = (id: string) => {
    setFilePath('');
    setChosenSource(id);
    void scan(id, '');
  };

  const chooseFile = async () => {
    try {
      const path = await ConnectionService.PickImportFile();
      if (!path) return;
      setChosenSource(FILE_SOURCE);
      setFilePath(path);
      void scan(FILE_SOURCE, path);
    } catch (err) {
      useAppStore.getState().toast('error', 'Could not open file', errorMessage(err));
    }
  };

  return { sources, loadingSources, chosenSource, filePath, candidates, scanning, error, selected, setSelected, filter, setFilter, chooseSource, chooseFile };
}

export type ImportScan = ReturnType<typeof useImportScan>;
