import { defineConfig } from 'vitest/config';

// Page tests drive Debian's Chromium against the built dist.
export default defineConfig({
  test: {
    include: ['tests/pages/**/*.test.ts'],
    environment: 'node',
    testTimeout: 20000,
    hookTimeout: 20000,
  },
});
