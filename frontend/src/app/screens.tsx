import type { ComponentType } from 'react';
import { SchemaSidebar } from '@/sidebar/SchemaSidebar';
import { TableDataTab } from '@/table/TableDataTab';
import { QueryHistoryPanel } from '@/history/QueryHistoryPanel';
import { SqlConsolePanel } from '@/history/SqlConsolePanel';
import { ConnectionForm } from '@/connections/ConnectionForm';
import { ConnectionsBackupDialog } from '@/connections/ConnectionsBackupDialog';
import { ConnectionsHome } from '@/connections/ConnectionsHome';
import { ImportUrlDialog } from '@/connections/ImportUrlDialog';
import { CommandPalette } from '@/palette/CommandPalette';

// Screens, panels and dialogs that other parts of the interface provide. A missing one
// is shown as a plain placeholder naming it (see Slot).
/* eslint-disable @typescript-eslint/no-explicit-any */
export const screens: Record<string, ComponentType<any> | undefined> = {
  // Tabs
  ServicesPage: undefined,
  ConnectionsHome,
  TableDataTab,
  SqlEditorTab: undefined,
  CollectionTab: undefined,
  MongoShellTab: undefined,
  RedisKeyTab: undefined,
  RedisConsoleTab: undefined,
  ChangesTab: undefined,
  ErDiagramTab: undefined,
  UsersTab: undefined,
  ProcessesTab: undefined,
  ObjectsTab: undefined,
  SchemaDiffTab: undefined,
  // Sidebar and panels
  SchemaSidebar,
  QueryHistoryPanel,
  SqlConsolePanel,
  CommandPalette,
  // Dialogs
  NewServiceDialog: undefined,
  ImportUrlDialog,
  ImportAppDialog: undefined,
  ConnectionsBackupDialog,
  ConnectionForm,
  NewTableDialog: undefined,
  FindInDatabaseDialog: undefined,
  BackupRestoreDialog: undefined,
  HostKeyDialog: undefined,
  PasswordDialog: undefined,
};
