import { Construction } from 'lucide-react';
import { EmptyState } from '@/ui/EmptyState';
import { PushButton } from '@/ui/buttons';
import { ModalFrame } from '@/ui/ModalFrame';
import { screens } from './screens';

/* eslint-disable @typescript-eslint/no-explicit-any */
export function Slot({ name, ...props }: { name: string } & Record<string, any>) {
  const Screen = screens[name];
  if (Screen) return <Screen {...props} />;
  return (
    <div data-placeholder={name} className="h-full">
      <EmptyState icon={<Construction className="size-5" />} title={name}>
        This screen is not part of this build yet.
      </EmptyState>
    </div>
  );
}

export function DialogSlot({ name, onClose, ...props }: { name: string; onClose: () => void } & Record<string, any>) {
  const Dialog = screens[name];
  if (Dialog) return <Dialog onClose={onClose} {...props} />;
  return (
    <ModalFrame open onClose={onClose} title={name} footer={<PushButton onClick={onClose}>Close</PushButton>}>
      <div data-placeholder={name} className="text-sm text-fg-muted">
        This dialog is not part of this build yet.
      </div>
    </ModalFrame>
  );
}
