import { useAppStore } from '@/store/appStore';

export function AppRoot() {
  const workspace = useAppStore((s) => s.workspace);
  return (
    <div className="flex h-full bg-canvas text-fg">
      <div className="w-[60px] shrink-0 bg-rail" />
      <div className="flex-1 p-4 text-fg-muted">{workspace}</div>
    </div>
  );
}
