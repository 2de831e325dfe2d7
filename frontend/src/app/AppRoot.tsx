import { useEffect, useRef, useState } from 'react';
import { useShallow } from 'zustand/react/shallow';
import { on, onCallFailure } from '@/bridge';
import type { DownloadProgress, InstanceView, LogBatch, SQLLogEntry } from '@/api/gen/types';
import { EVENTS, isFixedWorkspace, SIDEBAR_WIDTH_KEY } from '@/lib/constants';
import { readStorage, writeStorage } from '@/lib/storage';
import { splitShown, useAppStore } from '@/store/appStore';
import type { Modal } from '@/store/types';
import { ConnectionLostBanner } from '@/shell/ConnectionLostBanner';
import { ProductionBar, TabBar } from '@/shell/TabBar';
import { WorkspaceRail } from '@/shell/WorkspaceRail';
import { WorkspaceSidebar } from '@/shell/WorkspaceSidebar';
import { handleKeyDown, handleMenuAction } from './commands';
import { PageAskHost } from './PageAskHost';
import { clampSidebar, LOG_LINES_KEPT, SIDEBAR_DEFAULT, splitPercent, storedSidebarWidth } from './layout';
import { DialogSlot, ScreenTableContext, Slot } from './Slot';
import { ConfirmHost, ToastHost } from './StoreHosts';
import { TabPane } from './TabPane';
import { WorkspaceEmptyState } from './WorkspaceEmptyState';
import { screens } from './screens';

function useBackendEvents() {
  useEffect(() => {
    const store = useAppStore.getState;
    const offs = [
      on(EVENTS.engineStatus, (d) => d && store().upsertInstance(d as InstanceView)),
      on(EVENTS.engineLogs, (d) => {
        const batch = d as LogBatch | null;
        const lines = batch?.lines ?? [];
        if (!batch || lines.length === 0) return;
        useAppStore.setState((s) => {
          const all = [...(s.logs[batch.instanceId] ?? []), ...lines];
          return { logs: { ...s.logs, [batch.instanceId]: all.length > LOG_LINES_KEPT ? all.slice(-LOG_LINES_KEPT) : all } };
        });
      }),
      on(EVENTS.engineDownload, (d) => {
        const p = d as DownloadProgress | null;
        if (!p) return;
        useAppStore.setState((s) => ({ downloads: { ...s.downloads, [`${p.engine}@${p.version}`]: p } }));
      }),
      on(EVENTS.sqlLog, (d) => d && store().appendSqlLog(d as SQLLogEntry)),
      on(EVENTS.menuAction, handleMenuAction),
      // A session the back end no longer has (closed by a restore, a stop, a crash): its
      // screens turn to the Disconnected state with Reconnect instead of failing every call.
      onCallFailure((args, err) => {
        const key = args[0];
        if (err.message === 'not connected' && typeof key === 'string' && store().sessions[key]) store().dropSession(key);
      }),
      on(EVENTS.trayOpenInstance, (d) => {
        if (typeof d !== 'string') return;
        window.focus();
        void store().openInstance(d);
      }),
    ];
    return () => offs.forEach((off) => off());
  }, []);
}

// One drag at a time: starting a drag ends the one in progress.
let endDrag: (() => void) | null = null;

function startDrag(onMove: (e: PointerEvent) => void, onEnd?: () => void) {
  endDrag?.();
  const move = (e: PointerEvent) => onMove(e);
  const up = () => finish();
  const finish = () => {
    window.removeEventListener('pointermove', move);
    window.removeEventListener('pointerup', up);
    window.removeEventListener('pointercancel', up);
    document.body.style.cursor = '';
    endDrag = null;
    onEnd?.();
  };
  window.addEventListener('pointermove', move);
  window.addEventListener('pointerup', up);
  window.addEventListener('pointercancel', up);
  document.body.style.cursor = 'col-resize';
  endDrag = finish;
}

function ModalHost({ modal }: { modal: Modal }) {
  const close = () => useAppStore.getState().set({ modal: null });
  switch (modal.type) {
    case 'new-service':
      return <DialogSlot name="NewServiceDialog" onClose={close} />;
    case 'import-url':
      return <DialogSlot name="ImportUrlDialog" onClose={close} />;
    case 'import-app':
      return <DialogSlot name="ImportAppDialog" onClose={close} />;
    case 'backup-connections':
      return <DialogSlot name="ConnectionsBackupDialog" onClose={close} initialMode={modal.mode} connectionIds={modal.connectionIds} />;
    case 'connection':
      return <DialogSlot name="ConnectionForm" onClose={close} connectionId={modal.id} initialDraft={modal.draft} />;
    case 'new-table':
      return <DialogSlot name="NewTableDialog" onClose={close} sessionKey={modal.sessionKey} database={modal.database} dialect={modal.dialect} />;
    case 'find-in-db':
      return <DialogSlot name="FindInDatabaseDialog" onClose={close} sessionKey={modal.sessionKey} database={modal.database} />;
    case 'dump-restore':
      return (
        <DialogSlot
          name="BackupRestoreDialog"
          onClose={close}
          sessionKey={modal.sessionKey}
          database={modal.database}
          initialMode={modal.mode}
          initialTables={modal.initialTables}
        />
      );
    default:
      return null;
  }
}

function PalettePlaceholder() {
  const close = () => useAppStore.getState().set({ paletteOpen: false });
  useEffect(() => {
    const onKey = (e: KeyboardEvent) => {
      if (e.key === 'Escape') close();
    };
    window.addEventListener('keydown', onKey);
    return () => window.removeEventListener('keydown', onKey);
  }, []);
  return (
    <div className="fixed inset-0 z-40 bg-black/40" onMouseDown={(e) => e.target === e.currentTarget && close()}>
      <div data-placeholder="CommandPalette" className="mx-auto mt-[12vh] w-[560px] rounded-xl bg-panel p-4 text-sm text-fg-muted shadow-[var(--shadow-pop)]">
        CommandPalette is not part of this build yet.
      </div>
    </div>
  );
}

export function AppRoot() {
  const s = useAppStore(
    useShallow((st) => ({
      workspace: st.workspace,
      tabs: st.tabs,
      activeTabId: st.activeTabId,
      splitTabId: st.splitTabId,
      focusedPane: st.focusedPane,
      sidebarOpen: st.sidebarOpen,
      historyOpen: st.historyOpen,
      consoleOpen: st.consoleOpen,
      paletteOpen: st.paletteOpen,
      modal: st.modal,
      hostKeyPrompt: st.hostKeyPrompt,
      passwordPrompt: st.passwordPrompt,
    })),
  );
  const [sidebarWidth, setSidebarWidth] = useState(() => storedSidebarWidth(readStorage(SIDEBAR_WIDTH_KEY)));
  const [split, setSplit] = useState(50);
  const mainRef = useRef<HTMLDivElement>(null);
  useBackendEvents();

  useEffect(() => {
    window.addEventListener('keydown', handleKeyDown);
    return () => window.removeEventListener('keydown', handleKeyDown);
  }, []);

  const session = !isFixedWorkspace(s.workspace);
  const showSidebar = s.sidebarOpen && session;
  const activeExists = s.tabs.some((t) => t.id === s.activeTabId);
  const shown = splitShown(s);
  const secondaryFocused = shown && s.focusedPane === 'secondary';

  const onSidebarDrag = (e: React.PointerEvent) => {
    e.preventDefault();
    const startX = e.clientX;
    const startWidth = sidebarWidth;
    let width = startWidth;
    startDrag(
      (ev) => {
        width = clampSidebar(startWidth + ev.clientX - startX);
        setSidebarWidth(width);
      },
      () => writeStorage(SIDEBAR_WIDTH_KEY, String(width)),
    );
  };

  const onSplitDrag = (e: React.PointerEvent) => {
    e.preventDefault();
    const el = mainRef.current;
    if (!el) return;
    startDrag((ev) => {
      const r = el.getBoundingClientRect();
      setSplit(splitPercent(ev.clientX, r.left, r.width));
    });
  };

  return (
    <ScreenTableContext value={screens}>
      <div className="flex h-full flex-col bg-canvas text-fg">
        <ConnectionLostBanner />
        <ProductionBar />
        <TabBar />
        <div className="flex min-h-0 flex-1">
          <WorkspaceRail />
          {showSidebar && (
            <div className="relative shrink-0 border-r border-line-soft" style={{ width: sidebarWidth }}>
              <WorkspaceSidebar sessionKey={s.workspace} />
              <div
                role="separator"
                aria-label="Resize sidebar"
                title="Drag to resize · Double-click to reset"
                onPointerDown={onSidebarDrag}
                onDoubleClick={() => {
                  setSidebarWidth(SIDEBAR_DEFAULT);
                  writeStorage(SIDEBAR_WIDTH_KEY, String(SIDEBAR_DEFAULT));
                }}
                className="absolute top-0 -right-1 z-10 h-full w-[7px] cursor-col-resize hover:bg-accent/30"
              />
            </div>
          )}
          <div className="flex min-w-0 flex-1 flex-col">
            <div className="flex min-h-0 flex-1">
              <div ref={mainRef} className="relative min-w-0 flex-1">
                {!activeExists && (session ? <WorkspaceEmptyState /> : null)}
                {s.tabs.map((tab) => {
                  const primary = tab.id === s.activeTabId;
                  const secondary = shown && tab.id === s.splitTabId;
                  const style = shown
                    ? primary
                      ? { right: `${100 - split}%` }
                      : secondary
                        ? { left: `${split}%` }
                        : undefined
                    : undefined;
                  return (
                    <TabPane
                      key={tab.id}
                      tab={tab}
                      active={primary || secondary}
                      pane={secondary ? 'secondary' : 'primary'}
                      focused={secondary ? secondaryFocused : !secondaryFocused}
                      split={shown}
                      style={style}
                    />
                  );
                })}
                {shown && (
                  <div
                    role="separator"
                    aria-label="Resize split pane"
                    title="Drag to resize · Double-click to reset 50/50"
                    onPointerDown={onSplitDrag}
                    onDoubleClick={() => setSplit(50)}
                    style={{ left: `calc(${split}% - 3px)` }}
                    className="absolute top-0 z-10 h-full w-[7px] cursor-col-resize before:absolute before:inset-y-0 before:left-[3px] before:w-px before:bg-line hover:bg-accent/30"
                  />
                )}
              </div>
              {s.historyOpen &&
                (screens.QueryHistoryPanel ? (
                  <Slot name="QueryHistoryPanel" />
                ) : (
                  <div className="w-[340px] shrink-0 border-l border-line-soft bg-sidebar">
                    <Slot name="QueryHistoryPanel" />
                  </div>
                ))}
            </div>
            {s.consoleOpen &&
              (screens.SqlConsolePanel ? (
                <Slot name="SqlConsolePanel" />
              ) : (
                <div className="h-[220px] shrink-0 border-t border-line-soft bg-sidebar">
                  <Slot name="SqlConsolePanel" />
                </div>
              ))}
          </div>
        </div>
        {s.paletteOpen && (screens.CommandPalette ? <Slot name="CommandPalette" /> : <PalettePlaceholder />)}
        {s.modal && <ModalHost modal={s.modal} />}
        <ConfirmHost />
        {s.hostKeyPrompt && <DialogSlot name="HostKeyDialog" onClose={() => useAppStore.getState().set({ hostKeyPrompt: null })} />}
        {s.passwordPrompt && <DialogSlot name="PasswordDialog" onClose={() => useAppStore.getState().set({ passwordPrompt: null })} />}
        <PageAskHost />
        <ToastHost />
      </div>
    </ScreenTableContext>
  );
}
