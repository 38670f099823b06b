// Makes the README's picture of the live view with the browser test's tools:
//   node tests/browser/screenshot.mjs build/host/grove docs/view.png
import { spawn } from 'node:child_process';
import { mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { chromium } from 'playwright-core';

const [grove, out] = process.argv.slice(2);
const child = spawn(grove, ['view', 'larch', '--size', '320x240', '--no-browser', '--port', '0'], { stdio: ['ignore', 'pipe', 'inherit'] });
const url = await new Promise((resolve) => {
  let text = '';
  child.stdout.on('data', (d) => {
    text += d;
    const m = text.match(/at (http:\/\/127\.0\.0\.1:\d+\/)/);
    if (m) resolve(m[1]);
  });
});
const profile = mkdtempSync(join(tmpdir(), 'grove-view-shot-'));
const browser = await chromium.launchPersistentContext(profile, {
  executablePath: process.env.CHROMIUM || '/usr/bin/chromium',
  viewport: { width: 1280, height: 720 },
  args: ['--headless', '--no-sandbox', '--disable-gpu', '--disable-quic', '--no-first-run', '--disable-background-networking',
    '--disable-component-update', '--disable-sync'],
});
try {
  const page = await browser.newPage();
  await page.goto(url);
  await page.waitForFunction(() => window.groveView && window.groveView.frame);
  await page.fill('#stepCount', '120');
  await page.click('#stepN');
  await page.waitForFunction(() => { const s = window.groveView.state; return s.generation === 120 && !s.running; });
  await page.keyboard.press(']');
  await page.keyboard.press('s');
  const a = await page.evaluate(() => window.groveView.cellToClient(150, 100));
  const b = await page.evaluate(() => window.groveView.cellToClient(190, 130));
  await page.mouse.move(a.x, a.y);
  await page.mouse.down();
  await page.mouse.move(b.x, b.y, { steps: 8 });
  await page.mouse.up();
  await page.click('#identify');
  await page.waitForFunction(() => document.getElementById('identity').textContent !== '' && document.getElementById('progress').hidden);
  await page.evaluate(() => { window.groveView.lastStats = 0; window.groveView.dirty = true; });
  await page.waitForFunction(() => window.groveView.frame.version === window.groveView.state.version && !window.groveView.inFlight);
  await page.evaluate(() => { document.getElementById('panel').scrollTop = 0; });
  await page.mouse.move(560, 360);
  await page.waitForFunction(() => document.getElementById('cursor').textContent !== '');
  await page.screenshot({ path: out });
} finally {
  await browser.close();
  rmSync(profile, { recursive: true, force: true });
  child.kill('SIGINT');
}
