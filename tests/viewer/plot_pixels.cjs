// Checks that Chromium drew a boot plot's rows: the PNG of its screenshot
// against the bars, marks and labels the SVG declares.
//
// usage: node plot_pixels.cjs PLOT.svg SCREENSHOT.png [TRACE.json]
//
// For each row (a phase or a step): its label is drawn (dark pixels in the
// label column), its bar is drawn across its span in its own colour and the
// colours of the waits inside it, and the space above it is background;
// each wait mark three or more pixels wide shows its cause's colour. With a
// trace of the same boot, the step rows are the trace's steps, in the order
// they began and nested as they nested. No npm package: the PNG is decoded
// here (8-bit RGB or RGBA, not interlaced, as Chromium writes it).
'use strict';

const fs = require('fs');
const zlib = require('zlib');

const [svgPath, pngPath, tracePath] = process.argv.slice(2);
if (!svgPath || !pngPath) {
  console.error('usage: node plot_pixels.cjs PLOT.svg SCREENSHOT.png [TRACE.json]');
  process.exit(2);
}

let failures = 0;
function fail(what) {
  console.log(`FAIL: ${what}`);
  ++failures;
}

function DecodePng(bytes) {
  let at = 8;
  let width = 0, height = 0, depth = 0, type = 0, interlace = 0;
  const data = [];
  while (at + 8 <= bytes.length) {
    const length = bytes.readUInt32BE(at);
    const name = bytes.toString('latin1', at + 4, at + 8);
    const chunk = bytes.subarray(at + 8, at + 8 + length);
    if (name === 'IHDR') {
      width = chunk.readUInt32BE(0);
      height = chunk.readUInt32BE(4);
      [depth, type, , , interlace] = chunk.subarray(8, 13);
    } else if (name === 'IDAT') {
      data.push(chunk);
    } else if (name === 'IEND') {
      break;
    }
    at += 12 + length;
  }
  if (depth !== 8 || (type !== 2 && type !== 6) || interlace !== 0)
    throw new Error(`a PNG of bit depth ${depth}, colour type ${type}, interlace ${interlace}`);
  const channels = type === 6 ? 4 : 3;
  const stride = width * channels;
  const raw = zlib.inflateSync(Buffer.concat(data));
  const pixels = Buffer.alloc(height * stride);
  for (let y = 0; y < height; ++y) {
    const filter = raw[y * (stride + 1)];
    for (let x = 0; x < stride; ++x) {
      const a = x >= channels ? pixels[y * stride + x - channels] : 0;
      const b = y > 0 ? pixels[(y - 1) * stride + x] : 0;
      const c = x >= channels && y > 0 ? pixels[(y - 1) * stride + x - channels] : 0;
      let v = raw[y * (stride + 1) + 1 + x];
      if (filter === 1) v += a;
      else if (filter === 2) v += b;
      else if (filter === 3) v += (a + b) >> 1;
      else if (filter === 4) {
        const p = a + b - c, pa = Math.abs(p - a), pb = Math.abs(p - b), pc = Math.abs(p - c);
        v += pa <= pb && pa <= pc ? a : pb <= pc ? b : c;
      }
      pixels[y * stride + x] = v & 0xff;
    }
  }
  return {
    width,
    height,
    at(x, y) {
      const i = y * stride + x * channels;
      return [pixels[i], pixels[i + 1], pixels[i + 2]];
    },
  };
}

const rgb = (hex) => [1, 3, 5].map((i) => parseInt(hex.slice(i, i + 2), 16));
const near = (a, b) => a.every((v, i) => Math.abs(v - b[i]) <= 3);
const show = (c) => `rgb(${c.join(',')})`;
const attribute = (text, name) => {
  const m = text.match(new RegExp(`${name}="([^"]*)"`));
  return m ? m[1] : undefined;
};
const unescape = (t) => t.replace(/&lt;/g, '<').replace(/&gt;/g, '>').replace(/&quot;/g, '"').replace(/&amp;/g, '&');

const svg = fs.readFileSync(svgPath, 'utf8');
const png = DecodePng(fs.readFileSync(pngPath));
const white = [255, 255, 255];  // the background; grid lines are light grey
if (png.width < Number(attribute(svg, 'width')) || png.height < Number(attribute(svg, 'height')))
  fail(`the screenshot is ${png.width}x${png.height}, the plot larger`);

const rows = svg.split('<g class="row"').slice(1).map((text) => {
  text = text.slice(0, text.indexOf('</g>'));
  const rect = (element) => ({
    x: Number(attribute(element, 'x')),
    y: Number(attribute(element, 'y')),
    width: Number(attribute(element, 'width')),
    height: Number(attribute(element, 'height')),
    fill: attribute(element, 'fill'),
    cause: attribute(element, 'data-cause'),
  });
  const label = text.match(/<text x="([\d.]+)" y="([\d.]+)"[^>]*>/);
  return {
    kind: attribute(text, 'data-kind'),
    name: unescape(attribute(text, 'data-name')),
    depth: Number(attribute(text, 'data-depth')),
    label: { x: Number(label[1]), y: Number(label[2]) },
    bar: rect(text.match(/<rect class="bar"[^>]*>/)[0]),
    waits: (text.match(/<rect class="wait"[^>]*>/g) || []).map(rect),
  };
});

const counts = { phase: 0, step: 0 };
for (const row of rows) {
  ++counts[row.kind];
  const { bar } = row;
  const middle = Math.floor(bar.y + bar.height / 2);
  // The label: some dark pixels of text left of the chart.
  let dark = false;
  for (let x = Math.floor(row.label.x); x < bar.x - 8 && x < Math.floor(row.label.x) + 200 && !dark; ++x) {
    for (let y = Math.floor(row.label.y) - 10; y <= Math.floor(row.label.y) + 2; ++y) {
      const [r, g, b] = png.at(x, y);
      if (r + g + b < 300) dark = true;
    }
  }
  if (!dark) fail(`row "${row.name}": no label drawn at ${row.label.x},${row.label.y}`);
  // The bar: inside it, only its colour and its waits' colours; a bar too
  // narrow for that is still not background.
  // (A pixel at the edge of a wait blends the two colours: those are passed.)
  const allowed = [rgb(bar.fill), ...row.waits.map((w) => rgb(w.fill))];
  const edges = row.waits.flatMap((w) => [w.x, w.x + w.width]);
  const first = Math.ceil(bar.x) + 1, last = Math.floor(bar.x + bar.width) - 2;
  if (last >= first) {
    for (let x = first; x <= last; ++x) {
      if (edges.some((edge) => Math.abs(x + 0.5 - edge) < 1.5)) continue;
      const c = png.at(x, middle);
      if (!allowed.some((a) => near(a, c))) {
        fail(`row "${row.name}": ${show(c)} at ${x},${middle}, inside its bar (${bar.fill})`);
        break;
      }
    }
  } else {
    let drawn = false;
    for (let x = Math.floor(bar.x); x <= Math.ceil(bar.x + bar.width); ++x) drawn ||= !near(png.at(x, middle), white);
    if (!drawn) fail(`row "${row.name}": its bar of ${bar.width} px at ${bar.x} is not drawn`);
  }
  // Above the bar, the gap between rows.
  const above = png.at(Math.floor(bar.x + bar.width / 2), Math.floor(bar.y) - 2);
  if (!above.every((v) => v >= 220)) fail(`row "${row.name}": ${show(above)} above its bar`);
  for (const w of row.waits) {
    if (w.width < 3) continue;
    const c = png.at(Math.floor(w.x + w.width / 2), middle);
    if (!near(c, rgb(w.fill))) fail(`row "${row.name}": its ${w.cause} wait is ${show(c)}, not ${w.fill}`);
  }
}
if (counts.phase < 3) fail(`${counts.phase} phase rows`);
if (counts.step === 0) fail('no step rows');

if (tracePath) {
  // The steps as the trace nests them, in the order they began (a step of no
  // time is a moment there, of no depth: such a trace is not compared).
  const steps = [];
  let depth = 0, moments = 0;
  for (const e of JSON.parse(fs.readFileSync(tracePath, 'utf8')).traceEvents) {
    if (e.cat !== 'step') continue;
    if (e.ph === 'B') steps.push(`${'  '.repeat(depth++)}${e.name}`);
    if (e.ph === 'E') --depth;
    if (e.ph === 'i') ++moments;
  }
  const drawn = rows.filter((r) => r.kind === 'step').map((r) => `${'  '.repeat(r.depth)}${r.name}`);
  if (moments === 0 && drawn.join('\n') !== steps.join('\n'))
    fail(`the step rows are not the trace's steps:\n${drawn.join('\n')}\n-- the trace:\n${steps.join('\n')}`);
}

const waits = rows.reduce((n, r) => n + r.waits.length, 0);
console.log(`${svgPath}: ${counts.phase} phase rows, ${counts.step} step rows, ${waits} wait marks drawn`);
process.exit(failures === 0 ? 0 : 1);
