import { defineConfig } from 'vitest/config';

// End-to-end tests: the real core, the cloud stand-in and Chromium, one file at a time. The
// limits only end a run that hangs; a slow, busy machine must never fail them.
export default defineConfig({
  test: {
    include: ['e2e/**/*.e2e.ts'],
    environment: 'node',
    fileParallelism: false,
    testTimeout: 180_000,
    hookTimeout: 180_000,
  },
});
