import { defineConfig } from 'vitest/config';

// Page tests drive Debian's Chromium against the built dist. The limits are
// generous because each file starts a browser, and on a shared machine that
// alone can take many seconds; no test measures speed.
export default defineConfig({
  test: {
    include: ['tests/pages/**/*.test.ts'],
    environment: 'node',
    testTimeout: 60000,
    hookTimeout: 60000,
  },
});
