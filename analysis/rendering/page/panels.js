'use strict';
// The header, from the summary's own JSON, and the panels of the range shown: its exceedance
// curve, histograms and figures.
const { eventNames } = require('./decode.js');
const { isJudged, lineName } = require('./locate.js');
const {
  ms, msTick, usText, clock, niceStep, ticksOf, percentText,
} = require('./scale.js');
const { atPermille, exactPermille, rangeFigures } = require('./tally.js');
const { rangeRates, ratesText } = require('./rates.js');
const { element, setUpCanvas } = require('./dom.js');
const { runColours, trackColours, runPrefix } = require('./chart.js');

function fixed(value, places) { return value === null ? '–' : value.toFixed(places); }

// What the page marks of a run's runs, past its budget of them.
function marksText(run) {
  const { unmarked } = run;
  if (!unmarked) return 'every run';
  const count = (value) => value.toLocaleString('en-US');
  const marked = run.starts.length;
  return `${count(marked + unmarked.count)} runs in all; the first ${count(marked)} are marked. From run ${count(marked + 1)}, at ${lineName(run, unmarked)}, the page holds every pass's figures, but not where each run starts, the lines of its passes or the probe's notes there.`;
}

function header(data, runs) {
  const compare = data.compare;
  const documents = compare ? [data.summary.before, data.summary.after] : [data.summary];
  const names = documents.map((summary) => summary.inputs.map((input) => input.name).join(', '));
  document.body.append(element('h1', `vblank-summary ${data.version}: ${names.join(' against ')}`));
  const grid = element('div'); grid.id = 'header';
  const row = (key, cells, classes = []) => {
    grid.append(element('div', key, 'key'));
    cells.forEach((cell, i) => grid.append(element('div', cell, classes[i])));
    if (cells.length < 2) grid.append(element('div', ''));
  };
  if (compare) row('', ['A (before)', 'B (after)']);
  row('inputs', names);
  row('runs', documents.map((summary) => String(summary.inputs.reduce((total, input) => total + input.runs, 0))));
  if (runs.some((run) => run.unmarked)) row('runs marked', runs.map(marksText));
  row('duration', documents.map((summary) => `${summary.duration_s.toFixed(1)} s`));
  row('refresh rate', documents.map((summary) => (summary.refresh_varies
    ? `varies, ${summary.refresh_range_hz[0].toFixed(2)} to ${summary.refresh_range_hz[1].toFixed(2)} Hz`
    : summary.refresh_hz === null ? 'unknown' : `${summary.refresh_hz.toFixed(2)} Hz`)));
  row('frame rate', documents.map((summary) => `${fixed(summary.fps.average, 2)} fps, 1 % low ${fixed(summary.fps.low_1pct, 2)}, 0.1 % low ${fixed(summary.fps.low_0_1pct, 2)}`));
  row('passes', documents.map((summary) => String(summary.figures.flush_interval_us.count)));
  row('not report lines', documents.map((summary) => String(summary.inputs.reduce((total, input) => total + input.bad_lines, 0))));
  const heldUp = documents.some((summary) => summary.figures.flush_interval_us.held_up_passes > 0);
  for (const name of ['late', 'skipped', 'repeated', 'backwards', ...(heldUp ? ['held_up'] : [])]) {
    row(name === 'held_up' ? 'late because the report was held up' : name, documents.map((summary) => {
      const event = summary.events[name];
      if (event.count === null) return `cannot be judged: ${event.unjudged}`;
      const threshold = event.threshold_us === undefined || event.threshold_us === null ? '' : `from ${ms(event.threshold_us)}`;
      const where = !event.by_stretch ? threshold
        : name === 'late' ? [threshold && `${threshold} where the refresh is fixed`, 'against the passes before where it varies'].filter(Boolean).join(', ')
          : `${threshold} where the refresh is fixed`;
      const from = where ? ` (${where})` : '';
      return `${event.count}${from}`;
    }));
  }
  const last = documents[documents.length - 1];
  const verdicts = last.limits.exceeded.map((limit) => (limit.value === null
    ? `--${limit.limit} cannot be judged: ${limit.unjudged}` : `--${limit.limit}: ${limit.value}, at most ${limit.allowed}`));
  // The limits judge the last run, B where two are compared: they stand under it.
  const underB = compare ? [''] : [];
  row('limits', [...underB, last.limits.passed ? 'passed' : `failed: ${verdicts.join('; ')}`],
    [...underB, last.limits.passed ? 'passed' : 'failed']);
  document.body.append(grid);
}

// The size of a panel's canvas, and the margins its plot leaves at its left and bottom.
const panelWidth = 420; const panelHeight = 220; const panelLeft = 56; const panelBottom = 34;

// The panels of `page`'s runs over `page.view`, drawn into their canvases.
function panelsOf(page, { exceedance, flushHistogram, vsyncHistogram, range }) {
  const { data, runs, compare, view } = page;

  function drawExceedance(figures) {
    const context = setUpCanvas(exceedance, panelWidth, panelHeight);
    const usable = figures.filter((ofRun) => ofRun.all && ofRun.count > 0);
    context.fillStyle = '#222'; context.textAlign = 'left'; context.textBaseline = 'top';
    context.fillText('share of passes at or above each flush interval', panelLeft, 0);
    if (usable.length === 0) {
      context.fillText('The range holds no pass whose figures the page has.', panelLeft, 30);
      return;
    }
    const low = Math.min(...usable.map((ofRun) => ofRun.sorted[0][0]));
    const high = Math.max(...usable.map((ofRun) => ofRun.sorted[0][ofRun.count - 1]));
    const fewest = Math.min(...usable.map((ofRun) => 1 / ofRun.count));
    const decades = Math.max(1, Math.ceil(-Math.log10(fewest)));
    // A tail of stalls far past the frame is read on a log scale.
    const logX = low > 0 && high / low > 20;
    const scale = logX ? Math.log10 : (value) => value;
    const span = Math.max(scale(high) - scale(low), 1e-9);
    const xOf = (value) => panelLeft + ((scale(Math.max(value, low)) - scale(low)) / span) * (panelWidth - panelLeft - 10);
    const yOf = (share) => 16 + (-Math.log10(share) / decades) * (panelHeight - panelBottom - 16);
    context.strokeStyle = '#ddd'; context.fillStyle = '#555'; context.textAlign = 'right'; context.textBaseline = 'middle';
    for (let decade = 0; decade <= decades; decade++) {
      context.beginPath(); context.moveTo(panelLeft, yOf(10 ** -decade)); context.lineTo(panelWidth - 10, yOf(10 ** -decade)); context.stroke();
      context.fillText(percentText(10 ** -decade), panelLeft - 4, yOf(10 ** -decade));
    }
    context.textAlign = 'center'; context.textBaseline = 'top';
    const ticks = [];
    if (logX) {
      for (let power = 10 ** Math.ceil(Math.log10(low)); power <= high; power *= 10) ticks.push(power);
    } else {
      const step = niceStep(high - low, 5);
      ticks.push(...ticksOf(low, high, step));
    }
    for (const value of ticks) context.fillText(msTick(value, logX ? value : niceStep(high - low, 5)), xOf(value), panelHeight - panelBottom + 4);
    context.fillText(`flush interval, ms${logX ? ', log scale' : ''}`, panelLeft + (panelWidth - panelLeft) / 2, panelHeight - 14);
    for (const ofRun of usable) {
      context.strokeStyle = compare ? runColours[ofRun.run.index] : trackColours[0][1]; context.lineWidth = 1.5;
      context.beginPath();
      const values = ofRun.sorted[0];
      let first = 0;
      context.moveTo(xOf(values[0]), yOf(1));
      while (first < ofRun.count) {
        const value = values[first];
        let end = first;
        while (end < ofRun.count && values[end] === value) end++;
        const share = (ofRun.count - first) / ofRun.count;
        context.lineTo(xOf(value), yOf(share));
        if (end < ofRun.count) context.lineTo(xOf(values[end]), yOf(share));
        first = end;
      }
      context.stroke();
    }
  }

  // Bins of a round width over p0.5 to p99.5 of the range, as the summary's own histograms are;
  // what lies outside is counted apart, so a few stalls do not squeeze the rest into one bin.
  function drawHistogram(canvas, figures, figure, title) {
    const context = setUpCanvas(canvas, panelWidth, panelHeight);
    context.fillStyle = '#222'; context.textAlign = 'left'; context.textBaseline = 'top';
    context.fillText(title, panelLeft, 0);
    const usable = figures.filter((ofRun) => ofRun.all && ofRun.count > 0);
    canvas.bins = [];
    if (usable.length === 0) return;
    const low = Math.min(...usable.map((ofRun) => atPermille(ofRun.sorted[figure], 5)));
    const high = Math.max(...usable.map((ofRun) => atPermille(ofRun.sorted[figure], 995)));
    const binWidth = Math.max(1, niceStep(high - low + 1, 40));
    const first = Math.floor(low / binWidth) * binWidth;
    const count = Math.floor((high - first) / binWidth) + 1;
    const all = usable.map((ofRun) => {
      const counts = new Array(count).fill(0);
      let below = 0; let above = 0;
      for (const value of ofRun.sorted[figure]) {
        const bin = Math.floor((value - first) / binWidth);
        if (bin < 0) below++; else if (bin >= count) above++; else counts[bin]++;
      }
      return { counts, below, above };
    });
    canvas.bins = all.map(({ counts, below, above }) => ({
      below, above, bins: counts.map((binCount, i) => ({ from: first + i * binWidth, to: first + (i + 1) * binWidth - 1, count: binCount })),
    }));
    // Compared runs of different lengths are drawn as shares of their passes, side by side in
    // each bin; one run in passes.
    const heightOf = (binCount, runAt) => (compare ? binCount / usable[runAt].count : binCount);
    const flat = all.flatMap((ofRun, runAt) => ofRun.counts.map((binCount) => heightOf(binCount, runAt)));
    const tallest = Math.max(...flat);
    const shortest = Math.min(...flat.filter((value) => value > 0));
    const log = shortest < tallest / data.log_scale_ratio;
    // On a log scale the bars stand on the decade below the shortest.
    const base = 10 ** Math.floor(Math.log10(shortest));
    const scaled = (value) => (value <= 0 ? 0 : log ? Math.log10(value / base) + 0.3 : value);
    const top = scaled(tallest);
    const xOf = (value) => panelLeft + ((value - first) / (count * binWidth)) * (panelWidth - panelLeft - 10);
    const yOf = (value) => panelHeight - panelBottom - (scaled(value) / top) * (panelHeight - panelBottom - 24);
    all.forEach(({ counts }, runAt) => {
      context.fillStyle = compare ? runColours[usable[runAt].run.index] : trackColours[figure][0];
      context.globalAlpha = 0.9;
      counts.forEach((binCount, i) => {
        if (binCount > 0) {
          const x0 = xOf(first + i * binWidth) + 0.5;
          const barWidth = Math.max((xOf(first + (i + 1) * binWidth) - xOf(first + i * binWidth) - 1) / all.length, 1);
          const value = heightOf(binCount, runAt);
          context.fillRect(x0 + runAt * barWidth, yOf(value), barWidth, panelHeight - panelBottom - yOf(value));
        }
      });
    });
    context.globalAlpha = 1; context.fillStyle = '#555'; context.textAlign = 'center'; context.textBaseline = 'top';
    const labelTop = panelHeight - panelBottom + 4;
    if (count === 1) {
      // One bin is labelled whole, under its middle.
      const text = binWidth === 1 ? `${msTick(first, 1)} ms, every pass` : `${msTick(first, binWidth)} to ${msTick(first + binWidth - 1, 1)} ms`;
      context.fillText(text, xOf(first + binWidth / 2), labelTop);
    } else {
      const step = Math.max(niceStep(count * binWidth, 5), binWidth);
      for (const value of ticksOf(first, first + count * binWidth, step)) {
        const text = msTick(value, step);
        // Kept within the panel, the last tick's right edge included.
        const half = context.measureText(text).width / 2;
        context.fillText(text, Math.min(Math.max(xOf(value), panelLeft + half), panelWidth - 1 - half), labelTop);
      }
    }
    const unit = compare ? 'share of passes' : 'passes';
    context.fillText(`ms; ${unit}${log ? ', log scale' : ''}`, panelLeft + (panelWidth - panelLeft) / 2, panelHeight - 14);
    context.textAlign = 'right'; context.textBaseline = 'middle';
    const heightText = (value) => (compare ? percentText(value) : value.toLocaleString('en-US'));
    if (log) {
      // Every decade the bars span, labelled.
      for (let decade = base, labelled = 0; decade <= tallest && labelled < 24; decade *= 10, labelled++) {
        context.fillText(heightText(decade), panelLeft - 4, yOf(decade));
      }
    } else {
      for (const value of ticksOf(0, tallest, niceStep(tallest, 4))) context.fillText(heightText(value), panelLeft - 4, yOf(value));
    }
    const outside = all.map(({ below, above }, runAt) => `${runPrefix(compare, usable[runAt].run)}${below} below, ${above} above`).join('; ');
    context.textAlign = 'right'; context.textBaseline = 'top';
    context.fillText(outside, panelWidth - 10, 0);
  }

  function describeRange(figures) {
    const lines = [`Shown: ${clock(view.t0, 1e3)} to ${clock(view.t1, 1e3)}.`];
    for (const ofRun of figures) {
      const name = runPrefix(compare, ofRun.run);
      if (!ofRun.all) {
        lines.push(`${name}the range holds passes that the page leaves out: zoom into a neighbourhood of a long flush interval for its passes.`);
        continue;
      }
      if (ofRun.count === 0) { lines.push(`${name}no pass lies wholly within the range.`); continue; }
      const events = eventNames.map((event, i) => (!isJudged(ofRun.run, i) ? `${event} cannot be judged` : `${event} ${ofRun.events[i]}`));
      lines.push(`${name}${ofRun.count} passes; ${ratesText(rangeRates(ofRun.run, view.t0, view.t1, ofRun.sorted[0]))}; flush interval p50 ${usText(exactPermille(ofRun, 0, 500))}, p99 ${usText(exactPermille(ofRun, 0, 990))}, greatest ${usText(ofRun.exactAt[0](ofRun.count - 1))}; ${events.join(', ')}.`);
    }
    range.textContent = lines.join('\n');
  }

  // Drawn at the next frame, once however often asked before it.
  let sidePending = 0;
  function drawSide() {
    cancelAnimationFrame(sidePending);
    sidePending = requestAnimationFrame(() => {
      const begun = performance.now();
      const figures = rangeFigures(runs, view.t0, view.t1);
      drawExceedance(figures);
      drawHistogram(flushHistogram, figures, 0, 'flush interval');
      drawHistogram(vsyncHistogram, figures, 1, 'vsync interval');
      describeRange(figures);
      window.vblankPage.sideDrawn = performance.now();
      window.vblankPage.lastSideMs = window.vblankPage.sideDrawn - begun;
    });
  }

  return { drawSide };
}

module.exports = { header, panelsOf };
