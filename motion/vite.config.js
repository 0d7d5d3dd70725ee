// The library is opened from file: URLs in a headless browser, so every asset URL is relative
// and the two pages are plain entry points. The catalogue (catalog.json) is written from the
// components' own entries, so that what the program reads is what the page can draw.
import { resolve } from 'node:path';
import { defineConfig } from 'vite';

const src = resolve(import.meta.dirname, 'src');

// Pages opened from file: URLs have no origin, and a module script or a "crossorigin" fetch
// from them is refused by the browser's CORS check; each page is one self-contained chunk, so
// it runs as a plain deferred script.
const plainScripts = {
  name: 'plain-scripts',
  transformIndexHtml: {
    order: 'post',
    handler: (html) => html.replaceAll(' type="module" crossorigin', ' defer').replaceAll(' crossorigin', ''),
  },
  generateBundle(_options, bundle) {
    for (const chunk of Object.values(bundle))
      if (chunk.type === 'chunk' && (chunk.imports.length > 0 || chunk.exports.length > 0))
        this.error(`${chunk.fileName} imports or exports, so it cannot run as a plain script`);
  },
};

const catalogue = {
  name: 'catalogue',
  async generateBundle() {
    const { catalogueEntries } = await import('./src/components/index.js');
    const source = `${JSON.stringify({ version: 1, components: catalogueEntries() }, null, 2)}\n`;
    this.emitFile({ type: 'asset', fileName: 'catalog.json', source });
  },
};

export default defineConfig({
  root: src,
  plugins: [plainScripts, catalogue],
  base: './',
  publicDir: false,
  build: {
    emptyOutDir: true,
    modulePreload: false,
    assetsInlineLimit: 0,
    rollupOptions: {
      input: {
        runtime: resolve(src, 'runtime.html'),
        depth: resolve(src, 'depth.html'),
      },
    },
  },
});
