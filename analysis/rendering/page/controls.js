'use strict';
// Moving around the page: its buttons and fields, going to a line or an event, the range's
// CSV, and panning, zooming and brushing with the pointer and the keys.
const { eventNames } = require('./decode.js');
const {
  neighbourPasses, lineHeld, inMarkedRun, lineName, passOfLine, passStart, passTime, heldWithin,
  findEvent, eventFrom, csvRow,
} = require('./locate.js');
const { parseTime } = require('./scale.js');
const { element } = require('./dom.js');
const { runColours, runPrefix, passPlace, plotLeft, rowHeight } = require('./chart.js');

// The narrowest range shown, in microseconds.
const leastSpan = 1000;

// The controls of `page`, which `draw` draws anew, and the handlers of its chart and overview:
// the bar of controls, and how to show a range.
function controlsOf(page, { status, chart, overview, tip }, draw, chartDrawn) {
  const { data, runs, compare, whole, view } = page;

  function setView(t0, t1) {
    let span = Math.max(t1 - t0, leastSpan);
    span = Math.min(span, whole.t1 - whole.t0);
    let start = (t0 + t1) / 2 - span / 2;
    start = Math.min(Math.max(start, whole.t0), whole.t1 - span);
    view.t0 = start; view.t1 = start + span;
    draw();
  }

  function goToPass(run, pass, why) {
    page.selected = { run, pass };
    const at = passTime(run, pass);
    if (at.heldAt >= 0) {
      const held = run.held;
      const mid = (passStart(run, at.heldAt) + held.end[at.heldAt]) / 2;
      // Its neighbours among the passes held with it, not those of a neighbourhood far off.
      const range = held.ranges.find(({ at: from, count }) => from <= at.heldAt && at.heldAt < from + count)
        || { at: 0, count: held.end.length };
      const first = Math.max(at.heldAt - neighbourPasses, range.at);
      const last = Math.min(at.heldAt + neighbourPasses, range.at + range.count - 1);
      const half = Math.max(mid - held.end[first], held.end[last] - mid, leastSpan / 2);
      setView(mid - half, mid + half);
    } else {
      setView(run.columnStart[at.column], run.columnStart[at.column + 1]);
    }
    status.textContent = `${why}${runPrefix(compare, run)}${passPlace(run, pass)}${at.heldAt >= 0 ? '' : `, in a column of ${run.column} passes: the page does not hold its neighbours`}.`;
  }

  const fromField = element('input'); fromField.placeholder = 'from, 2s'; fromField.id = 'from';
  const toField = element('input'); toField.placeholder = 'to, 5s'; toField.id = 'to';
  const lineField = element('input'); lineField.placeholder = 'line'; lineField.id = 'line';
  const inputChoice = element('select'); inputChoice.id = 'input';
  const runChoice = element('select'); runChoice.id = 'run';
  const navigationRun = () => runs[compare ? Number(runChoice.value) : 0];

  function jumpToLine() {
    const run = navigationRun();
    const input = Number(inputChoice.value || 0);
    const line = Number(lineField.value);
    const pass = Number.isInteger(line) ? passOfLine(run, input, line) : -1;
    if (pass < 0) {
      status.textContent = Number.isInteger(line) && !lineHeld(run, { input, line })
        ? `The page does not hold where line ${lineField.value} of ${run.inputs[input]} is: it holds the lines of the first ${run.starts.length.toLocaleString('en-US')} runs, up to ${lineName(run, run.unmarked)}.`
        : `Line ${lineField.value} of ${run.inputs[input]} is not a pass.`;
      return;
    }
    goToPass(run, pass, 'Line: ');
  }

  // From the view's centre, wherever the view was moved to since.
  function stepEvent(event, forward) {
    const run = navigationRun();
    const found = findEvent(run, event, eventFrom(run, (view.t0 + view.t1) / 2, forward), forward);
    if (found < 0) {
      status.textContent = `No ${forward ? 'later' : 'earlier'} ${eventNames[event]} pass.`;
      return;
    }
    goToPass(run, run.allHeld ? run.held.pass[found] : found, `${eventNames[event]} pass: `);
  }

  // The rows of passes in runs the page does not mark are left out: their numbers count the runs
  // before them.
  function downloadCsv() {
    const lines = [data.csv_header];
    let unnumbered = 0;
    for (const run of runs) {
      const held = heldWithin(run, view.t0, view.t1);
      for (let heldAt = held.from; heldAt < held.to; heldAt++) {
        if (inMarkedRun(run, run.held.pass[heldAt])) lines.push(csvRow(run, heldAt)); else unnumbered++;
      }
    }
    if (unnumbered > 0) {
      status.textContent = `The CSV leaves out the ${unnumbered.toLocaleString('en-US')} passes of the range in runs the page does not mark, which it cannot number: the summary's --csv holds every pass.`;
    }
    const link = document.createElement('a');
    link.href = URL.createObjectURL(new Blob(lines, { type: 'text/csv' }));
    link.download = 'passes.csv';
    link.click();
    setTimeout(() => URL.revokeObjectURL(link.href), 1000);
  }

  function showRange() {
    const t0 = parseTime(fromField.value || '0s');
    const t1 = toField.value ? parseTime(toField.value) : whole.t1;
    if (Number.isNaN(t0) || Number.isNaN(t1) || t1 <= t0) {
      status.textContent = 'From and to are durations, such as 90s, 5min, 250ms or 1:30, to after from.';
      return;
    }
    view.t0 = Math.max(t0, whole.t0); view.t1 = Math.min(t1, whole.t1);
    draw();
  }

  const bar = element('div'); bar.id = 'controls';
  const button = (text, title, action) => {
    const made = element('button', text); made.title = title; made.addEventListener('click', action); return made;
  };
  const group = (...children) => { const made = element('span', undefined, 'group'); made.append(...children); return made; };
  runs.forEach((run) => runChoice.append(new Option(compare ? `${'AB'[run.index]}: ${run.name}` : run.name, String(run.index))));
  const fillInputs = () => {
    inputChoice.replaceChildren(...navigationRun().inputs.map((name, i) => new Option(name, String(i))));
  };
  fillInputs();
  runChoice.addEventListener('change', fillInputs);
  bar.append(
    button('Whole run', 'Zoom out to the whole run (Escape)', () => setView(whole.t0, whole.t1)),
    group(fromField, toField, button('Show', 'Show this range of the data', showRange)),
    group(...(compare ? [runChoice] : []), ...(runs[0].inputs.length > 1 || compare ? [inputChoice] : []), lineField, button('Go', 'Go to this line', jumpToLine)),
    ...eventNames.map((name, event) => group(
      button(`◀ ${name}`, `The ${name} pass before`, () => stepEvent(event, false)),
      button(`${name} ▶`, `The next ${name} pass`, () => stepEvent(event, true)))),
    button('CSV', 'Download the passes of the range shown as CSV', downloadCsv));
  if (compare) {
    const legend = element('span');
    runs.forEach((run) => {
      const swatch = element('span', undefined, 'swatch'); swatch.style.background = runColours[run.index];
      legend.append(swatch, `${'AB'[run.index]}: ${run.name}  `);
    });
    bar.append(legend);
  }

  // Drag to pan, the wheel to zoom about the pointer.
  let drag = null;
  // The overview: drag to choose a range, or drag the range to move it.
  let brush = null;
  chart.addEventListener('mousedown', (event) => {
    drag = { x: event.clientX, t0: view.t0, t1: view.t1 };
    chart.classList.add('panning');
  });
  window.addEventListener('mouseup', () => { drag = null; chart.classList.remove('panning'); brush = null; });
  chart.addEventListener('mousemove', (event) => {
    const box = chart.getBoundingClientRect();
    const pixel = event.clientX - box.left;
    if (drag) {
      const moved = ((event.clientX - drag.x) / page.width) * (drag.t1 - drag.t0);
      setView(drag.t0 - moved, drag.t1 - moved);
    }
    const pointerY = event.clientY - box.top;
    const noteRow = chartDrawn.noteRows().find((row) => pointerY >= row.rowTop && pointerY < row.rowTop + rowHeight);
    const text = pixel < plotLeft || pixel > plotLeft + page.width ? ''
      : noteRow ? chartDrawn.notesText(noteRow.run, pixel) : chartDrawn.hoverText(pixel);
    tip.textContent = text;
    tip.style.display = text ? 'block' : 'none';
    tip.style.left = `${Math.min(event.clientX + 14, window.innerWidth - tip.offsetWidth - 4)}px`;
    tip.style.top = `${event.clientY + 14}px`;
  });
  chart.addEventListener('mouseleave', () => { tip.style.display = 'none'; });
  chart.addEventListener('wheel', (event) => {
    event.preventDefault();
    const box = chart.getBoundingClientRect();
    const at = view.t0 + ((event.clientX - box.left - plotLeft) / page.width) * (view.t1 - view.t0);
    const factor = event.deltaY > 0 ? 1.25 : 0.8;
    setView(at - (at - view.t0) * factor, at + (view.t1 - at) * factor);
  }, { passive: false });
  const overviewTime = (event) => {
    const box = overview.getBoundingClientRect();
    return whole.t0 + ((event.clientX - box.left - plotLeft) / page.width) * (whole.t1 - whole.t0);
  };
  overview.addEventListener('mousedown', (event) => {
    const t = overviewTime(event);
    brush = t >= view.t0 && t <= view.t1 ? { move: true, from: t, t0: view.t0, t1: view.t1 } : { move: false, from: t };
  });
  overview.addEventListener('mousemove', (event) => {
    if (!brush) return;
    const t = overviewTime(event);
    if (brush.move) setView(brush.t0 + t - brush.from, brush.t1 + t - brush.from);
    else if (Math.abs(t - brush.from) > 0) setView(Math.min(t, brush.from), Math.max(t, brush.from));
  });
  window.addEventListener('keydown', (event) => {
    if (event.target instanceof HTMLInputElement) {
      if (event.key === 'Enter') (event.target === lineField ? jumpToLine : showRange)();
      return;
    }
    const span = view.t1 - view.t0;
    const centre = (view.t0 + view.t1) / 2;
    const moves = {
      Escape: () => setView(whole.t0, whole.t1),
      '+': () => setView(centre - span / 4, centre + span / 4),
      '-': () => setView(centre - span, centre + span),
      ArrowLeft: () => setView(view.t0 - span / 4, view.t1 - span / 4),
      ArrowRight: () => setView(view.t0 + span / 4, view.t1 + span / 4),
    };
    if (moves[event.key]) { event.preventDefault(); moves[event.key](); }
  });

  return { bar, setView, goToPass };
}

module.exports = { controlsOf };
