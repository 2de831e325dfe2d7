/// <reference types="vitest/config" />
import { defineConfig } from 'vite';
import react from '@vitejs/plugin-react';
import tailwindcss from '@tailwindcss/vite';
import { fileURLToPath } from 'node:url';

// Logic tests that need a DOM: key events, focus, localStorage and the page's theme.
const domLogicTests = [
  'src/app/commands.test.ts',
  'src/editor/queryParams.test.ts',
  'src/grid/highlightRules.test.ts',
  'src/lib/theme.test.ts',
  'src/lib/workspace.test.ts',
  'src/store/appStore.test.ts',
  'src/store/persistence.test.ts',
];

export default defineConfig({
  base: '/',
  plugins: [react(), tailwindcss()],
  resolve: {
    alias: { '@': fileURLToPath(new URL('./src', import.meta.url)) },
  },
  build: {
    outDir: 'dist',
    emptyOutDir: true,
    assetsDir: 'assets',
    chunkSizeWarningLimit: 4000,
    reportCompressedSize: false,
  },
  test: {
    // The machine may be busy building; a slow test (or set-up, or ending) is not a failed one.
    testTimeout: 30_000,
    hookTimeout: 30_000,
    teardownTimeout: 30_000,
    // Setting up a DOM costs seconds per file on a busy machine, most of the run: screens
    // (*.test.tsx) and the logic tests that read the DOM or storage get one, the rest run in
    // plain Node, where a stray use of the DOM fails loudly ("document is not defined").
    projects: [
      {
        extends: true,
        test: { name: 'dom', environment: 'jsdom', include: ['src/**/*.test.tsx', ...domLogicTests], setupFiles: ['src/test/setup.ts'] },
      },
      {
        extends: true,
        test: { name: 'logic', environment: 'node', include: ['src/**/*.test.ts'], exclude: domLogicTests },
      },
    ],
  },
});
