// Keys for stacked pop-ups (dialogs, menus): the layer opened last answers first, and a key
// it takes reaches no one else. One window listener serves every layer, so the order does
// not depend on when each one started listening.

type KeyHandler = (e: KeyboardEvent) => boolean;

const layers: { handler: KeyHandler }[] = [];

function onKey(e: KeyboardEvent) {
  for (let i = layers.length - 1; i >= 0; i--) {
    if (!layers[i].handler(e)) continue;
    e.preventDefault();
    e.stopPropagation();
    e.stopImmediatePropagation();
    return;
  }
}

// Adds a layer on top; the handler returns true for a key it took. Returns the removal.
export function pushKeyLayer(handler: KeyHandler): () => void {
  const layer = { handler };
  if (layers.length === 0) window.addEventListener('keydown', onKey, true);
  layers.push(layer);
  return () => {
    const at = layers.indexOf(layer);
    if (at >= 0) layers.splice(at, 1);
    if (layers.length === 0) window.removeEventListener('keydown', onKey, true);
  };
}
