import type { ComponentType } from 'react';
import { CommandPalette } from '@/palette/CommandPalette';

// Screens, panels and dialogs that other parts of the interface provide. A missing one
// is shown as a plain placeholder naming it (see Slot).
/* eslint-disable @typescript-eslint/no-explicit-any */
export const screens: Record<string, ComponentType<any> | undefined> = {
  // Tabs
  ServicesPage: undefined,
  ConnectionsHome: undefined,
  TableDataTab: undefined,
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
  SchemaSidebar: undefined,
  QueryHistoryPanel: undefined,
  SqlConsolePanel: undefined,
  CommandPalette,
  // Dialogs
  NewServiceDialog: undefined,
  ImportUrlDialog: undefined,
  ImportAppDialog: undefined,
  ConnectionsBackupDialog: undefined,
  ConnectionForm: undefined,
  NewTableDialog: undefined,
  FindInDatabaseDialog: undefined,
  BackupRestoreDialog: undefined,
  HostKeyDialog: undefined,
  PasswordDialog: undefined,
};
