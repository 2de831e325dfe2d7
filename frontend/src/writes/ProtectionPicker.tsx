import { protectionLevels, resolveProtection, type Protection } from '@/lib/protection';
import { envTag } from '@/ui/badges';
import { FormField, SegmentedControl } from '@/ui/inputs';
import { ProtectionIcon } from '@/ui/ProtectionIcon';

export type ProtectionChoice = '' | Protection;

export function protectionHint(value: ProtectionChoice, env: string | undefined): string {
  if (value) return protectionLevels[value].summary;
  const level = protectionLevels[resolveProtection('', env)];
  return `Follows the ${envTag(env).label} tag: ${level.label}. ${level.summary}`;
}

const levels: Protection[] = ['open', 'confirm', 'locked'];
const options = [
  { value: '' as ProtectionChoice, label: 'Follow tag' },
  ...levels.map((l) => ({
    value: l as ProtectionChoice,
    label: (
      <>
        <ProtectionIcon level={l} />
        {protectionLevels[l].label}
      </>
    ),
  })),
];

export function ProtectionPicker({
  value,
  env,
  onChange,
  className,
}: {
  value: ProtectionChoice;
  env: string | undefined;
  onChange: (value: ProtectionChoice) => void;
  className?: string;
}) {
  return (
    <FormField label="Protection" hint={protectionHint(value, env)} className={className}>
      <SegmentedControl value={value} options={options} onChange={onChange} fill label="Protection" />
    </FormField>
  );
}
