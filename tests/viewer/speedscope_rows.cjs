// Loads boot traces in speedscope, served on the loopback, in headless
// Chromium, and checks the rows speedscope draws from them.
//
// usage: node speedscope_rows.cjs NODE_MODULES CHROMIUM TRACE...
//
// What speedscope made of a trace is read back through its own export (the
// "Export" button downloads the loaded profiles in speedscope's file format:
// per track, each frame's open and close in the order of its call tree). For
// each trace:
//   - the importer warns of nothing (an end that does not match the frame on
//     top of its stack, a frame still open at the end);
//   - the phases row: the phases side by side, none inside another, in the
//     order and at the times of the trace's phases;
//   - the steps row: each step inside the step the trace says called it (the
//     trace's begin and end events, nested as written), at the same times;
//     and a few callers that every boot of the module has.
// Exit status 0: every check held; 1: one failed (each failure is printed).
'use strict';

const fs = require('fs');
const http = require('http');
const path = require('path');

const [modules, chromiumPath, ...traces] = process.argv.slice(2);
if (!modules || !chromiumPath || traces.length === 0) {
  console.error('usage: node speedscope_rows.cjs NODE_MODULES CHROMIUM TRACE...');
  process.exit(2);
}
const { chromium } = require(path.resolve(modules, 'playwright-core'));
const release = path.resolve(modules, 'speedscope', 'dist', 'release');

// Callers every boot of the module has: [step, the step that calls it].
const kCallers = [
  ['early chipset init', 'module entry'],
  ['identification', 'main sequence'],
  ['FRU product name', 'identification'],
  ['boot mode', 'main sequence'],
  ['policies', 'main sequence'],
  ['PCH policy', 'policies'],
  ['SA policy', 'policies'],
  ['late init', 'main sequence'],
  ['memory caching', 'memory discovery'],
];

let failures = 0;
function fail(trace, what) {
  console.log(`FAIL ${path.basename(trace)}: ${what}`);
  ++failures;
}

// Times are compared in nanoseconds: speedscope moves each track to start at
// 0 (the track's first event) and keeps microseconds as floating point.
const ns = (us) => Math.round(us * 1000);

// The rows the trace itself describes: its phases (complete events, in file
// order) and its steps (begin and end events, nested as written).
function TraceRows(trace) {
  const events = JSON.parse(fs.readFileSync(trace, 'utf8')).traceEvents;
  const phases = [];
  const steps = [];
  const open = [];
  for (const e of events) {
    if (e.cat === 'phase' && e.ph === 'X') phases.push({ name: e.name, start: ns(e.ts), end: ns(e.ts + e.dur) });
    if (e.cat !== 'step') continue;
    if (e.ph === 'B') {
      const step = { name: e.name, start: ns(e.ts), depth: open.length, parent: open.length ? open[open.length - 1].name : '' };
      open.push(step);
      steps.push(step);
    } else if (e.ph === 'E') {
      open.pop().end = ns(e.ts);
    }
  }
  return { phases, steps };
}

// The rows speedscope made: for each track's profile, its frames in call tree
// order with depth, parent and times (from the track's first event).
function ViewerRows(exported) {
  const frames = exported.shared.frames;
  const tracks = new Map();
  for (const profile of exported.profiles) {
    const rows = [];
    const open = [];
    for (const e of profile.events) {
      if (e.type === 'O') {
        // A frame's name is the event's name and, after a space, its args.
        const name = frames[e.frame].name.replace(/ \{.*$/, '');
        const row = { name, start: ns(e.at), depth: open.length, parent: open.length ? open[open.length - 1].name : '' };
        open.push(row);
        rows.push(row);
      } else {
        open.pop().end = ns(e.at);
      }
    }
    tracks.set(profile.name, rows);
  }
  return tracks;
}

function Track(tracks, trace, name) {
  for (const [key, rows] of tracks) {
    if (key.includes(`${name} (tid `)) return rows;
  }
  fail(trace, `speedscope has no "${name}" track among ${[...tracks.keys()].join(', ')}`);
  return [];
}

const describe = (r) => `${'  '.repeat(r.depth)}${r.name} ${r.start / 1000}..${r.end / 1000} us`;

// `viewer` rows against the `trace` rows, both moved to start at the first.
function SameRows(trace, track, expected, got) {
  const from = (rows) => (rows.length ? rows[0].start : 0);
  const e0 = from(expected), g0 = from(got);
  const line = (r, at) => `${'  '.repeat(r.depth)}${r.name} in "${r.parent}" ${r.start - at}..${r.end - at}`;
  const want = expected.map((r) => line(r, e0)), have = got.map((r) => line(r, g0));
  for (let i = 0; i < Math.max(want.length, have.length); ++i) {
    if (want[i] !== have[i]) {
      fail(trace, `${track} row ${i}: the trace has "${want[i]}", speedscope draws "${have[i]}"`);
      return;
    }
  }
}

function Check(trace, exported, warnings) {
  for (const w of warnings) fail(trace, `speedscope's importer: ${w}`);
  const tracks = ViewerRows(exported);
  const expected = TraceRows(trace);

  const phases = Track(tracks, trace, 'phases');
  for (const p of phases) {
    if (p.depth !== 0) fail(trace, `phase "${p.name}" is drawn inside "${p.parent}"`);
  }
  for (let i = 1; i < phases.length; ++i) {
    if (phases[i].start < phases[i - 1].end) fail(trace, `phase "${phases[i].name}" begins before "${phases[i - 1].name}" ends`);
  }
  if (phases.length < 3) fail(trace, `${phases.length} phases drawn`);
  SameRows(trace, 'phases', expected.phases.map((p) => ({ ...p, depth: 0, parent: '' })), phases);

  const steps = Track(tracks, trace, 'module steps');
  SameRows(trace, 'steps', expected.steps, steps);
  for (const [step, caller] of kCallers) {
    const row = steps.find((r) => r.name === step);
    if (!row) fail(trace, `no "${step}" row`);
    else if (row.parent !== caller) fail(trace, `"${step}" is drawn inside "${row.parent}", not "${caller}"`);
  }
  console.log(`${path.basename(trace)}: ${phases.length} phases side by side, ${steps.length} steps:`);
  for (const r of steps) console.log(`  ${describe(r)}`);
}

// Serves speedscope's files and the traces (as /trace/N) on the loopback.
function Serve() {
  const types = { '.html': 'text/html', '.js': 'text/javascript', '.css': 'text/css', '.json': 'application/json' };
  const server = http.createServer((request, response) => {
    const url = new URL(request.url, 'http://127.0.0.1');
    const trace = url.pathname.match(/^\/trace\/(\d+)$/);
    const file = trace ? traces[Number(trace[1])] : path.join(release, path.normalize(url.pathname === '/' ? '/index.html' : url.pathname));
    if (!file || (!trace && !file.startsWith(release))) {
      response.writeHead(404);
      response.end();
      return;
    }
    fs.readFile(file, (error, data) => {
      if (error) {
        response.writeHead(404);
        response.end();
        return;
      }
      response.writeHead(200, { 'Content-Type': types[path.extname(file)] || 'application/octet-stream' });
      response.end(data);
    });
  });
  return new Promise((resolve) => server.listen(0, '127.0.0.1', () => resolve(server)));
}

async function Main() {
  const server = await Serve();
  const base = `http://127.0.0.1:${server.address().port}`;
  // Playwright makes a new empty profile directory; the sandbox needs a user
  // that is not root.
  const browser = await chromium.launch({
    executablePath: chromiumPath,
    headless: true,
    chromiumSandbox: process.getuid() !== 0,
    args: ['--disable-gpu', '--disable-quic', '--no-first-run', '--disable-background-networking',
           '--disable-component-update', '--disable-sync'],
  });
  try {
    for (let i = 0; i < traces.length; ++i) {
      const page = await browser.newPage({ acceptDownloads: true });
      const warnings = [];
      page.on('console', (m) => {
        if (m.type() === 'warning' && /Tried to end|still open|stack was empty/.test(m.text())) warnings.push(m.text());
      });
      page.on('pageerror', (e) => fail(traces[i], `page error: ${e.message}`));
      await page.goto(`${base}/index.html#profileURL=${encodeURIComponent(`${base}/trace/${i}`)}`);
      const exportButton = page.getByText('Export', { exact: false });
      await exportButton.waitFor({ timeout: 60000 });
      const [download] = await Promise.all([page.waitForEvent('download'), exportButton.click()]);
      const exported = JSON.parse(fs.readFileSync(await download.path(), 'utf8'));
      Check(traces[i], exported, warnings);
      await page.close();
    }
  } finally {
    await browser.close();
    server.close();
  }
  console.log(failures === 0 ? 'speedscope draws every trace as the boot ran' : `${failures} failures`);
  process.exit(failures === 0 ? 0 : 1);
}

Main().catch((error) => {
  console.log(`FAIL: ${error.stack || error}`);
  process.exit(1);
});
