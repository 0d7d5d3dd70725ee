import type { ProxyOptions } from 'vite';
import { defineConfig } from 'vitest/config';

// The page is served from the root of its origin in both transports (the window's own scheme
// and the loopback server), so absolute asset paths are right for both.
//
// `npm run dev` serves on the development port. With QUILLBAY_SERVE_URL set to the line that
// `quillbay --serve` prints, the dev server forwards commands, events and assets to that core,
// carrying its token, so the page runs against real data with hot reload.
const serveUrl = process.env.QUILLBAY_SERVE_URL;

function coreProxy() {
  if (!serveUrl) return undefined;
  const url = new URL(serveUrl);
  const token = url.searchParams.get('token') ?? '';
  const target = url.origin;
  const route: ProxyOptions = {
    target,
    changeOrigin: true,
    headers: { Authorization: `Bearer ${token}` },
    // The core refuses foreign origins; the dev server's origin is ours, so present the core's.
    configure: (proxy) => {
      proxy.on('proxyReq', (req) => req.setHeader('Origin', target));
    },
  };
  return { '/ipc': route, '/events': route, '/asset': route };
}

export default defineConfig({
  base: '/',
  build: {
    target: 'es2022',
    sourcemap: false,
    rolldownOptions: {
      // React libraries mark modules "use client" for server rendering, which this page has
      // none of; the warning about dropping the marker is noise.
      onwarn(warning, warn) {
        if (warning.code === 'MODULE_LEVEL_DIRECTIVE') return;
        warn(warning);
      },
    },
  },
  server: {
    port: 1420,
    strictPort: true,
    host: '127.0.0.1',
    proxy: coreProxy(),
  },
  test: {
    include: ['src/**/*.test.{ts,tsx}'],
    environment: 'node',
    restoreMocks: true,
  },
});
