import type { ComponentType } from 'react';
import { ChangesTab } from '@/changes/ChangesTab';
import { SqlEditorTab } from '@/editor/SqlEditorTab';
import { SchemaSidebar } from '@/sidebar/SchemaSidebar';
import { NewTableDialog } from '@/structure/NewTableDialog';
import { TableStructureScreen } from '@/structure/TableStructureView';
import { TableDataTab } from '@/table/TableDataTab';
import { QueryHistoryPanel } from '@/history/QueryHistoryPanel';
import { SqlConsolePanel } from '@/history/SqlConsolePanel';
import { ConnectionForm } from '@/connections/ConnectionForm';
import { ConnectionsBackupDialog } from '@/connections/ConnectionsBackupDialog';
import { ConnectionsHome } from '@/connections/ConnectionsHome';
import { ImportUrlDialog } from '@/connections/ImportUrlDialog';
import { CommandPalette } from '@/palette/CommandPalette';
import { HostKeyDialog } from '@/connections/HostKeyDialog';
import { PasswordDialog } from '@/connections/PasswordDialog';
import { ObjectsTab } from '@/tools/ObjectsTab';
import { ProcessesTab } from '@/tools/ProcessesTab';
import { SchemaDiffTab } from '@/tools/SchemaDiffTab';
import { BackupRestoreDialog } from '@/dump/BackupRestoreDialog';
import { RedisConsoleTab } from '@/redis/RedisConsoleTab';
import { RedisKeyBrowser } from '@/redis/RedisKeyBrowser';
import { RedisKeyTab } from '@/redis/RedisKeyTab';

// Screens, panels and dialogs that other parts of the interface provide. A missing one
// is shown as a plain placeholder naming it (see Slot).
/* eslint-disable @typescript-eslint/no-explicit-any */
export const screens: Record<string, ComponentType<any> | undefined> = {
  // Tabs
  ServicesPage: undefined,
  ConnectionsHome,
  TableDataTab,
  SqlEditorTab,
  CollectionTab: undefined,
  MongoShellTab: undefined,
  RedisKeyTab,
  RedisConsoleTab,
  ChangesTab,
  ErDiagramTab: undefined,
  UsersTab: undefined,
  ProcessesTab,
  ObjectsTab,
  SchemaDiffTab,
  // Parts of tabs
  TableStructureView: TableStructureScreen,
  // Sidebar and panels
  SchemaSidebar,
  RedisKeyBrowser,
  QueryHistoryPanel,
  SqlConsolePanel,
  CommandPalette,
  // Dialogs
  NewServiceDialog: undefined,
  ImportUrlDialog,
  ImportAppDialog: undefined,
  ConnectionsBackupDialog,
  ConnectionForm,
  NewTableDialog,
  FindInDatabaseDialog: undefined,
  BackupRestoreDialog,
  HostKeyDialog,
  PasswordDialog,
};
