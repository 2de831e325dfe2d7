import { useState } from 'react';
import { SidebarSearch } from '@/sidebar/SidebarSearch';

// The SCAN pattern: Enter searches with it, Escape goes back to every key.
export function KeyPatternInput({ onSearch, onReset }: { onSearch: (pattern: string) => void; onReset: () => void }) {
  const [pattern, setPattern] = useState('*');
  return (
    <div className="shrink-0 px-2 pt-1.5 pb-2">
      <SidebarSearch
        label="Key pattern"
        value={pattern}
        placeholder="SCAN pattern (e.g. user:*) ↩"
        onChange={setPattern}
        onKeyDown={(e) => {
          if (e.key === 'Enter') {
            e.preventDefault();
            const next = pattern.trim() || '*';
            setPattern(next);
            onSearch(next);
          } else if (e.key === 'Escape') {
            e.preventDefault();
            e.stopPropagation();
            setPattern('*');
            onReset();
          }
        }}
        inputClassName="pr-2 font-mono text-xs placeholder:font-sans"
      />
    </div>
  );
}
