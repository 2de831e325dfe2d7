// jsdom lays nothing out: the code editor measures text ranges, the virtual lists their
// scroller and several views observe their size. These stand in for a viewport.
export function fakeLayout({ width, height }: { width?: number; height?: number } = {}): void {
  Range.prototype.getClientRects = () => [] as unknown as DOMRectList;
  Range.prototype.getBoundingClientRect = () => new DOMRect();
  if (height !== undefined) Object.defineProperty(HTMLElement.prototype, 'clientHeight', { configurable: true, get: () => height });
  if (width !== undefined) Object.defineProperty(HTMLElement.prototype, 'clientWidth', { configurable: true, get: () => width });
  globalThis.ResizeObserver ??= class {
    observe() {}
    unobserve() {}
    disconnect() {}
  } as unknown as typeof ResizeObserver;
}
