import { engineLabels } from '@/lib/constants';
import { engineTile } from '@/ui/badges';
import { cx } from '@/ui/cx';
import { EngineLogo } from '@/ui/EngineLogo';
import { FormField } from '@/ui/inputs';
import { formEngines } from './formModel';

// The connection form's engine choice: one button per engine.
export function EnginePicker({ value, onChange }: { value: string; onChange: (kind: string) => void }) {
  return (
    <FormField label="Database engine">
      <div className="grid grid-cols-7 gap-1.5" role="group" aria-label="Database engine">
        {formEngines.map((kind) => {
          const on = value === kind;
          return (
            <button
              key={kind}
              type="button"
              aria-pressed={on}
              onClick={() => onChange(kind)}
              className={cx(
                'flex flex-col items-center gap-1 rounded-lg px-1 py-2 text-2xs font-medium ring-1 ring-inset transition-colors',
                on ? 'bg-accent/15 text-fg ring-accent' : 'text-fg-muted ring-line-soft hover:bg-hover hover:text-fg',
              )}
            >
              <EngineLogo engine={kind} className={cx('size-5', engineTile(kind).fg)} />
              {engineLabels[kind]}
            </button>
          );
        })}
      </div>
    </FormField>
  );
}
