import { protectionLevels, resolveProtection, type Protection } from '@/lib/protection';
import { envTag } from '@/ui/badges';
import { FormField, SegmentedControl } from '@/ui/inputs';
import { ProtectionIcon } from '@/ui/ProtectionIcon';

// Stand-in with the shared picker's props until the write-review picker is on main.
export type ProtectionChoice = '' | Protection;

const levels: Protection[] = ['open', 'confirm', 'locked'];

export function ProtectionPicker({ value, env, onChange }: { value: ProtectionChoice; env: string | undefined; onChange: (value: ProtectionChoice) => void }) {
  const hint = value
    ? protectionLevels[value].summary
    : `Follows the ${envTag(env).label} tag: ${protectionLevels[resolveProtection('', env)].label}. ${protectionLevels[resolveProtection('', env)].summary}`;
  return (
    <FormField label="Protection" hint={hint}>
      <div>
        <SegmentedControl
          value={value}
          onChange={onChange}
          options={[
            { value: '' as ProtectionChoice, label: 'Follow tag' },
            ...levels.map((l) => ({
              value: l as ProtectionChoice,
              label: (
                <span className="inline-flex items-center gap-1">
                  <ProtectionIcon level={l} />
                  {protectionLevels[l].label}
                </span>
              ),
            })),
          ]}
        />
      </div>
    </FormField>
  );
}
