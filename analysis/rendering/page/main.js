'use strict';
// vblank-summary's page: the summary's header, a time chart of the flush interval, the vsync
// interval and the adjustment with the pacing events beneath, an overview to brush a range in,
// and the exceedance curve and histograms of the range shown. Every figure is in whole
// microseconds, shown in ms.
const { decodeRun } = require('./decode.js');
const { noteTime } = require('./locate.js');
const { element } = require('./dom.js');
const { plotLeft, rowHeight, chartOf, scaleChoiceOf } = require('./chart.js');
const { header, panelsOf } = require('./panels.js');
const { controlsOf } = require('./controls.js');
const { momentsOf } = require('./moments.js');
const { comparisonOf } = require('./comparison.js');

const data = JSON.parse(document.getElementById('data').textContent);
const started = performance.now();
const runs = data.runs.map(decodeRun);
// Each run's notes from the summary's own JSON, each placed at the start of the pass after it.
runs.forEach((run) => {
  const summary = data.compare ? [data.summary.before, data.summary.after][run.index] : data.summary;
  run.notes = summary.notes.map((note) => ({ ...note, time: noteTime(run, note) }))
    .filter((note) => note.time !== null);
});

// What the page shows: the range `view` of the data's time, over `width` CSS pixels, and the
// pass last gone to.
const whole = { t0: 0, t1: Math.max(1, ...runs.map((run) => run.elapsed)) };
const page = {
  data, runs, compare: data.compare, whole, view: { t0: whole.t0, t1: whole.t1 }, width: 800,
  selected: null, scale: 'frames',
};

header(data, runs);
if (data.compare) document.body.append(comparisonOf(data));
const identified = (tag, id) => { const made = element(tag); made.id = id; return made; };
const elements = {
  status: identified('div', 'status'),
  resolution: identified('div', 'resolution'),
  chart: identified('canvas', 'chart'),
  overview: identified('canvas', 'overview'),
  exceedance: identified('canvas', 'exceedance'),
  flushHistogram: identified('canvas', 'flush-histogram'),
  vsyncHistogram: identified('canvas', 'vsync-histogram'),
  range: identified('div', 'range'),
  tip: identified('div', 'tip'),
};
const side = identified('div', 'side');
side.append(elements.exceedance, elements.flushHistogram, elements.vsyncHistogram);
elements.range.style.whiteSpace = 'pre-wrap';

const chart = chartOf(page, elements);
const panels = panelsOf(page, elements);
function draw() {
  const begun = performance.now();
  chart.drawChart();
  chart.drawOverview();
  window.vblankPage.lastDrawMs = performance.now() - begun;
  panels.drawSide();
}
const controls = controlsOf(page, elements, draw, chart);
controls.bar.append(scaleChoiceOf(page, draw));
document.body.append(momentsOf(page, controls, elements.status), controls.bar, elements.status,
  elements.chart, elements.overview, elements.resolution, side, elements.range, elements.tip);

window.vblankPage = {
  lastDrawMs: 0, sideDrawn: 0, view: page.view, setView: controls.setView,
  bins: () => [elements.flushHistogram.bins, elements.vsyncHistogram.bins],
  // Where the notes' rows are in the chart, and their ticks in view.
  noteRows: () => chart.noteRows().map(({ rowTop, ticks }) => ({ y: rowTop + rowHeight / 2, ticks })),
  axes: chart.axes, heightsOf: chart.heightsOf, runs: () => runs,
};

const fit = () => {
  page.width = Math.max(400, Math.min(window.innerWidth - plotLeft - 60, 1600));
  draw();
};
window.addEventListener('resize', fit);
fit();
// Since the page began to load, and since its script began.
window.vblankPage.drawnAt = performance.now();
window.vblankPage.openedMs = window.vblankPage.drawnAt - started;
