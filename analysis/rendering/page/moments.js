'use strict';
// The worst moments of a run, one click away: the summary's worst passes and the longest
// episodes of its events, from its own JSON, each a link to a view of it among its neighbours.
const {
  upperBound, neighbourPasses, passOfLine, passStart, heldIndex, columnOfPass,
} = require('./locate.js');
const { ms, clock } = require('./scale.js');
const { element } = require('./dom.js');

// The longest episodes listed, of all events together.
const shownEpisodes = 6;
// The events whose episodes the summary lists, by their keys in its JSON.
const episodeEvents = ['late', 'skipped', 'repeated'];

// The summary's worst passes (the longest flush intervals, the longest first) and its longest
// episodes (the longest first, the earliest first among equals), from its JSON `summary`.
function worstMoments(summary) {
  const passes = summary.worst_passes.map((pass) => ({
    flush: pass.flush_interval_us, where: { input: pass.input, line: pass.line }, run: pass.run,
    startUs: Math.round(pass.start_s * 1e6), heldUp: pass.held_up,
  }));
  const episodes = episodeEvents.flatMap((event) => (summary.events[event].episodes || []).map((episode) => ({
    event, where: episode.first_line, run: episode.run, startUs: Math.round(episode.start_s * 1e6),
    lengthUs: Math.round(episode.length_s * 1e6), passes: episode.passes, worst: episode.worst_us,
  })));
  episodes.sort((a, b) => b.lengthUs - a.lengthUs || a.run - b.run || a.startUs - b.startUs);
  return { passes, episodes: episodes.slice(0, shownEpisodes) };
}

// Where an episode is on the page's time, and the view that shows it with its neighbours: as
// many passes either side as a pass gone to where the page holds them, else as many frames of
// `frameUs` (and a quarter of its length, if more); null where the page does not hold its first pass's line.
function episodeView(run, episode, frameUs) {
  const pass = passOfLine(run, episode.where.input, episode.where.line);
  if (pass < 0) return null;
  const heldAt = heldIndex(run, pass);
  const start = heldAt >= 0 ? passStart(run, heldAt) : run.columnStart[columnOfPass(run, pass)];
  const end = start + episode.lengthUs;
  const margin = Math.max(neighbourPasses * frameUs, episode.lengthUs / 4);
  const view = { pass, start, end, t0: start - margin, t1: end + margin };
  if (heldAt < 0) return view;
  // Neighbours held with the episode's passes, not those of another neighbourhood.
  const { held } = run;
  const together = (from, to) => held.pass[to] - held.pass[from] === to - from;
  const before = Math.max(heldAt - neighbourPasses, 0);
  if (together(before, heldAt)) view.t0 = Math.min(view.t0, passStart(run, before));
  const last = Math.max(upperBound(held.end, end) - 1, heldAt);
  const after = Math.min(last + neighbourPasses, held.end.length - 1);
  if (together(heldAt, after)) view.t1 = Math.max(view.t1, held.end[after]);
  return view;
}

const placeText = (moment) => `${clock(moment.startUs, 1e5)}${moment.run > 1 ? ` in run ${moment.run}` : ''}`;
const passText = (pass) => `${ms(pass.flush)} at ${placeText(pass)}${pass.heldUp ? ' (after the report was held up)' : ''}`;
const passesText = (count) => `${count.toLocaleString('en-US')} ${count === 1 ? 'pass' : 'passes'}`;
const episodeText = (episode) => `${episode.event} at ${placeText(episode)}, ${passesText(episode.passes)} over ${ms(episode.lengthUs)}`;

// The list of the worst moments of `page`'s runs, which go to them by `goToPass(run, pass, why)`
// and `setView(t0, t1)`, and say where a moment is not held in `status`.
function momentsOf(page, { goToPass, setView }, status) {
  const list = element('details'); list.id = 'moments'; list.open = true;
  list.append(element('summary', 'The worst moments'));
  const documents = page.compare ? [page.data.summary.before, page.data.summary.after] : [page.data.summary];
  const link = (text, title, go) => {
    const made = element('a', text); made.href = '#'; made.title = title;
    made.addEventListener('click', (event) => { event.preventDefault(); go(); });
    return made;
  };
  const notHeld = (run, moment) => {
    status.textContent = `The page does not hold where line ${moment.where.line} of ${run.inputs[moment.where.input]} is.`;
  };
  const prefix = (run) => (page.compare ? `${'AB'[run.index]}: ` : '');
  page.runs.forEach((run, runAt) => {
    const summary = documents[runAt];
    const { passes, episodes } = worstMoments(summary);
    const frameUs = summary.figures.flush_interval_us.p50 || 0;
    const row = (title, links) => {
      const made = element('div', `${prefix(run)}${title}: `, 'moments');
      if (links.length === 0) made.append('none');
      links.forEach((anchor, i) => made.append(...(i > 0 ? [', ', anchor] : [anchor])));
      list.append(made);
    };
    row('worst passes', passes.map((pass) => link(passText(pass), `${run.inputs[pass.where.input]}, line ${pass.where.line}`, () => {
      const at = passOfLine(run, pass.where.input, pass.where.line);
      if (at < 0) notHeld(run, pass); else goToPass(run, at, 'Worst pass: ');
    })));
    row('longest episodes', episodes.map((episode) => link(episodeText(episode), `from ${run.inputs[episode.where.input]}, line ${episode.where.line}, the worst ${ms(episode.worst)}`, () => {
      const view = episodeView(run, episode, frameUs);
      if (view === null) { notHeld(run, episode); return; }
      page.selected = { run, pass: view.pass };
      setView(view.t0, view.t1);
      status.textContent = `Episode: ${prefix(run)}${episodeText(episode)}, from ${run.inputs[episode.where.input]}, line ${episode.where.line}, the worst ${ms(episode.worst)}.`;
    })));
  });
  return list;
}

module.exports = { worstMoments, episodeView, momentsOf };
