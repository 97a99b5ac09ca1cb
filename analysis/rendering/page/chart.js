'use strict';
// The time chart of the flush interval, the vsync interval and the adjustment with the pacing
// events and the probe's notes beneath, the overview to brush a range in, and the hover text of
// the chart.
const { statsPerColumn, eventNames, figureNames } = require('./decode.js');
const {
  upperBound, lowerBound, inMarkedRun, lineOf, lineName, runStartOf, passStart, heldIn, passEvents,
  isJudged,
} = require('./locate.js');
const { ms, msTick, usText, clock, niceStep, ticksOf, clockStep } = require('./scale.js');
const { columnStats, exactStats } = require('./tally.js');
const { setUpCanvas } = require('./dom.js');

const runColours = ['#1f77b4', '#ff7f0e'];
const trackColours = [['#1f77b4', '#08306b'], ['#ff7f0e', '#7f2704'], ['#8c564b', '#3b1f1a']];
const eventColours = ['#d62728', '#9467bd', '#2ca02c'];
// A figure's fill and line colours: by figure, or with --compare by run.
const colourOf = (compare, run, figure) => (compare ? [runColours[run.index], runColours[run.index]]
  : trackColours[figure]);
// A run's name where two are compared, before what is said of it.
const runPrefix = (compare, run) => (compare ? `${'AB'[run.index]}: ` : '');
// Where a pass is: its input and line, where the page holds them.
function passPlace(run, pass) {
  const where = lineOf(run, pass);
  return where === null ? 'a pass whose line the page does not hold' : `${run.inputs[where.input]}, line ${where.line}`;
}

const tracks = [
  { figure: 0, height: 170, title: 'flush interval, ms' },
  { figure: 1, height: 110, title: 'vsync interval, ms' },
  { figure: 2, height: 90, title: 'adjustment, ms' },
];
// Where the plots start in their canvases, in CSS pixels.
const plotLeft = 70;
const rowHeight = 12;
const gap = 14;

// The columns of a run to draw over `width` pixels of the range `view`: its passes themselves,
// pixel columns made of them, or the finest columns given whose count in the range fits the
// width.
const scratch = { values: new Float64Array(1024) };
function sortedCopy(values, from, to) {
  if (scratch.values.length < to - from) scratch.values = new Float64Array(2 * (to - from));
  const part = scratch.values.subarray(0, to - from);
  part.set(values.subarray(from, to));
  part.sort();
  return part;
}
function layoutOf(run, width, view) {
  const span = view.t1 - view.t0;
  const xOf = (t) => ((t - view.t0) / span) * width;
  const held = heldIn(run, view.t0, view.t1);
  const inView = held.to - held.from;
  if (held.all && inView <= width / 3) {
    const from = Math.max(held.from - 1, 0);
    const to = Math.min(held.to + 1, run.held.end.length);
    return { kind: 'passes', from, to, xOf };
  }
  const columns = [];
  if (held.all && inView <= run.column * width) {
    // Pixel columns of the passes ending in each.
    const passes = run.held;
    for (let first = held.from; first < held.to;) {
      const pixel = Math.floor(xOf(passes.end[first]));
      let end = first + 1;
      while (end < held.to && Math.floor(xOf(passes.end[end])) === pixel) end++;
      const stats = new Float64Array(statsPerColumn);
      for (let figure = 0; figure < 3; figure++) {
        stats.set(columnStats(sortedCopy(passes.values[figure], first, end)), figure * 5);
      }
      const events = [0, 0, 0];
      const firsts = [-1, -1, -1];
      for (let heldAt = first; heldAt < end; heldAt++) {
        passEvents(run, heldAt).forEach((happened, event) => {
          if (happened && events[event]++ === 0) firsts[event] = passes.pass[heldAt];
        });
      }
      columns.push({
        x0: Math.min(xOf(passStart(run, first)), pixel), x1: pixel + 1, stats, events, firsts,
        first: passes.pass[first], count: end - first,
        exactStat: ((from, to) => (at) => exactStats(run, Math.floor(at / 5), from, to)[at % 5])(first, end),
      });
      first = end;
    }
    return { kind: 'columns', columns, xOf, resolution: 'pixel' };
  }
  const columnStart = run.columnStart;
  const finestCount = run.levels[0].count;
  const firstColumn = Math.max(upperBound(columnStart, view.t0) - 1, 0);
  const endColumn = Math.min(lowerBound(columnStart, view.t1) + 1, finestCount);
  let levelAt = 0;
  while (levelAt + 1 < run.levels.length && (endColumn - firstColumn) / run.levels[levelAt].span > width) levelAt++;
  const level = run.levels[levelAt];
  for (let column = Math.floor(firstColumn / level.span); column < Math.min(Math.ceil(endColumn / level.span), level.count); column++) {
    const t0 = columnStart[column * level.span];
    const t1 = columnStart[Math.min((column + 1) * level.span, finestCount)];
    columns.push({
      x0: xOf(t0), x1: Math.max(xOf(t1), xOf(t0) + 1),
      stats: level.stats.subarray(column * statsPerColumn, (column + 1) * statsPerColumn),
      events: level.events.subarray(column * 3, column * 3 + 3),
      firsts: level.firsts.subarray(column * 3, column * 3 + 3),
      first: column * level.size, count: Math.min(level.size, run.passes - column * level.size),
      exactStat: (at) => level.exactStats.at(column * statsPerColumn + at),
    });
  }
  return { kind: 'columns', columns, xOf, resolution: level.size };
}

// The chart of `page`'s runs, drawn into its canvases over `page.view`.
function chartOf(page, { chart, overview, resolution }) {
  const { runs, compare, whole, view } = page;
  // A row for each event, and one for the probe's notes, for each run.
  const stripRows = (eventNames.length + 1) * runs.length;
  const chartHeight = tracks.reduce((height, track) => height + track.height + gap, 0) + stripRows * rowHeight + 46;
  let layouts = [];
  let noteRows = [];

  function rangeOf(figure) {
    let low = Infinity; let high = -Infinity;
    layouts.forEach(({ run, layout }) => {
      if (layout.kind === 'passes') {
        for (let heldAt = layout.from; heldAt < layout.to; heldAt++) {
          low = Math.min(low, run.held.values[figure][heldAt]);
          high = Math.max(high, run.held.values[figure][heldAt]);
        }
      } else {
        for (const column of layout.columns) {
          low = Math.min(low, column.stats[figure * 5 + 1]);
          high = Math.max(high, column.stats[figure * 5 + 3]);
        }
      }
      const threshold = figure < 2 ? run.thresholds[figure] : null;
      if (threshold !== null && high >= threshold * 0.8) high = Math.max(high, threshold);
    });
    if (!Number.isFinite(low)) return [0, 1];
    const pad = Math.max((high - low) * 0.08, Math.abs(high) * 0.02, 1);
    return [low - pad, high + pad];
  }

  function drawTrack(context, top, track) {
    const { width } = page;
    const [low, high] = rangeOf(track.figure);
    const height = track.height;
    const yOf = (value) => top + height - ((Math.min(Math.max(value, low), high) - low) / (high - low)) * height;
    context.fillStyle = '#fafafa'; context.fillRect(plotLeft, top, width, height);
    context.strokeStyle = '#ddd'; context.fillStyle = '#555'; context.textAlign = 'right'; context.textBaseline = 'middle';
    const step = niceStep(high - low, height / 28);
    for (const value of ticksOf(low, high, step)) {
      context.beginPath(); context.moveTo(plotLeft, yOf(value)); context.lineTo(plotLeft + width, yOf(value)); context.stroke();
      context.fillText(msTick(value, step), plotLeft - 4, yOf(value));
    }
    context.save();
    context.beginPath(); context.rect(plotLeft, top, width, height); context.clip();
    for (const { run, layout } of layouts) {
      const [fill, line] = colourOf(compare, run, track.figure);
      if (layout.kind === 'passes') {
        const held = run.held;
        context.strokeStyle = line; context.lineWidth = 1.5; context.beginPath();
        for (let heldAt = layout.from; heldAt < layout.to; heldAt++) {
          const x1 = plotLeft + layout.xOf(held.end[heldAt]);
          const x0 = plotLeft + layout.xOf(passStart(run, heldAt));
          const y = yOf(held.values[track.figure][heldAt]);
          if (heldAt === layout.from) context.moveTo(x0, y); else context.lineTo(x0, y);
          context.lineTo(x1, y);
        }
        context.stroke();
        for (let heldAt = layout.from; heldAt < layout.to; heldAt++) {
          const x1 = plotLeft + layout.xOf(held.end[heldAt]);
          const x0 = plotLeft + layout.xOf(passStart(run, heldAt));
          const events = passEvents(run, heldAt);
          context.fillStyle = events[0] ? eventColours[0] : events[1] ? eventColours[1] : events[2] ? eventColours[2] : line;
          if (x1 - x0 >= 6 || events.some(Boolean)) {
            context.beginPath(); context.arc((x0 + x1) / 2, yOf(held.values[track.figure][heldAt]), 2.5, 0, 7); context.fill();
          }
          if (page.selected && page.selected.run === run && held.pass[heldAt] === page.selected.pass) {
            context.strokeStyle = '#000'; context.lineWidth = 1; context.setLineDash([3, 3]);
            context.beginPath(); context.moveTo((x0 + x1) / 2, top); context.lineTo((x0 + x1) / 2, top + height); context.stroke();
            context.setLineDash([]);
          }
        }
      } else {
        const stat = track.figure * 5;
        context.globalAlpha = 0.18; context.fillStyle = fill;
        for (const column of layout.columns) {
          context.fillRect(plotLeft + column.x0, yOf(column.stats[stat + 4]), column.x1 - column.x0,
            yOf(column.stats[stat]) - yOf(column.stats[stat + 4]));
        }
        context.globalAlpha = 0.45;
        for (const column of layout.columns) {
          context.fillRect(plotLeft + column.x0, yOf(column.stats[stat + 3]), column.x1 - column.x0,
            yOf(column.stats[stat + 1]) - yOf(column.stats[stat + 3]));
        }
        context.globalAlpha = 1; context.strokeStyle = line; context.lineWidth = 1.2; context.beginPath();
        layout.columns.forEach((column, i) => {
          const median = yOf(column.stats[stat + 2]);
          if (i === 0) context.moveTo(plotLeft + column.x0, median); else context.lineTo(plotLeft + column.x0, median);
          context.lineTo(plotLeft + column.x1, median);
        });
        context.stroke();
        // What the range leaves above its top is marked there.
        context.fillStyle = eventColours[0];
        for (const column of layout.columns) {
          if (column.stats[stat + 4] > high) {
            const centre = plotLeft + (column.x0 + column.x1) / 2;
            context.beginPath(); context.moveTo(centre - 4, top + 7); context.lineTo(centre, top); context.lineTo(centre + 4, top + 7); context.fill();
          }
        }
      }
      const threshold = track.figure < 2 ? run.thresholds[track.figure] : null;
      if (threshold !== null && threshold <= high) {
        context.strokeStyle = eventColours[track.figure]; context.setLineDash([5, 4]); context.lineWidth = 1;
        context.beginPath(); context.moveTo(plotLeft, yOf(threshold)); context.lineTo(plotLeft + width, yOf(threshold)); context.stroke();
        context.setLineDash([]);
        context.textAlign = 'left'; context.textBaseline = 'bottom'; context.fillStyle = eventColours[track.figure];
        context.fillText(`${eventNames[track.figure]} from ${ms(threshold)}`, plotLeft + 4, yOf(threshold) - 1);
      } else if (threshold !== null) {
        context.textAlign = 'right'; context.textBaseline = 'top'; context.fillStyle = eventColours[track.figure];
        context.fillText(`${eventNames[track.figure]} from ${ms(threshold)}, above the range`, plotLeft + width - 4, top + 2);
      }
    }
    context.restore();
    context.fillStyle = '#222'; context.textAlign = 'left'; context.textBaseline = 'bottom';
    context.fillText(track.title, plotLeft, top - 1);
    return top + height + gap;
  }

  function drawStrip(context, top) {
    const { width } = page;
    let row = 0;
    context.textAlign = 'right'; context.textBaseline = 'middle';
    for (const { run, layout } of layouts) {
      for (let event = 0; event < 3; event++, row++) {
        const rowTop = top + row * rowHeight;
        context.fillStyle = '#f3f3f3'; context.fillRect(plotLeft, rowTop, width, rowHeight - 1);
        context.fillStyle = '#333'; context.font = '10px system-ui, sans-serif';
        context.fillText(compare ? `${'AB'[run.index]} ${eventNames[event]}` : eventNames[event], plotLeft - 4, rowTop + rowHeight / 2);
        context.fillStyle = eventColours[event];
        if (layout.kind === 'passes') {
          for (let heldAt = layout.from; heldAt < layout.to; heldAt++) {
            if (passEvents(run, heldAt)[event]) {
              const x1 = layout.xOf(run.held.end[heldAt]);
              const x0 = layout.xOf(passStart(run, heldAt));
              context.fillRect(plotLeft + x0, rowTop, Math.max(x1 - x0, 1), rowHeight - 1);
            }
          }
        } else {
          for (const column of layout.columns) {
            if (column.events[event] > 0) {
              const bar = Math.max(1, (column.events[event] / column.count) * (rowHeight - 1));
              context.fillRect(plotLeft + column.x0, rowTop + rowHeight - 1 - bar, Math.max(column.x1 - column.x0, 1), bar);
            }
          }
        }
      }
      // The probe's notes, each a tick at the start of the pass after it.
      const rowTop = top + row * rowHeight;
      context.fillStyle = '#f3f3f3'; context.fillRect(plotLeft, rowTop, width, rowHeight - 1);
      context.fillStyle = '#333';
      context.fillText(compare ? `${'AB'[run.index]} notes` : 'notes', plotLeft - 4, rowTop + rowHeight / 2);
      const ticks = [];
      for (const note of run.notes) {
        if (note.time >= view.t0 && note.time <= view.t1) {
          ticks.push(plotLeft + layout.xOf(note.time));
          context.fillRect(ticks[ticks.length - 1] - 1.5, rowTop, 3, rowHeight - 1);
        }
      }
      noteRows.push({ run, rowTop, ticks });
      row++;
    }
    return top + row * rowHeight;
  }

  function drawTimeAxis(context, top, bottom) {
    const { width } = page;
    context.font = '11px system-ui, sans-serif';
    const span = view.t1 - view.t0;
    const step = clockStep(span, width / 90);
    context.strokeStyle = '#ccc'; context.fillStyle = '#333'; context.textAlign = 'center'; context.textBaseline = 'top';
    for (const t of ticksOf(view.t0, view.t1, step)) {
      const pixel = plotLeft + ((t - view.t0) / span) * width;
      context.beginPath(); context.moveTo(pixel, bottom); context.lineTo(pixel, bottom + 4); context.stroke();
      context.fillText(clock(t, step), pixel, bottom + 6);
    }
    context.textAlign = 'right';
    context.fillText('time in the data, h:mm:ss', plotLeft + width, bottom + 20);
    // Where runs start.
    let lastLabel = -Infinity;
    for (const run of runs) {
      run.starts.forEach((start, i) => {
        if (start.time < view.t0 || start.time > view.t1 || (i === 0 && start.time === 0)) return;
        const pixel = plotLeft + ((start.time - view.t0) / span) * width;
        context.strokeStyle = '#444'; context.setLineDash([2, 3]);
        context.beginPath(); context.moveTo(pixel, top); context.lineTo(pixel, bottom); context.stroke(); context.setLineDash([]);
        if (pixel - lastLabel > 130) {
          context.fillStyle = '#444'; context.textAlign = 'left'; context.textBaseline = 'top';
          context.fillText(`run ${i + 1}: ${lineName(run, start)}`, pixel + 3, top);
          lastLabel = pixel;
        }
      });
      // Where the runs that the page does not mark begin.
      const unmarked = run.unmarked;
      if (unmarked && unmarked.time >= view.t0 && unmarked.time <= view.t1) {
        const pixel = plotLeft + ((unmarked.time - view.t0) / span) * width;
        context.strokeStyle = '#444'; context.setLineDash([8, 3]);
        context.beginPath(); context.moveTo(pixel, top); context.lineTo(pixel, bottom); context.stroke(); context.setLineDash([]);
        context.fillStyle = '#444'; context.textAlign = 'left'; context.textBaseline = 'top';
        context.fillText(`runs from ${(run.starts.length + 1).toLocaleString('en-US')} on: not marked`, pixel + 3, top + (pixel - lastLabel > 130 ? 0 : rowHeight));
      }
    }
  }

  function describeResolution() {
    return layouts.map(({ run, layout }) => {
      const raw = page.data.runs[run.index];
      const held = run.allHeld ? 'every pass is in this page' : `the page holds the passes within ${raw.near_us / 1e6} s of the ${raw.longest} longest flush intervals, and elsewhere columns of ${run.column} passes`;
      const shown = layout.kind === 'passes' ? 'each pass drawn as itself'
        : layout.resolution === 'pixel' ? 'a column a pixel' : `columns of ${layout.resolution} passes`;
      return `${runPrefix(compare, run)}${shown}; ${held}.`;
    }).join(' ');
  }

  function drawChart() {
    noteRows = [];
    const context = setUpCanvas(chart, plotLeft + page.width + 10, chartHeight);
    layouts = runs.map((run) => ({ run, layout: layoutOf(run, page.width, view) }));
    let top = 16;
    for (const track of tracks) top = drawTrack(context, top, track);
    const bottom = drawStrip(context, top - gap + 6);
    drawTimeAxis(context, 16, bottom);
    resolution.textContent = describeResolution();
  }

  function drawOverview() {
    const { width } = page;
    const height = 60;
    const context = setUpCanvas(overview, plotLeft + width + 10, height + 4);
    context.fillStyle = '#f6f6f6'; context.fillRect(plotLeft, 0, width, height);
    for (const run of runs) {
      const level = run.levels[run.levels.length - 1];
      const columnStart = run.columnStart;
      const finestCount = run.levels[0].count;
      const stat = (column, which) => level.stats[column * statsPerColumn + which];
      let high = 0;
      for (let column = 0; column < level.count; column++) high = Math.max(high, stat(column, 3));
      if (run.thresholds[0] !== null) high = Math.max(high, run.thresholds[0]);
      high *= 1.1;
      const xOf = (t) => plotLeft + ((t - whole.t0) / (whole.t1 - whole.t0)) * width;
      const yOf = (value) => height - (Math.min(Math.max(value, 0), high) / high) * height;
      const columnX0 = (column) => xOf(columnStart[column * level.span]);
      const columnX1 = (column) => xOf(columnStart[Math.min((column + 1) * level.span, finestCount)]);
      const [fill, line] = colourOf(compare, run, 0);
      context.fillStyle = fill; context.globalAlpha = 0.35;
      for (let column = 0; column < level.count; column++) {
        const x0 = columnX0(column); const x1 = columnX1(column);
        const top = yOf(stat(column, 4));
        context.fillRect(x0, top, Math.max(x1 - x0, 1), Math.max(yOf(stat(column, 0)) - top, 1));
      }
      context.globalAlpha = 1; context.strokeStyle = line; context.lineWidth = 1; context.beginPath();
      for (let column = 0; column < level.count; column++) {
        const x0 = columnX0(column); const x1 = columnX1(column);
        const median = yOf(stat(column, 2));
        if (column === 0) context.moveTo(x0, median); else context.lineTo(x0, median);
        context.lineTo(x1, median);
      }
      context.stroke();
      context.fillStyle = eventColours[0];
      for (let column = 0; column < level.count; column++) {
        if (level.events[column * 3] > 0) {
          const x0 = columnX0(column); const x1 = columnX1(column);
          context.fillRect(x0, height - 3, Math.max(x1 - x0, 1), 3);
        }
      }
    }
    const brushX0 = plotLeft + ((view.t0 - whole.t0) / (whole.t1 - whole.t0)) * width;
    const brushX1 = plotLeft + ((view.t1 - whole.t0) / (whole.t1 - whole.t0)) * width;
    context.fillStyle = 'rgba(0, 0, 0, 0.08)'; context.fillRect(brushX0, 0, Math.max(brushX1 - brushX0, 2), height);
    context.strokeStyle = '#000'; context.strokeRect(brushX0, 0.5, Math.max(brushX1 - brushX0, 2), height - 1);
    context.fillStyle = '#333'; context.textAlign = 'right'; context.textBaseline = 'middle';
    context.fillText('whole run', plotLeft - 4, height / 2);
  }

  // ---- Hover text.
  function describePass(run, heldAt) {
    const held = run.held;
    const pass = held.pass[heldAt];
    const start = runStartOf(run, pass);
    const runStart = start >= 0 ? run.starts[start].time : 0;
    const events = passEvents(run, heldAt).map((happened, event) => (happened ? eventNames[event] : null)).filter(Boolean);
    if (run.heldUp.has(pass)) events.push('after the report was held up');
    return [
      `${runPrefix(compare, run)}${passPlace(run, pass)}`,
      inMarkedRun(run, pass) ? `run ${start + 1}, at ${clock(held.end[heldAt] - runStart, 1)} in the run`
        : `a run after run ${run.starts.length.toLocaleString('en-US')}, which the page does not mark`,
      ...figureNames.map((name, figure) => `${name} ${usText(held.exact[figure].at(heldAt))}`),
      events.length > 0 ? `events: ${events.join(', ')}` : 'no event',
    ];
  }
  function describeColumn(run, column) {
    const stat = (figure, which) => column.exactStat(figure * 5 + which);
    const first = lineOf(run, column.first);
    const last = lineOf(run, column.first + column.count - 1);
    const lines = [
      `${runPrefix(compare, run)}${column.count} passes, ${lineName(run, first)} to ${lineName(run, last)}`];
    figureNames.forEach((name, figure) => {
      lines.push(`${name}: p50 ${usText(stat(figure, 2))}, p99 ${usText(stat(figure, 3))}, least ${usText(stat(figure, 0))}, greatest ${usText(stat(figure, 4))}`);
    });
    eventNames.forEach((name, event) => {
      lines.push(!isJudged(run, event) ? `${name}: cannot be judged`
        : column.events[event] > 0 ? `${name}: ${column.events[event]}, the first at ${lineName(run, lineOf(run, column.firsts[event]))}` : `${name}: 0`);
    });
    return lines;
  }
  function hoverText(pixel) {
    const span = view.t1 - view.t0;
    const t = view.t0 + ((pixel - plotLeft) / page.width) * span;
    const texts = [];
    for (const { run, layout } of layouts) {
      if (layout.kind === 'passes') {
        const heldAt = lowerBound(run.held.end, t, layout.from, layout.to);
        if (heldAt < layout.to && passStart(run, heldAt) <= t) texts.push(...describePass(run, heldAt));
      } else {
        const column = layout.columns.find((candidate) => plotLeft + candidate.x0 <= pixel && pixel < plotLeft + candidate.x1 + 0.5);
        if (column) texts.push(...describeColumn(run, column));
      }
    }
    return texts.length > 0 ? [`${clock(t, span < 1e6 ? 1e3 : 1e5)}`, ...texts].join('\n') : '';
  }
  // The notes within a few pixels of the pointer.
  function notesText(run, pixel) {
    const span = view.t1 - view.t0;
    const near = run.notes.filter((note) => Math.abs(plotLeft + ((note.time - view.t0) / span) * page.width - pixel) <= 4);
    return near.map((note) => `${lineName(run, note)}: ${note.text}`).join('\n');
  }

  return { drawChart, drawOverview, hoverText, notesText, noteRows: () => noteRows };
}

module.exports = {
  runColours, trackColours, eventColours, colourOf, runPrefix, passPlace, plotLeft, rowHeight, layoutOf,
  chartOf,
};
