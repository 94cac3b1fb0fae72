// The browser tests' harness: Debian's Chromium, headless, driven by
// puppeteer-core; a static server on the loopback address for a folder of
// pages; a page whose console errors (its own and its workers') are kept.

import fs from 'node:fs';
import http from 'node:http';
import os from 'node:os';
import path from 'node:path';
import { execFileSync } from 'node:child_process';
import { pathToFileURL } from 'node:url';
import puppeteer from 'puppeteer-core';

// The browser: VELTRA_CHROMIUM, or chromium on the path.
export function chromiumPath() {
  if (process.env.VELTRA_CHROMIUM) return process.env.VELTRA_CHROMIUM;
  for (const name of ['chromium', 'chromium-browser']) {
    try {
      return execFileSync('sh', ['-c', `command -v ${name}`], { encoding: 'utf8' }).trim();
    } catch {
      // not this one
    }
  }
  return null;
}

// Starts Chromium with a new empty profile, and nothing that would reach
// the network by itself. As root it cannot start without --no-sandbox,
// which only root gets.
export async function launch() {
  const profile = fs.mkdtempSync(path.join(os.tmpdir(), 'veltra-chromium-'));
  const args = [
    '--headless', '--disable-gpu', '--disable-quic', '--no-first-run', '--disable-background-networking',
    '--disable-component-update', '--disable-sync', `--user-data-dir=${profile}`,
  ];
  if (process.getuid?.() === 0) args.push('--no-sandbox');
  const browser = await puppeteer.launch({ executablePath: chromiumPath(), headless: true, args });
  const close = browser.close.bind(browser);
  browser.close = async () => {
    await close();
    fs.rmSync(profile, { recursive: true, force: true });
  };
  return browser;
}

const types = { '.html': 'text/html', '.js': 'text/javascript', '.css': 'text/css', '.png': 'image/png' };

// Serves the files of dir on 127.0.0.1 at a free port: {url, close()}.
export async function serve(dir) {
  const server = http.createServer((req, res) => {
    const rel = decodeURIComponent(new URL(req.url, 'http://x').pathname).replace(/^\/+/, '') || 'index.html';
    const file = path.join(dir, rel);
    if (!file.startsWith(path.resolve(dir)) || !fs.existsSync(file) || !fs.statSync(file).isFile()) {
      res.writeHead(404).end();
      return;
    }
    res.writeHead(200, { 'Content-Type': types[path.extname(file)] ?? 'application/octet-stream' });
    fs.createReadStream(file).pipe(res);
  });
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
  return { url: `http://127.0.0.1:${server.address().port}/`, close: () => new Promise((r) => server.close(r)) };
}

// The address of a file to open from disk.
export const fileURL = (file) => pathToFileURL(path.resolve(file)).href;

// Opens url in a new page of a browser or browser context; page.errors
// collects what the page and its workers report as errors, and the
// requests that failed; page.requests the address of every request. Offline,
// the page has no network at all.
export async function open(target, url, { width = 1400, height = 900, offline = false } = {}) {
  const page = await target.newPage();
  page.errors = [];
  page.requests = [];
  await page.setViewport({ width, height });
  if (offline) await page.setOfflineMode(true);
  page.on('request', (r) => page.requests.push(r.url()));
  page.on('console', (m) => {
    if (m.type() === 'error') page.errors.push(`console: ${m.text()}`);
  });
  page.on('pageerror', (e) => page.errors.push(`page: ${e.message}`));
  page.on('requestfailed', (r) => page.errors.push(`request: ${r.url().slice(0, 100)} ${r.failure()?.errorText}`));
  page.on('workercreated', (w) => {
    w.on('console', (m) => {
      if (m.type() === 'error') page.errors.push(`worker console: ${m.text()}`);
    });
  });
  await page.goto(url, { waitUntil: 'load' });
  return page;
}

// Waits until fn(arg), evaluated in the page, is truthy; its value.
export async function until(page, fn, arg, timeout = 30000) {
  const handle = await page.waitForFunction(fn, { timeout, polling: 50 }, arg);
  return handle.jsonValue();
}
