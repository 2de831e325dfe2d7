import { ChangesTab } from '@/changes/ChangesTab';
import { CollectionTab } from '@/documents/CollectionTab';
import { MongoShellTab } from '@/mongo/MongoShellTab';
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
import { ImportAppDialog } from '@/connections/ImportAppDialog';
import { CommandPalette } from '@/palette/CommandPalette';
import { HostKeyDialog } from '@/connections/HostKeyDialog';
import { PasswordDialog } from '@/connections/PasswordDialog';
import { ObjectsTab } from '@/tools/ObjectsTab';
import { ProcessesTab } from '@/tools/ProcessesTab';
import { UsersTab } from '@/tools/UsersTab';
import { SchemaDiffTab } from '@/tools/SchemaDiffTab';
import { BackupRestoreDialog } from '@/dump/BackupRestoreDialog';
import { NewServiceDialog } from '@/services/NewServiceDialog';
import { ServicesPage } from '@/services/ServicesPage';
import { ErDiagramTab } from '@/diagram/ErDiagramTab';
import { FindInDatabaseDialog } from '@/find/FindInDatabaseDialog';
import { RedisConsoleTab } from '@/redis/RedisConsoleTab';
import { RedisKeyBrowser } from '@/redis/RedisKeyBrowser';
import { RedisKeyTab } from '@/redis/RedisKeyTab';
import type { ScreenTable } from './Slot';

// Screens, panels and dialogs that other parts of the interface provide, handed down by
// AppRoot through ScreenTableContext. A missing one is shown as a plain placeholder
// naming it (see Slot).
export const screens: ScreenTable = {
  // Tabs
  ServicesPage,
  ConnectionsHome,
  TableDataTab,
  SqlEditorTab,
  CollectionTab,
  MongoShellTab,
  RedisKeyTab,
  RedisConsoleTab,
  ChangesTab,
  ErDiagramTab,
  UsersTab,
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
  NewServiceDialog,
  ImportUrlDialog,
  ImportAppDialog,
  ConnectionsBackupDialog,
  ConnectionForm,
  NewTableDialog,
  FindInDatabaseDialog,
  BackupRestoreDialog,
  HostKeyDialog,
  PasswordDialog,
};
