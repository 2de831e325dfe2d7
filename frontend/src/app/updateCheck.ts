import * as EngineService from '@/api/gen/EngineService';
import { errorMessage } from '@/lib/errors';
import { useAppStore } from '@/store/appStore';

export async function runUpdateCheck(): Promise<void> {
  const store = useAppStore.getState();
  try {
    const info = await EngineService.CheckForUpdates();
    if (info.updateAvailable) {
      const ok = await store.confirm({
        title: `Brume v${info.latestVersion} is available`,
        message: `You are currently running v${info.currentVersion}. Open the GitHub release page to download the latest build?`,
        confirmLabel: 'Open Release Page',
      });
      if (ok && info.releaseUrl) await EngineService.OpenExternalURL(info.releaseUrl).catch(() => {});
    } else {
      store.toast('info', 'You’re up to date', `Brume v${info.currentVersion} is the latest release.`);
    }
  } catch (err) {
    useAppStore.getState().toast('error', 'Update check failed', errorMessage(err));
  }
}
