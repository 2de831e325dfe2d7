// Frame timing for the browser benchmarks' pages.
export const nextFrame = () => new Promise<number>((resolve) => requestAnimationFrame(resolve));
// Resolves just after the next frame has been painted.
export const afterPaint = () => new Promise<void>((resolve) => requestAnimationFrame(() => setTimeout(resolve, 0)));
// Resolves, after the next frame has been drawn, with the main thread's time on it: from the
// frame's start (its animation callbacks, scroll events before them) to its rendering done.
export const frameWork = () =>
  new Promise<number>((resolve) =>
    requestAnimationFrame((start) => {
      const channel = new MessageChannel();
      channel.port1.onmessage = () => resolve(performance.now() - start);
      channel.port2.postMessage(0);
    }),
  );
