import { Slot } from '@/app/Slot';
import { engineFamily } from '@/lib/engines';
import { SessionPlaceholder } from '@/shell/WorkspaceSidebar';
import { useAppStore } from '@/store/appStore';
import type { OpenMenu } from './openMenu';
import { SchemaBrowser } from './SchemaBrowser';

export function SchemaSidebar({ sessionKey, openMenu }: { sessionKey: string; openMenu: OpenMenu }) {
  const entry = useAppStore((s) => s.sessions[sessionKey]);
  if (!entry) return <SessionPlaceholder sessionKey={sessionKey} />;
  if (engineFamily(entry.info.kind) === 'keyvalue') return <Slot name="RedisKeyBrowser" sessionKey={sessionKey} openMenu={openMenu} />;
  return <SchemaBrowser key={sessionKey} sessionKey={sessionKey} entry={entry} openMenu={openMenu} />;
}
