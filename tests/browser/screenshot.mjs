// Makes the README's picture of the live view with the browser test's tools:
//   node tests/browser/screenshot.mjs build/host/grove docs/view.png
import { spawn } from 'node:child_process';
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
const browser = await chromium.launch({ executablePath: process.env.CHROMIUM || '/usr/bin/chromium', args: ['--no-sandbox'] });
try {
  const page = await browser.newPage({ viewport: { width: 1280, height: 800 } });
  await page.goto(url);
  await page.waitForFunction(() => window.groveView && window.groveView.frame);
  await page.fill('#stepCount', '120');
  await page.click('#stepN');
  await page.waitForFunction(() => window.groveView.state.generation === 120);
  await page.keyboard.press(']');
  await page.click('#toolDraw');
  await page.evaluate(() => { window.groveView.lastStats = 0; window.groveView.dirty = true; });
  await page.waitForTimeout(600);
  await page.click('#identify');
  await page.waitForFunction(() => document.getElementById('identity').textContent !== 'running…');
  await page.mouse.move(700, 420);
  await page.waitForTimeout(300);
  await page.screenshot({ path: out });
} finally {
  await browser.close();
  child.kill('SIGINT');
}
