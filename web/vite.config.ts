/// <reference types="vitest/config" />
import { defineConfig } from 'vite';
import react from '@vitejs/plugin-react';
import tailwindcss from '@tailwindcss/vite';
import { readFileSync } from 'node:fs';

// The product website is one build setting, QUILLMERE_WEBSITE_URL: CMakeLists.txt holds its
// value, which also goes into the embedded configuration; the same variable in the environment
// overrides it for both builds.
function websiteUrl(): string {
  if (process.env.QUILLMERE_WEBSITE_URL) return process.env.QUILLMERE_WEBSITE_URL;
  const cmake = readFileSync(new URL('../CMakeLists.txt', import.meta.url), 'utf8');
  const setting = /set\(QUILLMERE_WEBSITE_URL "([^"]*)"/.exec(cmake);
  if (!setting) throw new Error('CMakeLists.txt sets no QUILLMERE_WEBSITE_URL');
  return setting[1];
}

// The native side serves dist/ as a fixed table: one script, one stylesheet, the favicon.
export default defineConfig({
  plugins: [react(), tailwindcss()],
  define: { __WEBSITE_URL__: JSON.stringify(websiteUrl()) },
  build: {
    modulePreload: { polyfill: false },
    assetsInlineLimit: 0,
  },
  test: {
    environment: 'jsdom',
    include: ['src/**/*.test.{ts,tsx}'],
    setupFiles: ['test/setup.ts'],
  },
});
