// Expiry of one toast: errors stay longer, hovering pauses the clock.

export const ERROR_TOAST_MS = 7000;
export const TOAST_MS = 3200;
export const MIN_PAUSED_MS = 800;
export const MIN_RESTART_MS = 400;

export class ToastTimer {
  private timer: ReturnType<typeof setTimeout> | null = null;
  private deadline = 0;
  private remaining: number;

  constructor(
    duration: number,
    private readonly onExpire: () => void,
    private readonly now: () => number = () => Date.now(),
  ) {
    this.remaining = duration;
  }

  start(): void {
    this.run(this.remaining);
  }

  pause(): void {
    if (!this.timer) return;
    clearTimeout(this.timer);
    this.timer = null;
    this.remaining = Math.max(MIN_PAUSED_MS, this.deadline - this.now());
  }

  resume(): void {
    if (this.timer) return;
    this.run(Math.max(MIN_RESTART_MS, this.remaining));
  }

  stop(): void {
    if (this.timer) clearTimeout(this.timer);
    this.timer = null;
  }

  private run(ms: number): void {
    this.deadline = this.now() + ms;
    this.timer = setTimeout(() => {
      this.timer = null;
      this.onExpire();
    }, ms);
  }
}
