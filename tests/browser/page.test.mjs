// SPDX-License-Identifier: MIT
// lamp-web's page in a real headless Chromium (Debian's, driven by playwright-core), against the
// built lamp-web and lamp-play, the lamp a virtual one on a pseudo-terminal whose frames are
// read back: what the page shows, and what its clicks do to the bytes. Only 127.0.0.1.
// Run by ctest (tst_lampweb_browser) with the programs' paths in the environment; the
// screenshots land in $LAMP_SCREENSHOTS for a person to look at.
import { after, before, test } from 'node:test';
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import { mkdtempSync, mkdirSync, writeFileSync, rmSync } from 'node:fs';
import { createServer } from 'node:http';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { chromium } from 'playwright-core';

const token = 'browser-token-0123456789abcdefghijkl';
const bound = 30000; // every wait's bound: events, never times, are waited for
const shots = process.env.LAMP_SCREENSHOTS;
const folder = mkdtempSync(join(tmpdir(), 'lamp-web-browser-'));
const socketPath = join(folder, 'control');
let lamp; // the virtual lamp: its device and the frames it has shown
let player;
let web;
let port;
let browser;
const started = [];

// A pattern of frames, each one value on all three channels.
function frames(list) {
  return list.map(([ms, value]) => {
    const channel = value.toString(2) + '\n';
    return `@${ms}\n${channel}${channel}${channel}\n`;
  }).join('');
}

// Starts a program and gathers its lines; `lines` is told of each.
function run(program, args, onLine) {
  const child = spawn(program, args, { stdio: ['ignore', 'pipe', 'pipe'] });
  started.push(child);
  const output = { child, lines: [], ended: null };
  for (const stream of [child.stdout, child.stderr]) {
    let rest = '';
    stream.on('data', (chunk) => {
      rest += chunk;
      let end;
      while ((end = rest.indexOf('\n')) >= 0) {
        const line = rest.slice(0, end);
        rest = rest.slice(end + 1);
        output.lines.push(line);
        if (onLine)
          onLine(line);
      }
    });
  }
  child.on('exit', (code, signal) => { output.ended = { code, signal }; });
  return output;
}

// Resolves once `check` holds, looked at on every line a program prints and on a short beat.
function until(what, check) {
  return new Promise((resolve, reject) => {
    const end = Date.now() + bound;
    const look = () => {
      let value;
      try { value = check(); } catch (error) { reject(error); return; }
      if (value)
        resolve(value);
      else if (Date.now() > end)
        reject(new Error(`no ${what} within ${bound / 1000} s`));
      else
        setTimeout(look, 20);
    };
    look();
  });
}

function startLamp() {
  lamp = { device: null, frames: [] };
  const output = run(process.env.VIRTUAL_LAMP, [], (line) => {
    if (!lamp.device)
      lamp.device = line.trim();
    else
      lamp.frames.push(line.trim().split(/\s+/).slice(1).map(Number));
  });
  lamp.output = output;
  return until('device from the virtual lamp', () => lamp.device);
}

async function startPlayer() {
  player = run(process.env.LAMP_PLAY, ['--port', lamp.device, '--control', socketPath, '--no-state',
    '--patterns', join(folder, 'patterns'), join(folder, 'steady.txt')]);
  const from = lamp.frames.length;
  await until('frame of the steady pattern', () => lamp.frames.slice(from).some((f) => f[0] === 255));
}

async function startWeb(listen) {
  web = run(process.env.LAMP_WEB, ['--listen', listen, '--token-file', join(folder, 'token'),
    '--socket', 'kitchen=' + socketPath]);
  const found = await until('listening line', () => web.lines.map(
    (line) => /listening on http:\/\/127\.0\.0\.1:(\d+)\//.exec(line)).find(Boolean));
  return Number(found[1]);
}

function stop(output) {
  if (output && !output.ended)
    output.child.kill('SIGTERM');
  return until('end', () => output.ended);
}

// A frame shown since `from` with level `value` on every channel.
function shown(from, value) {
  return until(`frame of level ${value}`, () =>
    lamp.frames.slice(from).some((f) => f.length === 3 && f.every((v) => v === value)));
}

async function page(size, colorScheme = 'light', withToken = true) {
  const context = await browser.newContext({ viewport: size, colorScheme });
  const opened = await context.newPage();
  await opened.goto(`http://127.0.0.1:${port}/` + (withToken ? `#token=${token}` : ''));
  return opened;
}

const card = (opened) => opened.locator('section.lamp[data-lamp="kitchen"]');

before(async () => {
  mkdirSync(join(folder, 'patterns'));
  writeFileSync(join(folder, 'patterns', 'green.txt'), frames([[60, 0x44]]));
  writeFileSync(join(folder, 'steady.txt'), frames([[60, 0xff], [60, 0x0f]]));
  writeFileSync(join(folder, 'token'), token + '\n');
  await startLamp();
  await startPlayer();
  port = await startWeb('127.0.0.1:0');
  if (shots)
    mkdirSync(shots, { recursive: true });
  browser = await chromium.launch({
    executablePath: process.env.CHROMIUM || '/usr/bin/chromium',
    // The page is our own, on 127.0.0.1: no sandbox is needed, and root, or a user in a
    // container without user namespaces, has none to give.
    args: ['--no-sandbox'],
  });
});

after(async () => {
  if (browser)
    await browser.close();
  for (const child of started)
    if (child.exitCode === null && child.signalCode === null)
      child.kill('SIGTERM');
  rmSync(folder, { recursive: true, force: true });
});

test('the phone page shows the lamp as it plays', async () => {
  const phone = await page({ width: 390, height: 844 });
  await card(phone).locator('.state', { hasText: 'playing' }).waitFor({ timeout: bound });
  assert.match(await card(phone).locator('.file').textContent(), /steady\.txt/);
  await phone.locator('#live:not(.down)').waitFor({ timeout: bound });
  // The token came with the address: nothing asks for it.
  assert.equal(await phone.locator('#login').isVisible(), false);
  // The live swatch follows the bytes on the lamp.
  await phone.waitForFunction(() => {
    const swatch = document.querySelector('section.lamp .swatch');
    return swatch && /rgb\((255, 255, 255|15, 15, 15)\)/.test(swatch.style.background);
  }, null, { timeout: bound });
  // Nothing wider than the phone.
  assert.ok(await phone.evaluate(() => document.documentElement.scrollWidth <= 390));
  if (shots)
    await phone.screenshot({ path: join(shots, 'lamp-web-phone.png'), fullPage: true });
  assert.equal(await phone.locator('section.lamp').count(), 1);
  await phone.context().close();
});

test('pause stops the bytes, play goes on', async () => {
  const phone = await page({ width: 390, height: 844 });
  await card(phone).locator('.state', { hasText: 'playing' }).waitFor({ timeout: bound });
  await card(phone).getByRole('button', { name: 'pause' }).click();
  await card(phone).locator('.state', { hasText: 'paused' }).waitFor({ timeout: bound });
  const held = lamp.frames.length;
  // Ten frames' time with nothing on the line.
  await new Promise((resolve) => setTimeout(resolve, 600));
  assert.equal(lamp.frames.length, held);
  await card(phone).getByRole('button', { name: 'play' }).click();
  await until('frames again', () => lamp.frames.length > held + 2);
  await phone.context().close();
});

test('the slider dims the bytes', async () => {
  const phone = await page({ width: 390, height: 844 });
  await card(phone).locator('.state', { hasText: 'playing' }).waitFor({ timeout: bound });
  const from = lamp.frames.length;
  await card(phone).getByRole('slider', { name: 'brightness' }).fill('50');
  await shown(from, 128);
  await card(phone).locator('.brightness output', { hasText: '50 %' }).waitFor({ timeout: bound });
  await card(phone).getByRole('slider', { name: 'brightness' }).fill('100');
  await shown(lamp.frames.length, 255);
  await phone.context().close();
});

test('a pattern picked plays', async () => {
  const phone = await page({ width: 390, height: 844 });
  const picker = card(phone).getByRole('combobox', { name: 'pattern' });
  await picker.locator('option[value="green"]').waitFor({ state: 'attached', timeout: bound });
  const from = lamp.frames.length;
  await picker.selectOption('green');
  await shown(from, 0x44);
  await card(phone).locator('.file', { hasText: 'green.txt' }).waitFor({ timeout: bound });
  // Back to the steady pattern for the others: by name too.
  const back = await phone.evaluate(async ([address, secret]) => {
    const response = await fetch(address, { method: 'POST', headers: { Authorization: 'Bearer ' + secret },
      body: JSON.stringify({ command: 'stop' }) });
    return response.status;
  }, [`http://127.0.0.1:${port}/api/lamps/kitchen`, token]);
  assert.equal(back, 200);
  await phone.context().close();
  await stop(player);
  await startPlayer();
});

test('a player killed turns its card offline, and back when it returns', async () => {
  const phone = await page({ width: 390, height: 844 });
  await card(phone).locator('.state', { hasText: 'playing' }).waitFor({ timeout: bound });
  player.child.kill('SIGKILL');
  await until('player end', () => player.ended);
  await phone.locator('section.lamp.offline').waitFor({ timeout: bound });
  assert.match(await card(phone).locator('.state').textContent(), /offline/);
  if (shots)
    await phone.screenshot({ path: join(shots, 'lamp-web-offline.png'), fullPage: true });
  await startPlayer();
  await phone.locator('section.lamp:not(.offline) .state', { hasText: 'playing' })
    .waitFor({ timeout: bound });
  await phone.context().close();
});

test('the live mark turns red when the connection drops, and reconnects', async () => {
  const phone = await page({ width: 390, height: 844 });
  await phone.locator('#live:not(.down)').waitFor({ timeout: bound });
  await stop(web);
  await phone.locator('#live.down').waitFor({ timeout: bound });
  await startWeb(`127.0.0.1:${port}`);
  await phone.locator('#live:not(.down)').waitFor({ timeout: bound });
  await card(phone).locator('.state', { hasText: 'playing' }).waitFor({ timeout: bound });
  await phone.context().close();
});

test('no token and a wrong token change nothing', async () => {
  const phone = await page({ width: 390, height: 844 }, 'light', false);
  await phone.locator('#login').waitFor({ timeout: bound });
  assert.equal(await phone.locator('section.lamp').count(), 0);
  await phone.locator('#token').fill('not-the-token-0123456789');
  await phone.locator('#login button').click();
  await phone.locator('#login-error', { hasText: 'not the one' }).waitFor({ timeout: bound });
  if (shots)
    await phone.screenshot({ path: join(shots, 'lamp-web-token.png') });
  const refused = await phone.evaluate(async (address) => {
    const response = await fetch(address, { method: 'POST', headers: { Authorization: 'Bearer wrong' },
      body: JSON.stringify({ command: 'stop' }) });
    return response.status;
  }, `http://127.0.0.1:${port}/api/lamps/kitchen`);
  assert.equal(refused, 401);
  const from = lamp.frames.length;
  await until('frames played on', () => lamp.frames.length > from + 2);
  await phone.locator('#token').fill(token);
  await phone.locator('#login button').click();
  await card(phone).locator('.state', { hasText: 'playing' }).waitFor({ timeout: bound });
  await phone.context().close();
});

test('a foreign page is refused', async () => {
  // Another site open in the same browser, with the token even: its requests and its
  // WebSocket come with its own Origin.
  const other = createServer((request, response) => {
    response.writeHead(200, { 'Content-Type': 'text/html' });
    response.end('<!DOCTYPE html><title>other</title>');
  });
  await new Promise((resolve) => other.listen(0, '127.0.0.1', resolve));
  const context = await browser.newContext();
  const foreign = await context.newPage();
  await foreign.goto(`http://127.0.0.1:${other.address().port}/`);
  const result = await foreign.evaluate(async ([address, live, secret]) => {
    let status = 'none';
    try {
      const response = await fetch(address, { method: 'POST', mode: 'no-cors',
        body: JSON.stringify({ command: 'stop' }) });
      status = response.type;
    } catch (failure) {
      status = 'failed';
    }
    const socket = await new Promise((resolve) => {
      const ws = new WebSocket(live);
      ws.onopen = () => { ws.send(JSON.stringify({ token: secret })); resolve('open'); };
      ws.onerror = () => resolve('refused');
    });
    return { status, socket };
  }, [`http://127.0.0.1:${port}/api/lamps/kitchen`, `ws://127.0.0.1:${port}/api/live`, token]);
  assert.equal(result.socket, 'refused');
  await context.close();
  other.close();
  const phone = await page({ width: 390, height: 844 });
  await card(phone).locator('.state', { hasText: 'playing' }).waitFor({ timeout: bound });
  await phone.context().close();
});

test('the desktop page, light and dark', async () => {
  for (const scheme of ['light', 'dark']) {
    const desktop = await page({ width: 1280, height: 800 }, scheme);
    await card(desktop).locator('.state', { hasText: 'playing' }).waitFor({ timeout: bound });
    const background = await desktop.evaluate(() => getComputedStyle(document.body).backgroundColor);
    assert.equal(background, scheme === 'dark' ? 'rgb(18, 18, 20)' : 'rgb(244, 244, 246)');
    if (shots)
      await desktop.screenshot({ path: join(shots, `lamp-web-desktop-${scheme}.png`), fullPage: true });
    assert.equal(await desktop.locator('section.lamp').count(), 1);
    await desktop.context().close();
  }
});
