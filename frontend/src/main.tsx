import { StrictMode } from 'react';
import { createRoot } from 'react-dom/client';
import './styles/index.css';
import { initTheme } from '@/lib/theme';
import { AppRoot } from '@/app/AppRoot';
import { UiErrorBoundary } from '@/app/UiErrorBoundary';
import { useAppStore } from '@/store/appStore';
import { startWorkspaceSaving } from '@/store/persistence';
import { isSecondaryWindow } from '@/lib/constants';
import { showKeyNotice } from '@/app/keyNotice';

initTheme();
createRoot(document.getElementById('root')!).render(
  <StrictMode>
    <UiErrorBoundary>
      <AppRoot />
    </UiErrorBoundary>
  </StrictMode>,
);
if (!isSecondaryWindow()) startWorkspaceSaving(useAppStore);
void useAppStore
  .getState()
  .boot()
  .then(() => (isSecondaryWindow() ? undefined : showKeyNotice()));
