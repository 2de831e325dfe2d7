import { createContext, useContext, type ComponentType } from 'react';
import { Construction } from 'lucide-react';
import { EmptyState } from '@/ui/EmptyState';
import { PushButton } from '@/ui/buttons';
import { ModalFrame } from '@/ui/ModalFrame';

// Each screen takes props of its own; a slot passes on whatever its caller gave.
// eslint-disable-next-line @typescript-eslint/no-explicit-any -- no narrower type accepts every screen
export type ScreenTable = Record<string, ComponentType<any> | undefined>;

// The screens of this build, provided by AppRoot. Screens that show other screens read
// the table here: importing it would import every screen back into them.
export const ScreenTableContext = createContext<ScreenTable>({});

export const useScreens = (): ScreenTable => useContext(ScreenTableContext);

export function Slot({ name, ...props }: { name: string } & Record<string, unknown>) {
  const Screen = useScreens()[name];
  if (Screen) return <Screen {...props} />;
  return (
    <div data-placeholder={name} className="h-full">
      <EmptyState icon={<Construction className="size-5" />} title={name}>
        This screen is not part of this build yet.
      </EmptyState>
    </div>
  );
}

export function DialogSlot({ name, onClose, ...props }: { name: string; onClose: () => void } & Record<string, unknown>) {
  const Dialog = useScreens()[name];
  if (Dialog) return <Dialog onClose={onClose} {...props} />;
  return (
    <ModalFrame open onClose={onClose} title={name} footer={<PushButton onClick={onClose}>Close</PushButton>}>
      <div data-placeholder={name} className="text-sm text-fg-muted">
        This dialog is not part of this build yet.
      </div>
    </ModalFrame>
  );
}
