<<<<<<< HEAD
// Puts text on the clipboard; false when the page may not write it. The desktop page runs in
// a secure context, where the asynchronous clipboard works; the copy command is the fallback.
=======
// Writes text to the system clipboard. The desktop web view and the headless page both
// run in a secure context, so the asynchronous clipboard is the normal path; the copy
// command is the fallback where the page has no permission.
>>>>>>> grid
export async function copyText(text: string): Promise<boolean> {
  try {
    if (navigator.clipboard?.writeText) {
      await navigator.clipboard.writeText(text);
      return true;
    }
  } catch {
    /* try the copy command */
  }
<<<<<<< HEAD
  const area = document.createElement('textarea');
  area.value = text;
  area.setAttribute('readonly', '');
  area.style.position = 'fixed';
  area.style.opacity = '0';
  document.body.appendChild(area);
  const focused = document.activeElement as HTMLElement | null;
  area.select();
  try {
    return document.execCommand('copy');
  } catch {
    return false;
  } finally {
    area.remove();
    focused?.focus?.();
=======
  try {
    const area = document.createElement('textarea');
    area.value = text;
    area.setAttribute('readonly', '');
    area.style.position = 'fixed';
    area.style.opacity = '0';
    const previous = document.activeElement as HTMLElement | null;
    document.body.appendChild(area);
    area.select();
    const ok = document.execCommand('copy');
    area.remove();
    previous?.focus?.();
    return ok;
  } catch {
    return false;
>>>>>>> grid
  }
}
