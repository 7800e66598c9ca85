// The board's history in a real browser (Debian's chromium, headless, playwright-core):
// kxchart draws on a kxboard --view; the page's scrubber steps back to the picture right
// after the chart's first change of lookup table (its first LI to another table), which must be, pixel for pixel, the
// picture of a board that took only the chart's bytes up to the next command (a replay of
// that part of the capture: made without the history). A click on a pixel lists its
// history up to that step; a click on a line of it steps there.
//
//   node history_browser_test.mjs BIN_DIR
//
// KX_CHROMIUM names the browser (else chromium on PATH). Without a browser or
// playwright-core the test is skipped (status 77), unless KX_REQUIRE_BROWSER=1.
// KX_HISTORY_SCREENSHOT: where a screenshot of the page with a pixel's history goes.
import { spawn } from 'node:child_process';
import { existsSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { findChromium, launch, until } from './chromium.mjs';
import { readPng } from './png.mjs';
import { programRunner } from './programs.mjs';

const kSkip = 77;
const binDir = process.argv[2];
const required = process.env.KX_REQUIRE_BROWSER === '1';

function skip(why) {
  if (required) {
    console.error(`history_browser_test: ${why}, and KX_REQUIRE_BROWSER=1`);
    process.exit(1);
  }
  console.log(`history_browser_test: skipped: ${why}`);
  process.exit(kSkip);
}

const run = programRunner(binDir);

try {
  await import('playwright-core');
} catch {
  skip('playwright-core is not installed (npm ci in tests/view/browser)');
}
const executablePath = findChromium();
if (!executablePath) skip('no chromium found (set KX_CHROMIUM or install chromium)');
if (!binDir || !existsSync(join(binDir, 'kxboard'))) {
  console.error('usage: node history_browser_test.mjs BIN_DIR (with kxboard, kxchart)');
  process.exit(2);
}

const scratch = mkdtempSync(join(tmpdir(), 'kxhistory-browser-'));
const image = join('/dev/shm', `kxhistory-browser-${process.pid}-${Date.now()}.img`);
const capture = join(scratch, 'chart.cap');
delete process.env.KX2401;

const board = spawn(join(binDir, 'kxboard'), ['--image', image, '--capture', capture, '--view', '127.0.0.1:0'],
                    { stdio: ['ignore', 'ignore', 'pipe'] });
let boardErr = '';
board.stderr.on('data', (d) => (boardErr += d));
const boardEnded = new Promise((resolve) => board.on('close', (status) => resolve(status)));

let context;
let failed = false;
try {
  const url = await until('the view: line on kxboard\'s stderr', 10000,
                          () => /^view: (http:\S+)$/m.exec(boardErr)?.[1]);
  const api = async (path) => {
    const u = new URL(url);
    const response = await fetch(`${u.origin}/${path}${path.includes('?') ? '&' : '?'}token=${u.searchParams.get('token')}`);
    if (!response.ok) throw new Error(`${path}: ${response.status}`);
    return response.json();
  };

  // The chart, four keys and then the end of its input.
  const chart = await run('kxchart', [], { env: { KXBUS: image }, input: '\n\n\n\n' });
  if (chart.out !== 'kxchart: end of input\n') {
    throw new Error(`kxchart: status ${chart.status}, printed ${JSON.stringify(chart.out + chart.err)}`);
  }
  const all = await until('the whole chart in the history', 10000, async () => {
    const j = await api('board/0/history.json?from=0&to=100000');
    return j.last > 1000 ? j : null;
  });
  const commands = all.lines.filter(([kind]) => kind === 't');
  // The first LI that changes the table (the board starts on table 0).
  let lut = 0;
  const firstLi = commands.find(([, , , , text]) => {
    if (!text.startsWith('LI ')) return false;
    const changes = Number(text.slice(3)) !== lut;
    lut = Number(text.slice(3));
    return changes;
  });
  if (!firstLi) throw new Error('the chart changed no lookup table');
  const k = firstLi[1];
  const next = commands.find(([, number]) => number === k + 1);
  if (!next) throw new Error(`no command after ${k}`);

  context = await launch(executablePath, join(scratch, 'profile'));
  const page = context.pages()[0] ?? (await context.newPage());
  const problems = [];
  page.on('pageerror', (e) => problems.push(`page error: ${e.message}`));
  page.on('console', (m) => m.type() === 'error' && problems.push(`console: ${m.text()}`));
  await page.setViewportSize({ width: 1600, height: 1000 });
  await page.goto(url);
  await page.waitForFunction((last) => Number(document.getElementById('scrubber')?.max) === last,
                             all.last, { timeout: 10000 });
  // Only the lines on screen are in the page, however long the run.
  await page.waitForSelector(`#history-list .row[data-number="${all.last}"]`, { timeout: 10000 });
  const rows = await page.locator('#history-list .row').count();
  if (rows > 40) throw new Error(`${rows} lines of the list in the page, of ${all.last}`);

  // Back to the picture right after the first change of lookup table.
  await page.locator('#scrubber').fill(String(k));
  await page.waitForSelector(`#step-picture[data-step="${k}"]`, { timeout: 10000 });
  const stepLine = await page.locator('#step-line').textContent();
  if (!stepLine.includes(firstLi[4])) throw new Error(`the page says ${JSON.stringify(stepLine)}`);

  // What the page shows now, kept: the board goes before the picture it is compared with.
  const shown = await page.evaluate(() => {
    const canvas = document.getElementById('step-picture');
    const data = canvas.getContext('2d').getImageData(0, 0, canvas.width, canvas.height).data;
    return { width: canvas.width, height: canvas.height, rgba: Array.from(data) };
  });

  // A pixel near the corner of the chart's cell 17 (column 1, row 1 from the bottom):
  // its history up to this step, and its colour now.
  const [x, y] = [42, 479 - 67];
  const box = await page.locator('#step-picture').boundingBox();
  await page.mouse.click(box.x + ((x + 0.5) * box.width) / shown.width, box.y + ((y + 0.5) * box.height) / shown.height);
  await page.waitForSelector(`#pixel-history[data-ready="${x},${y},${k}"]`, { state: 'attached', timeout: 10000 });
  const changes = await page.$$eval('#pixel-history li', (lis) =>
    lis.map((li) => ({ number: Number(li.dataset.number), text: li.textContent, rgb: li.querySelector('.swatch').title })));
  if (changes.length === 0) throw new Error(`pixel ${x},${y} has no history`);
  for (let i = 0; i < changes.length; i++) {
    if (changes[i].number > k || (i > 0 && changes[i].number < changes[i - 1].number)) {
      throw new Error(`pixel history out of order: ${JSON.stringify(changes)}`);
    }
  }
  const screenshot = process.env.KX_HISTORY_SCREENSHOT;
  if (screenshot) await page.screenshot({ path: screenshot });
  // A line of the pixel's history steps there, where the pixel shows the line's colour
  // (through the lookup table of that time: the step above changed it).
  const last = changes.at(-1);
  await page.locator('#pixel-history li').last().click();
  await page.waitForSelector(`#step-picture[data-step="${last.number}"]`, { timeout: 10000 });
  const colour = await page.evaluate(([px, py]) => {
    const d = document.getElementById('step-picture').getContext('2d').getImageData(px, py, 1, 1).data;
    return `#${[d[0], d[1], d[2]].map((c) => c.toString(16).padStart(2, '0')).join('')}`;
  }, [x, y]);
  if (colour !== last.rgb) throw new Error(`after command ${last.number} the pixel shows ${colour}, its line ${last.rgb}`);
  console.log(`history_browser_test: pixel ${x},${y}: ${changes.length} changes up to ${k}; the last one stepped to shows ${colour}`);
  if (problems.length) throw new Error(problems.join('; '));
  await context.close();  // before kxboard goes: the page would say so
  context = null;

  // The same picture made without the history: the capture up to command k + 1, replayed.
  board.kill('SIGTERM');
  await boardEnded;
  const prefix = join(scratch, 'prefix.cmd');
  writeFileSync(prefix, readFileSync(capture).subarray(0, next[2]));
  const made = await run('kxboard', ['--replay', prefix, '--snapshot', join(scratch, 'prefix.png')]);
  if (made.status !== 0) throw new Error(`the replay: ${made.err}`);
  const want = readPng(readFileSync(join(scratch, 'prefix.png')));
  if (shown.width !== want.width || shown.height !== want.height) {
    throw new Error(`the step is ${shown.width}x${shown.height}, the replay ${want.width}x${want.height}`);
  }
  let differ = 0;
  for (let i = 0; i < want.width * want.height; i++) {
    differ += shown.rgba[4 * i] !== want.rgb[3 * i] || shown.rgba[4 * i + 1] !== want.rgb[3 * i + 1] ||
              shown.rgba[4 * i + 2] !== want.rgb[3 * i + 2];
  }
  if (differ) throw new Error(`the picture after command ${k}: ${differ} pixels differ from the replay`);
  console.log(`history_browser_test: after command ${k} (${firstLi[4]}) the page shows the replayed picture`);
} catch (error) {
  failed = true;
  console.error(`history_browser_test: ${error.message}`);
} finally {
  if (context) await context.close();
  board.kill('SIGTERM');
  await boardEnded;
  rmSync(image, { force: true });
  rmSync(scratch, { recursive: true, force: true });
}
process.exit(failed ? 1 : 0);
