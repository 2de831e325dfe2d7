import type { Connection } from '@/api/gen/types';
import { useAppStore } from '@/store/appStore';
import { ConnectionCard } from './ConnectionCard';
import { ContainerBlock } from './ContainerBlock';
import { HomeSection } from './HomeSection';
import { sessionKeyOf, type HomeView } from './homeModel';
import type { HomeActions } from './useHomeActions';
import type { HomeData } from './useHomeData';
import type { HomeDrag } from './useHomeDrag';
import type { HomeMenus } from './useHomeMenus';
import type { HomeSelection } from './useHomeSelection';

const store = () => useAppStore.getState();

// The cards of the Connections home: discovered containers, then the sections of saved
// connections.
export function HomeList({
  view,
  data,
  selection,
  actions,
  drag,
  menus,
  collapsed,
  onCollapse,
  mark,
}: {
  view: HomeView;
  data: HomeData;
  selection: HomeSelection;
  actions: HomeActions;
  drag: HomeDrag;
  menus: HomeMenus;
  collapsed: Set<string>;
  onCollapse: (id: string) => void;
  mark: (folder: string) => 'before' | 'after' | null;
}) {
  const { selectMode, selected } = selection;

  const card = (c: Connection) => (
    <ConnectionCard
      key={c.id}
      conn={c}
      open={data.isOpen(sessionKeyOf(c))}
      connecting={!!data.connecting[sessionKeyOf(c)]}
      selectMode={selectMode}
      selected={selected.has(c.id)}
      showFolder={data.filtering && view.kind !== 'folder'}
      onPointerDown={(e) => {
        if (e.button !== 0 || selectMode || e.metaKey || e.ctrlKey || (e.target as HTMLElement).closest('button')) return;
        drag.startConnection(e, c.id, c.name);
      }}
      onClick={(e) => {
        if (drag.suppressClick.current || (e.target as HTMLElement).closest('button')) return;
        if (selectMode || e.metaKey || e.ctrlKey) selection.toggle(c.id, e.shiftKey);
      }}
      onDoubleClick={() => !selectMode && !drag.suppressClick.current && actions.openOrConnect(c)}
      onContextMenu={(e) => menus.card(e, c)}
      onConnect={() => void store().connectSaved(c.id)}
      onOpen={() => store().switchWorkspace(sessionKeyOf(c))}
      onDisconnect={() => void store().disconnect(sessionKeyOf(c))}
      onEdit={() => actions.edit(c)}
    />
  );

  return (
    <div className="flex flex-col gap-3 p-4">
      {data.shownContainers.length > 0 && !selectMode && (
        <ContainerBlock
          containers={data.shownContainers}
          withHeader={view.kind !== 'docker'}
          collapsed={collapsed.has('__docker')}
          onCollapse={() => onCollapse('__docker')}
          showMenu={menus.show}
        />
      )}
      {data.sections.map((s) => (
        <HomeSection
          key={s.id}
          section={s}
          collapsed={collapsed.has(s.id)}
          onCollapse={() => onCollapse(s.id)}
          selectMode={selectMode}
          selected={selected}
          onSelectAll={selection.setMany}
          dropTarget={drag.connDrag?.target}
          reorderable={data.canReorder}
          mark={s.folder ? mark(s.folder) : null}
          onFolderPointerDown={(e, folder) => drag.startFolder(e, folder)}
          onFolderMenu={menus.folder}
          onNewConnection={actions.newConnection}
          card={card}
        />
      ))}
    </div>
  );
}
