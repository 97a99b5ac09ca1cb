'use strict';
// The page's pure modules under Node: its data decoded against the summary's own --json and
// --csv of the same logs, passes located by line, time and event, its own percentiles against
// the summary's, a range's frame rates against the summary's of that part, the worst moments and
// the comparison's verdicts from its JSON, and the steps of its scales.
//
// Run by CTest with PAGE_FOLDER (the page's modules), VBLANK_SUMMARY (the summary) and MAKE_LOG
// (the fixture logs' writer); each case writes its logs in a folder of its own, which goes with it.
const { describe, test, before, after } = require('node:test');
const assert = require('node:assert/strict');
const { execFileSync } = require('node:child_process');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');

const folder = process.env.PAGE_FOLDER;
const { varintReader, decodeRun } = require(path.join(folder, 'decode.js'));
const locate = require(path.join(folder, 'locate.js'));
const {
  nearestRank, atPermille, columnStats, exactStats, exactPermille, rangeFigures,
} = require(path.join(folder, 'tally.js'));
const scale = require(path.join(folder, 'scale.js'));
const { heldRates, rangeRates, ratesText } = require(path.join(folder, 'rates.js'));
const { worstMoments, episodeView } = require(path.join(folder, 'moments.js'));
const { comparisonRows, overallText } = require(path.join(folder, 'comparison.js'));
const axis = require(path.join(folder, 'axis.js'));

let work;
before(() => { work = fs.mkdtempSync(path.join(os.tmpdir(), 'vblank-page-script-')); });
after(() => { fs.rmSync(work, { recursive: true, force: true }); });

const makeLog = (kind, passes) => execFileSync(process.env.MAKE_LOG, [kind, String(passes)], { encoding: 'utf8', maxBuffer: 1 << 28 });
const reportLine = (adjustment, flush, vsync) => `Adjustment is: ${adjustment}, dwm flush interval: ${flush}, vsync interval ${vsync}\n`;
// The figures of a log's report line: adjustment, flush interval and vsync interval.
const lineFigures = (text) => text.replace(/:/g, '').split(',').map((part) => Number(part.trim().split(/\s+/).pop()));

function summary(args) {
  try {
    return execFileSync(process.env.VBLANK_SUMMARY, args, { cwd: work, encoding: 'utf8', maxBuffer: 1 << 28 });
  } catch (failed) {
    // 3: a limit failed, which still writes every output.
    if (failed.status === 3) return failed.stdout;
    throw failed;
  }
}

// The page, JSON and CSV of logs written as `files` (name to text): the page's data, its runs
// decoded, the JSON and the CSV's rows.
function summarised(files, extra = []) {
  for (const [name, text] of Object.entries(files)) fs.writeFileSync(path.join(work, name), text);
  summary([...Object.keys(files), ...extra, '--html', 'page.html', '--json', 'run.json', '--csv', 'rows.csv']);
  const html = fs.readFileSync(path.join(work, 'page.html'), 'utf8');
  const data = JSON.parse(/<script type="application\/json" id="data">([\s\S]*?)<\/script>/.exec(html)[1]);
  return {
    data,
    runs: data.runs.map(decodeRun),
    json: JSON.parse(fs.readFileSync(path.join(work, 'run.json'), 'utf8')),
    csv: fs.readFileSync(path.join(work, 'rows.csv'), 'utf8').split(/(?<=\n)/),
  };
}

const rare = makeLog('rare', 6000);
const faulty = (() => {
  const lines = rare.split(/(?<=\n)/);
  for (let at = lines.length - 1; at > 0; at -= 97) lines.splice(at, 0, 'not a report line\n');
  return lines.join('');
})();
const blocked = (wait) => `vblank-probe: writing the report blocked for ${wait} ms; the next line's intervals include that wait\n`;
const steady = (count) => reportLine(100, 16667, 16667).repeat(count);
// Logs whose truth the summary's figures hold: one run; faults between its lines; two runs in
// one file, each after a long stall; two files; negative adjustments and repeated blanks; and
// two passes held up, one as long as its note's wait explains and one that a 51 ms wait does not.
const logs = {
  'one run': { 'rare.txt': rare },
  'faulty lines': { 'faulty.txt': faulty },
  'two runs': { 'long.txt': makeLog('long', 30000) },
  'two inputs': { 'a.txt': makeLog('rare', 2500), 'b.txt': makeLog('long', 2500) },
  'negative and repeated': {
    'odd.txt': reportLine(5, 1000000, 999995) + [...Array(3000).keys()].map((i) => (i % 50 === 7 ? reportLine(-300, 16600, 0)
      : reportLine(-100 + (i % 9), 16667 + (i % 13) * 7, 16667))).join(''),
  },
  'held up': {
    'held.txt': reportLine(5, 1000000, 999995) + steady(300) + blocked(51) + reportLine(100, 60000, 60000)
      + steady(300) + blocked(51) + reportLine(100, 5000000, 5000000) + steady(300),
  },
};

describe('decoding the page data', () => {
  test('varints and zigzagged changes', () => {
    const cases = [
      { bytes: [0x00], unsigned: 0, signed: 0 },
      { bytes: [0x01], unsigned: 1, signed: -1 },
      { bytes: [0x02], unsigned: 2, signed: 1 },
      { bytes: [0x7f], unsigned: 127, signed: -64 },
      { bytes: [0x80, 0x01], unsigned: 128, signed: 64 },
      { bytes: [0xff, 0xff, 0xff, 0xff, 0x0f], unsigned: 2 ** 32 - 1, signed: -(2 ** 31) },
      // Past 2^53 a figure is a BigInt, exact; below, a Number.
      { bytes: [0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0x7f], unsigned: 2 ** 49 - 1, signed: -(2 ** 48) },
      { bytes: [0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0x0f], unsigned: 2 ** 53 - 1, signed: -(2 ** 52) },
      { bytes: [0xb9, 0xe0, 0x80, 0x80, 0x80, 0x80, 0x80, 0x10], unsigned: 2n ** 53n + 12345n, signed: -(2 ** 52) - 6173 },
      { bytes: [0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x01], unsigned: 2n ** 63n, signed: 2n ** 62n },
      { bytes: [0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0x01], unsigned: 2n ** 64n - 1n, signed: -(2n ** 63n) },
      { bytes: [0xfe, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0x01], unsigned: 2n ** 64n - 2n, signed: 2n ** 63n - 1n },
    ];
    for (const { bytes, unsigned, signed } of cases) {
      const base64 = Buffer.from(bytes).toString('base64');
      const reader = varintReader(base64);
      assert.equal(reader.nextUnsigned(), unsigned, `${bytes}`);
      assert.equal(reader.more(), false);
      assert.equal(varintReader(base64).nextSigned(), signed, `${bytes}`);
    }
  });

  for (const [name, files] of Object.entries(logs)) {
    test(`${name}: the passes, runs and events are the summary's`, () => {
      const { runs, json, csv } = summarised(files);
      assert.equal(runs.length, 1);
      const [run] = runs;
      assert.equal(run.passes, json.figures.flush_interval_us.count);
      assert.equal(run.allHeld, true);
      assert.equal(run.held.pass.length, run.passes);
      assert.deepEqual(run.inputs, json.inputs.map((input) => input.name));
      assert.equal(run.starts.length, json.inputs.reduce((total, input) => total + input.runs, 0));
      // Every pass's row as --csv writes it, but for the runs' first lines, which are no pass.
      const origins = new Set(run.starts.filter((start) => start.kind === 1).map((start) => start.pass + start.origins));
      const expected = csv.slice(1).filter((row) => !origins.has(Number(row.split(',')[0])));
      const rows = [...run.held.pass.keys()].map((heldAt) => locate.csvRow(run, heldAt));
      assert.deepEqual(rows, expected);
      assert.equal(run.elapsed, run.held.end[run.passes - 1]);
      const counted = [0, 0, 0];
      run.held.pass.forEach((pass, heldAt) => locate.passEvents(run, heldAt).forEach((happened, event) => { counted[event] += happened ? 1 : 0; }));
      assert.deepEqual(counted, ['late', 'skipped', 'repeated'].map((event) => json.events[event].count ?? 0));
      assert.equal(run.heldUp.size, json.figures.flush_interval_us.held_up_passes ?? 0);
    });

    test(`${name}: each column's figures are those of its passes`, () => {
      const { runs } = summarised(files);
      const [run] = runs;
      assert.ok(run.levels.length >= 1);
      run.levels.forEach((level, levelAt) => {
        assert.equal(level.count, Math.ceil(run.passes / level.size), `level ${levelAt}`);
        for (let column = 0; column < level.count; column++) {
          const from = column * level.size;
          const to = Math.min(from + level.size, run.passes);
          const stats = [0, 1, 2].flatMap((figure) => columnStats(Float64Array.from(run.held.values[figure].subarray(from, to)).sort()));
          assert.deepEqual([...level.stats.subarray(column * 15, column * 15 + 15)], stats, `level ${levelAt} column ${column}`);
          for (let event = 0; event < 3; event++) {
            const passes = [];
            for (let heldAt = from; heldAt < to; heldAt++) if (locate.passEvents(run, heldAt)[event]) passes.push(heldAt);
            assert.equal(level.events[column * 3 + event], passes.length);
            assert.equal(level.firsts[column * 3 + event], passes.length > 0 ? passes[0] : -1);
          }
        }
      });
      // The finest columns' starts are their first passes' starts.
      for (let column = 0; column < run.levels[0].count; column++) {
        assert.equal(run.columnStart[column], locate.passStart(run, column * run.column));
      }
    });
  }

  // Figures past 2^53 and at the 64-bit limits come back exact, as --csv writes them, and so do
  // the range's percentiles; the passes after them keep their own figures.
  test('figures past 2^53 and at the ends of 64 bits are exact', () => {
    const most = 2n ** 63n - 1n;
    const least = -(2n ** 63n);
    const steady = (count) => Array(count).fill(reportLine(12, 16667, 16667)).join('');
    const cases = {
      'the ends of 64 bits': [[least, most, least], [most, least, most], [0n, most, most], [-5n, -16666n, -1000000n]].map((f) => reportLine(...f)).join(''),
      'a vsync interval past 2^53': steady(100) + reportLine(3, 16667, 2n ** 53n + 12345n) + steady(100),
      'a flush interval of 2^63 - 1': steady(100) + reportLine(3, most, 16667) + steady(100),
      'ten lines of vsync 2^53': steady(5) + Array(10).fill(reportLine(0, 16667, 2n ** 53n)).join('') + steady(5),
    };
    for (const [name, text] of Object.entries(cases)) {
      const { runs, json, csv } = summarised({ 'extreme.txt': text });
      const [run] = runs;
      assert.equal(run.passes, json.figures.flush_interval_us.count, name);
      const origins = new Set(run.starts.filter((start) => start.kind === 1).map((start) => start.pass + start.origins));
      const rows = [...run.held.pass.keys()].map((heldAt) => locate.csvRow(run, heldAt));
      assert.deepEqual(rows, csv.slice(1).filter((row) => !origins.has(Number(row.split(',')[0]))), name);
      const counted = [0, 0, 0];
      run.held.pass.forEach((pass, heldAt) => locate.passEvents(run, heldAt).forEach((happened, event) => { counted[event] += happened ? 1 : 0; }));
      assert.deepEqual(counted, ['late', 'skipped', 'repeated'].map((event) => json.events[event].count ?? 0), name);
      // The whole run's range holds every pass, and its figures are the summary's.
      const [figures] = rangeFigures(runs, 0, run.elapsed);
      assert.equal(figures.count, run.passes, name);
      // The JSON's whole numbers as the text gives them, which a double would round.
      const exactFigures = JSON.parse(fs.readFileSync(path.join(work, 'run.json'), 'utf8')
        .replace(/(?<=[:[,]\s*)(-?[0-9]+)(?=\s*[,\]}])/g, '"$1"'));
      [exactFigures.figures.flush_interval_us, exactFigures.figures.vsync_interval_us].forEach((expected, figure) => {
        assert.deepEqual([500, 990].map((permille) => String(exactPermille(figures, figure, permille))), [expected.p50, expected.p99], `${name}, figure ${figure}`);
        assert.deepEqual([figures.exactAt[figure](0), figures.exactAt[figure](figures.count - 1)].map(String), [expected.min, expected.max], `${name}, figure ${figure}`);
      });
      // A column's statistics, exact.
      const level = run.levels[0];
      for (let at = 0; at < 15; at++) {
        assert.equal(level.exactStats.at(at), exactStats(run, Math.floor(at / 5), 0, Math.min(level.size, run.passes))[at % 5], `${name}, statistic ${at}`);
      }
    }
  });
});

describe('locating passes', () => {
  let page;
  let lines;
  before(() => {
    page = summarised({ 'faulty.txt': faulty });
    lines = faulty.split('\n');
  });

  test('a line gives its pass, and a line that is no pass none', () => {
    const [run] = page.runs;
    const reportLines = lines.map((text, i) => ({ line: i + 1, text })).filter(({ text }) => text.startsWith('Adjustment'));
    for (const { line, text } of [...reportLines.slice(1, 5), ...reportLines.filter((_, i) => i % 389 === 11), reportLines[reportLines.length - 1]]) {
      const pass = locate.passOfLine(run, 0, line);
      assert.ok(pass >= 0, `line ${line}`);
      assert.deepEqual(locate.lineOf(run, pass), { input: 0, line });
      const heldAt = locate.heldIndex(run, pass);
      assert.deepEqual([2, 0, 1].map((figure) => run.held.values[figure][heldAt]), lineFigures(text), `line ${line}`);
    }
    const faultLine = lines.indexOf('not a report line') + 1;
    for (const line of [1, faultLine, lines.length + 1, 0]) {
      assert.equal(locate.passOfLine(run, 0, line), -1, `line ${line}`);
    }
    assert.equal(locate.passOfLine(run, 1, 2), -1);
  });

  test('stepping through an event gives the summary\'s lines, both ways', () => {
    const [run] = page.runs;
    const late = page.json.events.late.lines.map(({ input, line }) => ({ input, line }));
    assert.ok(late.length >= 5);
    const forward = [];
    for (let at = locate.findEvent(run, 0, -1, true); at >= 0; at = locate.findEvent(run, 0, at, true)) forward.push(locate.lineOf(run, run.held.pass[at]));
    assert.deepEqual(forward.slice(0, late.length), late);
    assert.equal(forward.length, page.json.events.late.count);
    const backward = [];
    for (let at = locate.findEvent(run, 0, run.passes, false); at >= 0; at = locate.findEvent(run, 0, at, false)) backward.push(locate.lineOf(run, run.held.pass[at]));
    assert.deepEqual(backward.reverse(), forward);
    assert.equal(locate.findEvent(run, 2, -1, true), -1);
  });

  test('a note is at the start of the pass after it', () => {
    const withNotes = rare.split(/(?<=\n)/);
    withNotes.splice(399, 0, 'vblank-probe: composition passes resumed\n');
    const { runs, json } = summarised({ 'notes.txt': withNotes.join('') });
    const [run] = runs;
    assert.deepEqual(json.notes.map((note) => note.line), [400]);
    const pass = locate.passAfter(run, json.notes[0]);
    assert.deepEqual(locate.lineOf(run, pass), { input: 0, line: 401 });
    assert.equal(locate.noteTime(run, json.notes[0]), locate.passStart(run, locate.heldIndex(run, pass)));
  });

  test('each pass of a second run is in it, timed from its start', () => {
    const { runs } = summarised({ 'long.txt': makeLog('long', 30000) });
    const [run] = runs;
    assert.equal(run.starts.length, 2);
    const second = run.starts[1];
    for (const pass of [0, second.pass - 1, second.pass, run.passes - 1]) {
      assert.equal(locate.runStartOf(run, pass), pass < second.pass ? 0 : 1, `pass ${pass}`);
    }
    assert.equal(locate.passTime(run, second.pass).end - locate.passStart(run, second.pass), run.held.values[0][second.pass]);
  });
});

describe("past the page's budget of runs", () => {
  // Runs of one pass each, every other line starting one; a note among the marked runs and one
  // past them.
  const marked = 4096;
  const runCount = marked + 1000;
  let page;
  before(() => {
    const lines = makeLog('runs', 2 * runCount).split(/(?<=\n)/);
    lines.splice(2 * (marked + 500), 0, 'vblank-probe: composition passes resumed\n');
    lines.splice(100, 0, 'vblank-probe: composition passes resumed\n');
    page = summarised({ 'runs.txt': lines.join('') });
  });
  // Pass k is on line 2k + 2 before the later note, 2k + 3 after the first.
  const lineOfPass = (pass) => 2 * pass + (pass < 50 ? 2 : 3);

  test('the first runs are marked, and the rest counted from where the first of them starts', () => {
    const [run] = page.runs;
    assert.equal(run.starts.length, marked);
    assert.equal(run.unmarked.count, runCount - marked);
    assert.equal(run.starts.length + run.unmarked.count, page.json.inputs[0].runs);
    assert.deepEqual([run.unmarked.pass, run.unmarked.line], [marked, lineOfPass(marked) - 1]);
    assert.equal(run.unmarked.time, run.held.end[marked - 1]);
    assert.equal(run.passes, runCount);
  });

  test('the lines of the marked runs\' passes are held, and no others', () => {
    const [run] = page.runs;
    for (const pass of [0, 49, 50, marked - 1]) {
      assert.deepEqual(locate.lineOf(run, pass), { input: 0, line: lineOfPass(pass) }, `pass ${pass}`);
      assert.equal(locate.passOfLine(run, 0, lineOfPass(pass)), pass, `pass ${pass}`);
      assert.ok(locate.inMarkedRun(run, pass));
    }
    for (const pass of [marked, runCount - 1]) {
      assert.equal(locate.lineOf(run, pass), null, `pass ${pass}`);
      assert.equal(locate.passOfLine(run, 0, lineOfPass(pass)), -1, `pass ${pass}`);
      assert.ok(!locate.lineHeld(run, { input: 0, line: lineOfPass(pass) }));
      assert.ok(!locate.inMarkedRun(run, pass));
    }
    assert.ok(locate.lineHeld(run, { input: 0, line: lineOfPass(marked - 1) }));
    assert.equal(locate.lineName(run, null), 'a line the page does not hold');
  });

  test('the marked runs\' passes are the CSV\'s rows, and a note among them is placed', () => {
    const [run] = page.runs;
    const rows = page.csv.slice(1).filter((row) => Number(row.split(',')[4]) <= marked && Number(row.split(',')[0]) % 2 === 0);
    assert.equal(rows.length, marked);
    assert.deepEqual([...Array(marked).keys()].map((heldAt) => locate.csvRow(run, heldAt)), rows);
    const [early, late] = page.json.notes;
    assert.equal(locate.noteTime(run, early), locate.passStart(run, 50));
    assert.equal(locate.noteTime(run, late), null);
  });
});

describe("the page's own percentiles", () => {
  test('nearest ranks', () => {
    for (const [count, permille, rank] of [[1, 990, 1], [100, 990, 99], [101, 990, 100], [1000, 500, 500], [1001, 500, 501], [5, 10, 1], [5, 1000, 5]]) {
      assert.equal(nearestRank(count, permille), rank, `${permille} of ${count}`);
    }
    assert.equal(atPermille([1, 2, 3, 4], 500), 2);
  });

  test("a range's figures are the summary's of that range", () => {
    const { runs } = summarised({ 'rare.txt': rare });
    const ends = locate.passTime(runs[0], 0);
    assert.ok(ends.end > 0);
    for (const [first, last] of [[300, 1800], [0, 5998], [499, 500], [1000, 1001]]) {
      const t0 = runs[0].held.end[first];
      const t1 = runs[0].held.end[last];
      const [figures] = rangeFigures(runs, t0, t1);
      const bounds = [t0, t1].map((us) => `${(us / 1e6).toFixed(6)}s`);
      const part = JSON.parse(summary(['rare.txt', '--from', bounds[0], '--to', bounds[1], '--json', '-']));
      const [flush, vsync] = [part.figures.flush_interval_us, part.figures.vsync_interval_us];
      assert.equal(figures.count, flush.count, `${bounds}`);
      for (const [sorted, expected] of [[figures.sorted[0], flush], [figures.sorted[1], vsync]]) {
        assert.deepEqual([atPermille(sorted, 500), atPermille(sorted, 900), atPermille(sorted, 990), atPermille(sorted, 999), sorted[0], sorted[sorted.length - 1]],
          [expected.p50, expected.p90, expected.p99, expected.p99_9, expected.min, expected.max], `${bounds}`);
      }
      assert.equal(figures.events[0], part.events.late.count, `${bounds}`);
    }
  });
});

describe("a range's frame rate and lows", () => {
  // A steady run with rare stalls; one whose report was held up twice (the passes after it left
  // out of the lows), with a negative flush interval, which takes no time; and a paced run.
  const heldUp = (() => {
    const lines = rare.split(/(?<=\n)/);
    const blocked = (ms) => `vblank-probe: writing the report blocked for ${ms} ms; the next line's intervals include that wait\n`;
    lines.splice(3000, 1, reportLine(-100, -5000, 16667));
    lines.splice(2000, 1, blocked(480), reportLine(0, 496000, 16667));
    lines.splice(700, 1, blocked(90), reportLine(0, 106000, 16667));
    return lines.join('');
  })();
  const cases = [
    ['rare.txt', rare, [[300, 1800], [0, 5998], [499, 500], [1000, 1001], [1, 2], [2, 2500]]],
    ['held.txt', heldUp, [[0, 5998], [650, 720], [1990, 2010], [2990, 3010], [697, 698]]],
    ['paced.txt', execFileSync(process.env.MAKE_LOG, ['paced', '20000', '7', '300', '0.01'], { encoding: 'utf8', maxBuffer: 1 << 28 }), [[0, 19998], [1234, 17777], [5000, 5099]]],
  ];
  for (const [name, text, ranges] of cases) {
    test(`${name}: each range's rates are those --from and --to give`, () => {
      const { runs } = summarised({ [name]: text });
      const [run] = runs;
      for (const [first, last] of ranges) {
        const t0 = run.held.end[first];
        const t1 = run.held.end[last];
        const bounds = [t0, t1].map((us) => `${(us / 1e6).toFixed(6)}s`);
        const part = JSON.parse(summary([name, '--from', bounds[0], '--to', bounds[1], '--json', '-']));
        const rates = rangeRates(run, t0, t1);
        assert.deepEqual(rates, heldRates(run, locate.heldWithin(run, t0, t1).from, last + 1), `${bounds}`);
        // The same from the range's flush intervals sorted already, as the page has them.
        assert.deepEqual(rangeRates(run, t0, t1, rangeFigures(runs, t0, t1)[0].sorted[0]), rates, `${bounds}`);
        const expected = { average: part.fps.average, low1: part.fps.low_1pct, low01: part.fps.low_0_1pct };
        for (const [key, value] of Object.entries(expected)) {
          if (value === null) assert.equal(rates[key], null, `${key} of ${bounds}`);
          else assert.ok(Math.abs(rates[key] - value) <= 1e-9 * value, `${key} of ${bounds}: ${rates[key]} against ${value}`);
        }
        assert.equal(ratesText(rates), `frame rate ${part.fps.average.toFixed(2)} fps, 1 % low ${part.fps.low_1pct.toFixed(2)}, 0.1 % low ${part.fps.low_0_1pct.toFixed(2)}`, `${bounds}`);
      }
    });
  }

  test('a range of passes that take no time, or of none, has no rate', () => {
    const { runs } = summarised({ 'still.txt': reportLine(0, 16667, 16667).repeat(3) + reportLine(0, 0, 16667) + reportLine(0, -3, 16667) });
    const [run] = runs;
    const still = run.held.values[0].findIndex((flush) => flush <= 0);
    assert.deepEqual([...run.held.values[0].subarray(still)], [0, -3]);
    const none = { average: null, low1: null, low01: null };
    assert.deepEqual(heldRates(run, still, still + 2), none);
    assert.deepEqual(heldRates(run, 1, 1), none);
    assert.equal(ratesText(none), 'frame rate – fps, 1 % low –, 0.1 % low –');
  });
});

describe('stepping through events from a time', () => {
  // The late passes of `run` (indices into its held passes), the truth to step by.
  const latePasses = (run) => [...run.held.pass.keys()].filter((heldAt) => locate.passEvents(run, heldAt)[0]);

  test('the next event is the first to begin after the time, the one before the last to end before it', () => {
    const { runs } = summarised({ 'rare.txt': rare });
    const [run] = runs;
    const late = latePasses(run);
    assert.ok(late.length >= 5);
    // Times on and about each late pass, and between them.
    const times = [0, run.elapsed, ...late.flatMap((heldAt) => {
      const start = locate.passStart(run, heldAt);
      const end = run.held.end[heldAt];
      return [start - 1, start, (start + end) / 2, end, end + 1, end + 20e6];
    })];
    for (const t of times) {
      const next = late.find((heldAt) => locate.passStart(run, heldAt) > t) ?? -1;
      const before = late.filter((heldAt) => run.held.end[heldAt] < t).pop() ?? -1;
      assert.equal(locate.findEvent(run, 0, locate.eventFrom(run, t, true), true), next, `after ${t}`);
      assert.equal(locate.findEvent(run, 0, locate.eventFrom(run, t, false), false), before, `before ${t}`);
    }
  });

  // Where the page holds only the neighbourhoods of the events, as it does of a long log: the
  // passes held decide within them, the columns elsewhere.
  test('where only neighbourhoods are held, their passes decide within them, the columns elsewhere', () => {
    const { runs } = summarised({ 'rare.txt': rare });
    const [whole] = runs;
    const late = latePasses(whole);
    const kept = [...whole.held.pass.keys()].filter((heldAt) => late.some((at) => Math.abs(at - heldAt) <= 40));
    const run = { ...whole, allHeld: false };
    run.held = {
      pass: Float64Array.from(kept, (heldAt) => whole.held.pass[heldAt]),
      end: Float64Array.from(kept, (heldAt) => whole.held.end[heldAt]),
      values: whole.held.values.map((values) => Float64Array.from(kept, (heldAt) => values[heldAt])),
      ranges: [],
    };
    kept.forEach((heldAt, at) => {
      if (at > 0 && kept[at - 1] === heldAt - 1) { run.held.ranges[run.held.ranges.length - 1].count++; return; }
      run.held.ranges.push({ first: heldAt, at, count: 1, start: locate.passStart(whole, heldAt) });
    });
    const column = (pass) => locate.columnOfPass(whole, pass);
    const columnAt = (t) => Math.min(locate.upperBound(whole.columnStart, t) - 1, whole.levels[0].count - 1);
    const inHeld = (t) => run.held.ranges.some(({ at, count, start }) => start <= t && run.held.end[at + count - 1] >= t);
    const times = [0, run.elapsed, ...late.flatMap((heldAt) => {
      const start = locate.passStart(whole, heldAt);
      return [start - 30e3, (start + whole.held.end[heldAt]) / 2, whole.held.end[heldAt] + 30e3, start + 5e6];
    })];
    for (const t of times) {
      const held = inHeld(t);
      const next = late.find((heldAt) => (held ? locate.passStart(whole, heldAt) > t : column(heldAt) > columnAt(t))) ?? -1;
      const before = late.filter((heldAt) => (held ? whole.held.end[heldAt] < t : column(heldAt) < columnAt(t))).pop() ?? -1;
      assert.equal(locate.findEvent(run, 0, locate.eventFrom(run, t, true), true), next, `after ${t}`);
      assert.equal(locate.findEvent(run, 0, locate.eventFrom(run, t, false), false), before, `before ${t}`);
    }
  });
});

describe("the summary's worst moments and verdicts", () => {
  test('the worst passes and longest episodes are the JSON\'s, each viewed with its neighbours', () => {
    const long = makeLog('long', 30000);
    const { runs, json } = summarised({ 'long.txt': long });
    const [run] = runs;
    const { passes, episodes } = worstMoments(json);
    assert.deepEqual(passes.map((pass) => [pass.flush, pass.where.line, pass.run]),
      json.worst_passes.map((pass) => [pass.flush_interval_us, pass.line, pass.run]));
    const listed = ['late', 'skipped', 'repeated'].flatMap((event) => (json.events[event].episodes || []).map((episode) => ({ event, ...episode })));
    assert.ok(listed.length > episodes.length);
    const lengths = listed.map((episode) => Math.round(episode.length_s * 1e6)).sort((a, b) => b - a);
    assert.deepEqual(episodes.map((episode) => episode.lengthUs), lengths.slice(0, episodes.length));
    const frame = json.figures.flush_interval_us.p50;
    for (const episode of episodes) {
      const view = episodeView(run, episode, frame);
      assert.deepEqual(locate.lineOf(run, view.pass), episode.where);
      // Its first pass starts where the summary says, in its run; the view holds it all and its
      // neighbours.
      const runStart = run.starts[episode.run - 1].time;
      assert.equal(view.start - runStart, episode.startUs);
      assert.ok(view.t0 <= view.start - 30 * frame && view.t1 >= view.start + episode.lengthUs + 30 * frame);
      const last = locate.heldIn(run, view.start, view.end);
      assert.ok(last.to - last.from >= episode.passes, `${episode.event} at ${episode.startUs}`);
    }
  });

  test("the comparison's rows are its figures, intervals and verdicts", () => {
    const { data } = summarised({ 'a.txt': makeLog('long', 30000), 'b.txt': makeLog('rare', 20000) }, ['--compare']);
    const { change } = data.summary;
    const rows = comparisonRows(change, data.compared_figures);
    assert.deepEqual(rows.map((row) => row.key), Object.keys(change.figures));
    const verdicts = { better: 'better', worse: 'worse', within_noise: 'within noise' };
    for (const row of rows) {
      const figure = change.figures[row.key];
      const digits = row.name.endsWith('(us)') ? (Number.isInteger(figure.before) && Number.isInteger(figure.after) ? 0 : 1) : 2;
      assert.deepEqual([row.before, row.after], [figure.before.toFixed(digits), figure.after.toFixed(digits)], row.key);
      assert.equal(Number(row.change), Number(figure.difference.toFixed(digits)), row.key);
      assert.deepEqual(row.noise.split(' to ').map(Number), figure.interval.map((end) => Number(end.toFixed(digits))), row.key);
      assert.equal(row.verdict, verdicts[figure.verdict], row.key);
    }
    assert.ok(rows.some((row) => row.verdict === 'better') && rows.some((row) => row.verdict === 'within noise'));
    // Runs too short for their noise to be found: why is said once, under the table.
    const short = summarised({ 'a.txt': makeLog('long', 3000), 'b.txt': makeLog('rare', 3000) }, ['--compare']).data;
    const unjudged = comparisonRows(short.summary.change, short.compared_figures);
    assert.ok(short.summary.change.verdict === null && unjudged.every((row) => row.verdict === 'cannot be judged' && row.noise === '–'));
    assert.equal(overallText(short.summary.change), `Verdict: cannot be judged: ${short.summary.change.unjudged}.`);
    assert.match(overallText(change), /^Verdict: B is (better|worse)[^.]*\. Each interval is the moving block bootstrap's of the two runs \(blocks of 6 s\), [0-9.]+ of its noise's deviations wide either way, 99 % for the 11 figures judged together\.$/);
  });
});

describe('scales and ticks', () => {
  const isOneTwoFive = (step) => {
    const power = 10 ** Math.floor(Math.log10(step) + 1e-9);
    return [1, 2, 5, 10].some((multiple) => Math.abs(step - multiple * power) <= 1e-9 * step);
  };

  test('a tick step is the least 1-2-5 step that fits', () => {
    for (const [span, most, step] of [[1, 1, 1], [10, 5, 2], [11, 5, 5], [100, 5, 20], [2.5e6, 40, 1e5], [0.3, 6, 0.05], [999, 1000, 1], [16667, 28, 1000]]) {
      assert.ok(Math.abs(scale.niceStep(span, most) - step) < 1e-12 * step, `${span} over ${most}: ${scale.niceStep(span, most)}`);
    }
    for (let span = 0.37; span < 1e12; span *= 3.7) {
      for (const most of [1, 4.5, 6, 40]) {
        const step = scale.niceStep(span, most);
        assert.ok(isOneTwoFive(step), `${span} over ${most}: ${step}`);
        assert.ok(span / step <= most * (1 + 1e-9), `${span} over ${most}: ${step}`);
        // The next 1-2-5 step down would make too many.
        const smaller = [0.5, 0.4, 0.5].map((shrink) => step * shrink).find(isOneTwoFive);
        assert.ok(span / smaller > most * (1 - 1e-9), `${span} over ${most}: ${step}`);
      }
    }
  });

  test("a clock's step is the least of its steps that fits", () => {
    for (let span = 1; span < 1e12; span *= 2.9) {
      for (const most of [5, 12]) {
        const step = scale.clockStep(span, most);
        assert.ok(span / step <= most, `${span} over ${most}`);
        const at = scale.clockSteps.indexOf(step);
        if (at > 0) assert.ok(span / scale.clockSteps[at - 1] > most, `${span} over ${most}`);
        if (at < 0) assert.equal(step % 8.64e10, 0);
      }
    }
  });

  test('times and figures as people read them', () => {
    const cases = [
      [scale.clock(0), '0:00'], [scale.clock(61.5e6, 1e5), '1:01.5'], [scale.clock(3723e6), '1:02:03'],
      [scale.clock(-5e6), '-0:05'], [scale.clock(12.345678e6, 1), '0:12.345678'], [scale.clock(9.25e6, 1e4), '0:09.25'],
      [scale.ms(16667), '16.67 ms'], [scale.ms(250000), '250.0 ms'], [scale.ms(-12e6), '-12.00 s'],
      [scale.msTick(16600, 200), '16.6'], [scale.msTick(2e6, 500000), '2000'], [scale.msTick(1500, 5), '1.500'], [scale.msTick(2 ** 63, 5e17), '9.22e+15'], [scale.msTick(-(2 ** 63), 5e17), '-9.22e+15'],
      [scale.usText(1234567), '1,234,567 us'], [scale.usText(-42), '-42 us'],
    ];
    for (const [made, expected] of cases) assert.equal(made, expected);
    for (const [text, us] of [['90s', 90e6], ['5min', 3e8], ['2h', 7.2e9], ['250ms', 250000], ['1:30', 90e6], ['1:02:03', 3723e6],
      [' 2.5 s ', 2.5e6], ['0.0000015s', 2], ['12', 12e6]]) {
      assert.equal(scale.parseTime(text), us, text);
    }
    for (const text of ['soon', '1:2:3:4', '5 days', '-']) assert.ok(Number.isNaN(scale.parseTime(text)), `'${text}'`);
  });
});

describe("the tracks' scales", () => {
  const frame = 16667;
  const late = 25001;
  const height = 170;
  const kinds = axis.scaleKinds;

  test('by frames, the threshold and the usual passes are in sight and stalls compressed', () => {
    // The values in view: least, greatest, and the p99 the knee follows; the p99 of the passes
    // under 3 frames, which takes a fifth of the height or more.
    const cases = [
      { name: 'steady', seen: { lowest: 16400, highest: 16900, typical: 16880 }, usual: 16880, knee: null },
      { name: 'misses', seen: { lowest: 16400, highest: 33334, typical: 33334 }, usual: 16880, knee: null },
      { name: 'a 2 s stall', seen: { lowest: 16400, highest: 2e6, typical: 16880 }, usual: 16880, knee: 2 * frame },
      { name: 'stalls in most columns', seen: { lowest: 16400, highest: 3e6, typical: 2e6 }, usual: 16700, knee: 3 * frame },
      { name: 'past the log part', seen: { lowest: 0, highest: 2 ** 63, typical: 17000 }, usual: 16700, knee: 2 * frame },
      { name: 'negative', seen: { lowest: -50000, highest: 400000, typical: 17000 }, usual: 16700, knee: 2 * frame },
    ];
    for (const { name, seen, usual, knee } of cases) {
      const shown = axis.axisOf('frames', seen, frame, late, height);
      assert.equal(shown.kind, 'frames', name);
      assert.ok(shown.bottom <= Math.min(seen.lowest, 0) && shown.bottom % frame === 0, name);
      assert.ok(shown.fraction(late) < 1 && shown.fraction(late) > 0, name);
      assert.ok(shown.fraction(usual) >= 0.2, `${name}: ${shown.fraction(usual)}`);
      if (knee === null) {
        assert.equal(shown.knee, null, name);
        assert.ok(shown.top >= seen.highest, name);
      } else {
        assert.ok(Math.abs(shown.knee - knee) <= knee * 2e-3, `${name}: ${shown.knee}`);
        assert.ok(Math.abs(shown.fraction(shown.knee) - axis.linearShare) < 1e-9, name);
        assert.ok(shown.fraction(seen.highest) > axis.linearShare, name);
      }
      // Whole frames are gridlines up to the knee, and stalls labelled from well above it.
      const frames = shown.ticks.filter((tick) => tick.frame).map((tick) => tick.value / frame);
      assert.ok(frames.includes(1) && frames.includes(2), `${name}: ${frames}`);
      assert.equal(axis.isLabelledStall(shown, seen.highest), knee !== null, name);
      assert.equal(shown.offScale(seen.highest), knee !== null && seen.highest > shown.knee * 10 ** axis.logDecades, name);
      // Higher values are higher, to the top.
      const heights = [seen.lowest, 0, usual, late, 2 * frame, 5 * frame, 1e6, 1e9, 2 ** 63].map(shown.fraction);
      heights.forEach((fraction, i) => assert.ok(fraction >= 0 && fraction <= 1 && (i === 0 || fraction >= heights[i - 1] || i === 1), `${name}: ${heights}`));
    }
  });

  test('by frames, a view whose usual pass takes several frames keeps them linear', () => {
    // 30 fps on a 144 Hz display: the usual pass takes 4.8 frames.
    const fast = 6944;
    for (const highest of [34000, 2e6]) {
      const shown = axis.axisOf('frames', { lowest: 33000, highest, typical: 33600, middle: 33333 }, fast, 1.5 * fast, height);
      const knee = shown.knee ?? shown.top;
      assert.ok(knee >= 33600 && knee <= 6 * fast * 1.01, `${highest}: ${knee}`);
      assert.ok(shown.fraction(33333) <= axis.linearShare + 1e-9 || shown.knee === null, `${highest}`);
      assert.ok(shown.fraction(33333) - shown.fraction(33000) >= 0.005, `${highest}`);
    }
  });

  test('linear and log span every value in view, and the threshold where reached', () => {
    for (const kind of ['linear', 'log']) {
      for (const seen of [{ lowest: 16400, highest: 2e6, typical: 16880 }, { lowest: 16400, highest: 21000, typical: 17000 }, { lowest: 16400, highest: 16900, typical: 16800 }]) {
        const shown = axis.axisOf(kind, seen, frame, late, height);
        assert.equal(shown.kind, kind);
        assert.ok(shown.top >= seen.highest && shown.bottom <= Math.max(seen.lowest, 1), `${kind} ${seen.highest}`);
        assert.equal(shown.top >= late, seen.highest >= late * 0.8, `${kind} ${seen.highest}`);
        assert.equal(axis.isLabelledStall(shown, seen.highest), seen.highest >= 3 * frame, `${kind} ${seen.highest}`);
      }
    }
  });

  test('no scale counts past its bound, whatever the values', () => {
    const extremes = [[-(2 ** 63), 2 ** 63], [2 ** 53, 2 ** 53 + 4096], [2 ** 63, 2 ** 63], [0, 0], [-5, -5]];
    for (const kind of kinds) {
      for (const [lowest, highest] of extremes) {
        for (const [frameUs, threshold] of [[frame, late], [null, null], [2 ** 62, 1.5 * 2 ** 62]]) {
          const shown = axis.axisOf(kind, { lowest, highest, typical: highest }, frameUs, threshold, height);
          assert.ok(shown.ticks.length <= 3 * scale.mostTicks, `${kind} ${lowest} ${highest}`);
          for (const value of [lowest, highest, 0]) assert.ok(Number.isFinite(shown.fraction(value)), `${kind} ${lowest} ${highest}`);
        }
      }
    }
    for (const [low, high, step] of [[2 ** 63 - 5000, 2 ** 63, 1], [0, 1e12, 1], [2 ** 53, 2 ** 53 + 10, 1], [5, 1, 1], [0, Infinity, 1]]) {
      const ticks = scale.ticksOf(low, high, step);
      assert.ok(ticks.length <= scale.mostTicks, `${low} ${high}`);
      ticks.forEach((tick, i) => assert.ok(tick >= low && tick <= high && (i === 0 || tick > ticks[i - 1]), `${low} ${high}`));
    }
  });

  test('values on the axes as people read them', () => {
    const cases = [
      [axis.shortTime(2e6), '2.0 s'], [axis.shortTime(500008), '500 ms'], [axis.shortTime(33334), '33.3 ms'],
      [axis.shortTime(2n ** 63n - 1n), '9223372036855 s'], [axis.shortTime(217000), '217 ms'],
      [scale.percentText(1), '100 %'], [scale.percentText(0.01), '1 %'], [scale.percentText(1e-3), '0.1 %'],
      [scale.percentText(1e-6), '0.0001 %'], [scale.percentText(0.05), '5 %'],
    ];
    for (const [made, expected] of cases) assert.equal(made, expected);
  });
});
