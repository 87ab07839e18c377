// Renders documents found on this machine tall, as a reader's browser shows them, for
// the scrolling search's corpus test:
//
//   node render_documents.mjs WEB-DIR OUT-DIR
//
// WEB-DIR is the web project (its node_modules holds playwright-core); Debian's
// Chromium draws. Each document present becomes OUT-DIR/NAME.png, its top rows at
// most `maxHeight` high; the list of what was written goes to stdout, one NAME a line.
import { createRequire } from 'node:module';
import { existsSync } from 'node:fs';
import { join, resolve } from 'node:path';
import { pathToFileURL } from 'node:url';

const [webDir, outDir] = process.argv.slice(2);
if (!webDir || !outDir) {
  console.error('usage: node render_documents.mjs WEB-DIR OUT-DIR');
  process.exit(2);
}
const { chromium } = createRequire(resolve(webDir, 'package.json'))('playwright-core');

const maxHeight = 5000;
// A dark reading theme, as a reader's extension or the page's own dark mode gives it.
const darkTheme = `* { background-color: #17191d !important; color: #d5d8dd !important;
  border-color: #3a3d44 !important; } a, a * { color: #8ab4f8 !important; }`;

// Kinds of page people scroll: manuals (prose with headings and code), a FAQ, a change
// log, an index of symbols (a long dense list), a sparse page, and C headers as a
// browser shows a text file.
const documents = [
  { name: 'python-policy', path: '/usr/share/doc/python3/python-policy.html', width: 1280 },
  { name: 'ninja-manual', path: '/usr/share/doc/ninja-build/manual.html', width: 1280 },
  { name: 'nettle-manual', path: '/usr/share/doc/nettle-dev/nettle.html', width: 1000 },
  { name: 'fontconfig-user', path: '/usr/share/doc/fontconfig/fontconfig-user.html', width: 1920 },
  { name: 'xterm-faq', path: '/usr/share/doc/xterm/xterm.faq.html', width: 1280 },
  { name: 'xterm-log', path: '/usr/share/doc/xterm/xterm.log.html', width: 1280 },
  { name: 'xslt-symbols', path: '/usr/share/doc/libxslt1-dev/html/APIchunk0.html', width: 1280 },
  { name: 'underscore', path: '/usr/share/doc/libjs-underscore/index.html', width: 3840 },
  { name: 'zlib-how', path: '/usr/share/doc/zlib1g-dev/examples/zlib_how.html', width: 900 },
  { name: 'stdio-h', path: '/usr/include/stdio.h', width: 1000 },
  { name: 'xlib-h', path: '/usr/include/X11/Xlib.h', width: 1280 },
  { name: 'zlib-h', path: '/usr/include/zlib.h', width: 800 },
];
const themes = [
  { suffix: '', css: null },
  { suffix: '-dark', css: darkTheme },
];

const browser = await chromium.launch({
  executablePath: '/usr/bin/chromium',
  headless: true,
  args: ['--no-sandbox', '--disable-gpu', '--no-first-run', '--disable-background-networking',
    '--disable-component-update', '--disable-sync', '--hide-scrollbars'],
});
try {
  for (const doc of documents) {
    if (!existsSync(doc.path)) continue;
    for (const theme of themes) {
      // Light pages of every kind; the dark theme on every other one.
      if (theme.css && documents.indexOf(doc) % 2 === 1) continue;
      const context = await browser.newContext({ viewport: { width: doc.width, height: 800 } });
      const page = await context.newPage();
      await page.goto(pathToFileURL(doc.path).href, { waitUntil: 'load' });
      if (theme.css) await page.addStyleTag({ content: theme.css });
      const height = await page.evaluate(() => document.documentElement.scrollHeight);
      const name = doc.name + theme.suffix;
      // A view as tall as the part kept: a long text file drawn whole is slow to take.
      await page.setViewportSize({ width: doc.width, height: Math.min(height, maxHeight) });
      await page.screenshot({ path: join(outDir, `${name}.png`), timeout: 120000 });
      await context.close();
      console.log(name);
    }
  }
} finally {
  await browser.close();
}
