'use strict';
// The time chart of the flush interval, the vsync interval and the adjustment with the pacing
// events and the probe's notes beneath, the overview to brush a range in, and the hover text of
// the chart.
const { statsPerColumn, eventNames, figureNames } = require('./decode.js');
const {
  upperBound, lowerBound, inMarkedRun, lineOf, lineName, runStartOf, passStart, heldIn, passEvents,
  isJudged,
} = require('./locate.js');
const { ms, usText, clock, ticksOf, clockStep } = require('./scale.js');
const { atPermille, columnStats, exactStats } = require('./tally.js');
const {
  scaleKinds, axisOf, shortTime, isLabelledStall,
} = require('./axis.js');
const { setUpCanvas } = require('./dom.js');

const runColours = ['#1f77b4', '#ff7f0e'];
const trackColours = [['#1f77b4', '#08306b'], ['#ff7f0e', '#7f2704'], ['#8c564b', '#3b1f1a']];
const eventColours = ['#d62728', '#9467bd', '#2ca02c'];
// Behind a track where the refresh varies: the picture's colour for it, a little see-through.
const varyingColour = 'rgba(226, 208, 170, 0.45)';
// The parts of a track of `width` that lie outside the time `ranges` ([from, to) each, in order),
// as [x0, x1] by `xOf`.
function spansOutside(ranges, xOf, width) {
  const spans = [];
  let x = 0;
  for (const [from, to] of ranges) {
    const x0 = Math.max(xOf(from), 0);
    const x1 = Math.min(xOf(to), width);
    if (x1 <= 0 || x0 >= width) continue;
    if (x0 > x) spans.push([x, x0]);
    x = Math.max(x, x1);
  }
  if (x < width) spans.push([x, width]);
  return spans;
}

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
// A track's share of its height for each run compared; the stalls labelled on a track, and how
// far apart, in pixels.
const comparedShare = 0.62;
const mostStallLabels = 6;
const stallLabelGap = 60;
// An event's mark in its row: the whole row's height over its pass or column, and never narrower
// than `leastMark` pixels, alone in its column or one of many.
const leastMark = 2;
function markEvent(context, x0, x1, rowTop) {
  const [left, markWidth] = markSpan(x0, x1);
  context.fillRect(plotLeft + left, rowTop, markWidth, rowHeight - 1);
}
// Where a mark of a pass or column from `x0` to `x1` is: whole pixels, centred on it, at least
// `leastMark` wide, so that no mark is blurred fainter than another.
function markSpan(x0, x1) {
  const markWidth = Math.max(Math.round(x1 - x0), leastMark);
  return [Math.round((x0 + x1) / 2 - markWidth / 2), markWidth];
}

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
      const heldFrom = first;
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
        exactStat: (at) => exactStats(run, Math.floor(at / 5), heldFrom, end)[at % 5],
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
  // With --compare, each track is drawn for each run, one above the other.
  const trackHeight = (track) => Math.round(track.height * (compare ? comparedShare : 1));
  const chartHeight = tracks.reduce((height, track) => height + (trackHeight(track) + gap) * runs.length, 0) + stripRows * rowHeight + 46;
  let layouts = [];
  let noteRows = [];
  let axes = [];
  // A run's frame, as the summary found it (or 2/3 of its late threshold), and on a varying
  // refresh the range of its frames.
  const framesOf = (run) => {
    const summary = compare ? [page.data.summary.before, page.data.summary.after][run.index] : page.data.summary;
    const frame = summary.frame_us ?? (run.thresholds[0] !== null ? run.thresholds[0] / 1.5 : null);
    const range = summary.refresh_varies && summary.refresh_range_hz ? summary.refresh_range_hz.map((hz) => 1e6 / hz).reverse() : null;
    return { frame: frame ?? (range ? (range[0] + range[1]) / 2 : null), range };
  };

  // The values in view of a figure: the least and the greatest, the spread (the columns' p1 to
  // p99, or the passes' least to greatest), the p99 (of columns' p99s) and the p50 (of their
  // p50s).
  function seenOf(figure, { run, layout }) {
    let lowest = Infinity; let highest = -Infinity; let low = Infinity; let high = -Infinity;
    const highs = []; const middles = [];
    if (layout.kind === 'passes') {
      const values = run.held.values[figure];
      for (let heldAt = layout.from; heldAt < layout.to; heldAt++) {
        lowest = Math.min(lowest, values[heldAt]);
        highest = Math.max(highest, values[heldAt]);
        highs.push(values[heldAt]);
      }
      low = lowest; high = highest;
      middles.push(...highs);
    } else {
      const stat = figure * 5;
      for (const { stats } of layout.columns) {
        lowest = Math.min(lowest, stats[stat]);
        low = Math.min(low, stats[stat + 1]);
        high = Math.max(high, stats[stat + 3]);
        highest = Math.max(highest, stats[stat + 4]);
        highs.push(stats[stat + 3]);
        middles.push(stats[stat + 2]);
      }
    }
    const at = (values, permille) => (values.length > 0 ? atPermille(Float64Array.from(values).sort(), permille) : -Infinity);
    return { lowest, highest, low, high, typical: at(highs, 990), middle: at(middles, 500) };
  }

  // The passes or columns in view whose greatest value is above `from`, the greatest first, each
  // with its exact value to be had.
  function stallsOf(figure, { run, layout }, from) {
    const stalls = [];
    if (layout.kind === 'passes') {
      for (let heldAt = layout.from; heldAt < layout.to; heldAt++) {
        const value = run.held.values[figure][heldAt];
        if (value > from) {
          stalls.push({ value, exactOf: () => run.held.exact[figure].at(heldAt), x: (layout.xOf(passStart(run, heldAt)) + layout.xOf(run.held.end[heldAt])) / 2 });
        }
      }
    } else {
      for (const column of layout.columns) {
        if (column.stats[figure * 5 + 4] > from) {
          stalls.push({ value: column.stats[figure * 5 + 4], exactOf: () => column.exactStat(figure * 5 + 4), x: (column.x0 + column.x1) / 2 });
        }
      }
    }
    return stalls.sort((a, b) => b.value - a.value);
  }

  function drawTrack(context, top, track, shown, height, title) {
    const { width } = page;
    const { run, layout } = shown;
    const figure = track.figure;
    const frames = framesOf(run);
    const threshold = figure < 2 ? run.thresholds[figure] : null;
    // The adjustment is no interval: it is drawn over its spread, whatever the scale.
    const kind = figure < 2 ? page.scale : 'spread';
    // Compared runs share each track's axis, to be read against each other.
    const seen = layouts.map((each) => seenOf(figure, each)).reduce((all, one) => ({
      lowest: Math.min(all.lowest, one.lowest), highest: Math.max(all.highest, one.highest),
      low: Math.min(all.low, one.low), high: Math.max(all.high, one.high), typical: Math.max(all.typical, one.typical),
      middle: Math.max(all.middle, one.middle),
    }));
    const axis = axisOf(kind, seen, figure < 2 ? frames.frame : null, threshold, height);
    const yOf = (value) => top + height - axis.fraction(value) * height;
    context.fillStyle = '#fafafa'; context.fillRect(plotLeft, top, width, height);
    if (axis.knee !== null) {
      // The log part above the knee, shaded, and the break marked on the axis.
      const knee = yOf(axis.knee);
      context.fillStyle = '#eef0f4'; context.fillRect(plotLeft, top, width, knee - top);
      context.strokeStyle = '#555'; context.lineWidth = 1;
      context.beginPath(); context.moveTo(plotLeft - 5, knee + 2); context.lineTo(plotLeft + 5, knee - 2);
      context.moveTo(plotLeft - 5, knee + 5); context.lineTo(plotLeft + 5, knee + 1); context.stroke();
      context.fillStyle = '#666'; context.textAlign = 'right'; context.textBaseline = 'bottom'; context.font = '10px system-ui, sans-serif';
      context.fillText(`log scale above ${shortTime(axis.knee)}`, plotLeft + width - 4, knee - 1);
      context.font = '11px system-ui, sans-serif';
    }
    if (figure < 2 && run.byStretch) {
      // The stretches whose refresh varies, whose late passes are judged against the passes before.
      context.fillStyle = varyingColour;
      for (const [from, to] of run.varying) {
        const x0 = Math.max(layout.xOf(from), 0);
        const x1 = Math.min(layout.xOf(to), width);
        if (x1 > x0) context.fillRect(plotLeft + x0, top, Math.max(x1 - x0, 1), height);
      }
    }
    if (figure < 2 && frames.range && kind !== 'linear') {
      // Where the refresh varies, the band of its frames.
      const [shortest, longest] = frames.range;
      context.fillStyle = 'rgba(44, 160, 44, 0.12)';
      context.fillRect(plotLeft, yOf(longest), width, Math.max(yOf(shortest) - yOf(longest), 1));
    }
    context.textAlign = 'right'; context.textBaseline = 'middle';
    for (const tick of axis.ticks) {
      context.strokeStyle = tick.frame ? '#c8c8c8' : '#e2e2e2';
      context.beginPath(); context.moveTo(plotLeft, yOf(tick.value)); context.lineTo(plotLeft + width, yOf(tick.value)); context.stroke();
      if (tick.label !== null) { context.fillStyle = '#555'; context.fillText(tick.label, plotLeft - 4, yOf(tick.value)); }
    }
    context.save();
    context.beginPath(); context.rect(plotLeft, top, width, height); context.clip();
    const [fill, line] = colourOf(compare, run, figure);
    if (layout.kind === 'passes') {
      const held = run.held;
      context.strokeStyle = line; context.lineWidth = 1.5; context.beginPath();
      for (let heldAt = layout.from; heldAt < layout.to; heldAt++) {
        const x1 = plotLeft + layout.xOf(held.end[heldAt]);
        const x0 = plotLeft + layout.xOf(passStart(run, heldAt));
        const y = yOf(held.values[figure][heldAt]);
        if (heldAt === layout.from) context.moveTo(x0, y); else context.lineTo(x0, y);
        context.lineTo(x1, y);
      }
      context.stroke();
      if (figure === 0 && run.localLateFrom.size > 0) {
        // Where the refresh varies, the threshold each pass was judged by: the passes before it.
        context.strokeStyle = eventColours[0]; context.setLineDash([5, 4]); context.lineWidth = 1;
        context.beginPath();
        let drawn = null;
        for (let heldAt = layout.from; heldAt < layout.to; heldAt++) {
          const from = run.localLateFrom.get(held.pass[heldAt]);
          if (from === undefined) continue;
          const x0 = plotLeft + layout.xOf(passStart(run, heldAt));
          const x1 = plotLeft + layout.xOf(held.end[heldAt]);
          const y = yOf(Math.min(Number(from), axis.top));
          context.moveTo(x0, y); context.lineTo(x1, y);
          drawn = drawn || { x: x0, y };
        }
        context.stroke(); context.setLineDash([]);
        if (drawn) {
          context.textAlign = 'left'; context.textBaseline = 'bottom'; context.fillStyle = eventColours[0];
          context.fillText('late from the passes before', Math.max(drawn.x, plotLeft) + 4, drawn.y - 1);
        }
      }
      for (let heldAt = layout.from; heldAt < layout.to; heldAt++) {
        const x1 = plotLeft + layout.xOf(held.end[heldAt]);
        const x0 = plotLeft + layout.xOf(passStart(run, heldAt));
        const events = passEvents(run, heldAt);
        context.fillStyle = events[0] ? eventColours[0] : events[1] ? eventColours[1] : events[2] ? eventColours[2] : line;
        if (x1 - x0 >= 6 || events.some(Boolean)) {
          context.beginPath(); context.arc((x0 + x1) / 2, yOf(held.values[figure][heldAt]), 2.5, 0, 7); context.fill();
        }
        if (page.selected && page.selected.run === run && held.pass[heldAt] === page.selected.pass) {
          context.strokeStyle = '#000'; context.lineWidth = 1; context.setLineDash([3, 3]);
          context.beginPath(); context.moveTo((x0 + x1) / 2, top); context.lineTo((x0 + x1) / 2, top + height); context.stroke();
          context.setLineDash([]);
        }
      }
    } else {
      const stat = figure * 5;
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
      // A column's late or skipped passes, marked just above its greatest value by the strip's
      // rule, however few of its passes they are.
      if (figure < 2) {
        context.fillStyle = eventColours[figure];
        for (const column of layout.columns) {
          if (column.events[figure] > 0) {
            const [left, markWidth] = markSpan(column.x0, column.x1);
            context.fillRect(plotLeft + left, yOf(column.stats[stat + 4]) - 4, markWidth, 3);
          }
        }
      }
    }
    // What the scale leaves above its top is marked there.
    const stalls = stallsOf(figure, shown, Math.min(axis.stallFrom, axis.top));
    context.fillStyle = eventColours[0];
    for (const stall of stalls) {
      if (axis.offScale(stall.value)) {
        const centre = plotLeft + stall.x;
        context.beginPath(); context.moveTo(centre - 4, top + 7); context.lineTo(centre, top); context.lineTo(centre + 4, top + 7); context.fill();
      }
    }
    // The threshold holds where the refresh is fixed: not across the stretches where it varies.
    const fixedSpans = threshold === null ? [] : spansOutside(run.varying, layout.xOf, width);
    if (threshold !== null && threshold <= axis.top) {
      context.strokeStyle = eventColours[figure]; context.setLineDash([5, 4]); context.lineWidth = 1;
      context.beginPath();
      for (const [x0, x1] of fixedSpans) { context.moveTo(plotLeft + x0, yOf(threshold)); context.lineTo(plotLeft + x1, yOf(threshold)); }
      context.stroke();
      context.setLineDash([]);
      if (fixedSpans.length > 0) {
        context.textAlign = 'left'; context.textBaseline = 'bottom'; context.fillStyle = eventColours[figure];
        context.fillText(`${eventNames[figure]} from ${ms(threshold)}${run.byStretch ? ' where the refresh is fixed' : ''}`, plotLeft + fixedSpans[0][0] + 4, yOf(threshold) - 1);
      }
    } else if (threshold !== null && fixedSpans.length > 0) {
      context.textAlign = 'left'; context.textBaseline = 'top'; context.fillStyle = eventColours[figure];
      context.fillText(`${eventNames[figure]} from ${ms(threshold)}, above the range`, plotLeft + 4, top + 2);
    }
    // The longest stalls, labelled with their values, the greatest first wherever they fall.
    const labels = [];
    context.font = 'bold 11px system-ui, sans-serif'; context.textBaseline = 'top';
    for (const stall of stalls) {
      if (labels.length === mostStallLabels || !isLabelledStall(axis, stall.value)) break;
      if (labels.some((label) => Math.abs(label.x - stall.x) < stallLabelGap)) continue;
      const offScale = axis.offScale(stall.value);
      const exact = stall.exactOf();
      const text = `${offScale ? '↑ ' : ''}${shortTime(exact)}`;
      const textWidth = context.measureText(text).width;
      const atRight = stall.x + 6 + textWidth <= width;
      context.textAlign = atRight ? 'left' : 'right';
      const y = Math.max(Math.min(yOf(stall.value), top + height - 12), top + 1);
      context.fillStyle = 'rgba(250, 250, 250, 0.85)';
      context.fillRect(plotLeft + stall.x + (atRight ? 5 : -6 - textWidth), y, textWidth + 2, 12);
      context.fillStyle = '#111';
      context.fillText(text, plotLeft + stall.x + (atRight ? 6 : -6), y);
      labels.push({ value: String(exact), text, x: stall.x, offScale });
    }
    context.font = '11px system-ui, sans-serif';
    context.restore();
    context.fillStyle = '#222'; context.textAlign = 'left'; context.textBaseline = 'bottom';
    context.fillText(title, plotLeft, top - 1);
    axes.push({
      title, figure, run: run.index, top, height, kind: axis.kind, bottom: axis.bottom, knee: axis.knee,
      high: axis.top, threshold, labels, fraction: axis.fraction,
    });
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
              markEvent(context, x0, x1, rowTop);
            }
          }
        } else {
          for (const column of layout.columns) {
            if (column.events[event] > 0) markEvent(context, column.x0, column.x1, rowTop);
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
    // Labels apart by their own width at least: a run's end can be 2.5 billion hours in.
    const widest = context.measureText(clock(view.t1, span < 1e6 ? 1e3 : 1e6)).width;
    const step = clockStep(span, width / Math.max(90, widest + 24));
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

  // What the notes' row leaves out: the summary lists its first notes only, and the page marks
  // those whose line it holds.
  function notesLeftOut(run) {
    const summary = compare ? [page.data.summary.before, page.data.summary.after][run.index] : page.data.summary;
    const inAll = summary.inputs.reduce((total, input) => total + input.notes, 0);
    const listed = summary.notes.length;
    const count = (value) => value.toLocaleString('en-US');
    const unplaced = listed - run.notes.length;
    const parts = [];
    if (inAll > listed) parts.push(`the first ${count(listed)} of ${count(inAll)} notes are marked, as many as the summary lists`);
    if (unplaced > 0) parts.push(`${count(unplaced)} of them are not, in runs whose lines the page does not hold`);
    return parts.length > 0 ? ` The probe's notes: ${parts.join('; ')}.` : '';
  }

  function describeResolution() {
    return layouts.map(({ run, layout }) => {
      const raw = page.data.runs[run.index];
      const held = run.allHeld ? 'every pass is in this page' : `the page holds the passes within ${raw.near_us / 1e6} s of the ${raw.longest} longest flush intervals, and elsewhere columns of ${run.column} passes`;
      const shown = layout.kind === 'passes' ? 'each pass drawn as itself'
        : layout.resolution === 'pixel' ? 'a column a pixel' : `columns of ${layout.resolution} passes`;
      return `${runPrefix(compare, run)}${shown}; ${held}.${notesLeftOut(run)}`;
    }).join(' ');
  }

  function drawChart() {
    noteRows = [];
    const context = setUpCanvas(chart, plotLeft + page.width + 10, chartHeight);
    layouts = runs.map((run) => ({ run, layout: layoutOf(run, page.width, view) }));
    let top = 16;
    axes = [];
    for (const track of tracks) {
      for (const shown of layouts) {
        top = drawTrack(context, top, track, shown, trackHeight(track), `${runPrefix(compare, shown.run)}${track.title}`);
      }
    }
    const bottom = drawStrip(context, top - gap + 6);
    drawTimeAxis(context, 16, bottom);
    resolution.textContent = describeResolution();
  }

  // The overview's columns of a run's flush interval over `width` pixels of the whole run, as
  // the chart's are, made once for each width: time spaced evenly at every length of run.
  const overviewMade = new Map();
  function overviewColumns(run, width) {
    const key = `${run.index} ${width}`;
    if (!overviewMade.has(key)) {
      const layout = layoutOf(run, width, whole);
      const columns = layout.kind === 'columns' ? layout.columns.map(({ x0, x1, stats, events }) => ({ x0, x1, stats: stats.subarray(0, 5), events }))
        : [];
      for (let heldAt = layout.from; layout.kind === 'passes' && heldAt < layout.to; heldAt++) {
        const value = run.held.values[0][heldAt];
        columns.push({
          x0: layout.xOf(passStart(run, heldAt)), x1: layout.xOf(run.held.end[heldAt]), stats: [value, value, value, value, value],
          events: passEvents(run, heldAt).map(Number),
        });
      }
      overviewMade.set(key, columns);
    }
    return overviewMade.get(key);
  }

  function drawOverview() {
    const { width } = page;
    const height = 60;
    const context = setUpCanvas(overview, plotLeft + width + 10, height + 4);
    context.fillStyle = '#f6f6f6'; context.fillRect(plotLeft, 0, width, height);
    // Each run in a band of its own.
    const band = height / runs.length;
    for (const run of runs) {
      const columns = overviewColumns(run, width);
      let high = 0;
      for (const column of columns) high = Math.max(high, column.stats[3]);
      if (run.thresholds[0] !== null) high = Math.max(high, run.thresholds[0]);
      high *= 1.1;
      const bottom = band * (run.index + 1);
      const yOf = (value) => bottom - (Math.min(Math.max(value, 0), high) / high) * (band - 2);
      const [fill, line] = colourOf(compare, run, 0);
      context.fillStyle = fill; context.globalAlpha = 0.35;
      for (const { x0, x1, stats } of columns) {
        const top = yOf(stats[4]);
        context.fillRect(plotLeft + x0, top, Math.max(x1 - x0, 1), Math.max(yOf(stats[0]) - top, 1));
      }
      context.globalAlpha = 1; context.strokeStyle = line; context.lineWidth = 1; context.beginPath();
      columns.forEach(({ x0, x1, stats }, i) => {
        const median = yOf(stats[2]);
        if (i === 0) context.moveTo(plotLeft + x0, median); else context.lineTo(plotLeft + x0, median);
        context.lineTo(plotLeft + x1, median);
      });
      context.stroke();
      context.fillStyle = eventColours[0];
      for (const { x0, x1, events } of columns) {
        if (events[0] > 0) {
          const [left, markWidth] = markSpan(x0, x1);
          context.fillRect(plotLeft + left, bottom - 3, markWidth, 3);
        }
      }
      if (compare) {
        context.fillStyle = '#333'; context.textAlign = 'left'; context.textBaseline = 'top';
        context.fillText('AB'[run.index], plotLeft + 2, bottom - band + 1);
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

  // For the page's tests: each track's axis, the stalls labelled on it, and the heights, from
  // its bottom, of values on it.
  const axesShown = () => axes.map(({ fraction, ...shown }) => shown);
  const heightsOf = (trackAt, values) => values.map((value) => axes[trackAt].fraction(value) * axes[trackAt].height);
  return { drawChart, drawOverview, hoverText, notesText, noteRows: () => noteRows, axes: axesShown, heightsOf };
}

// The choice of the tracks' scale: by frames, with stalls compressed, linear or log.
function scaleChoiceOf(page, draw) {
  const label = document.createElement('label');
  label.textContent = 'scale ';
  const choice = document.createElement('select');
  choice.id = 'scale';
  const names = { frames: 'frames, stalls compressed', linear: 'linear', log: 'log' };
  for (const kind of scaleKinds) {
    const option = document.createElement('option');
    option.value = kind; option.textContent = names[kind];
    choice.append(option);
  }
  choice.value = page.scale;
  choice.addEventListener('change', () => { page.scale = choice.value; draw(); });
  label.append(choice);
  return label;
}

module.exports = {
  scaleChoiceOf, runColours, trackColours, eventColours, colourOf, runPrefix, passPlace, plotLeft, rowHeight, layoutOf,
  chartOf,
};
