// Frame timing for the browser benchmarks' pages.
export const nextFrame = () => new Promise<number>((resolve) => requestAnimationFrame(resolve));
// Resolves just after the next frame has been painted.
export const afterPaint = () => new Promise<void>((resolve) => requestAnimationFrame(() => setTimeout(resolve, 0)));
