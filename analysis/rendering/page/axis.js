'use strict';
// The value axis of a track: where a value is drawn, as a share of the track's height from its
// bottom, and the ticks it is labelled at. Three scales: by frames (the default), plain linear,
// and logarithmic; and the adjustment's spread, whatever the scale.
//
// Linear, the axis spans every value in view. By frames, it starts at a whole number of frames
// (0 but for negative values) and is linear up to a knee of 2 or 3 frames (more where the view's
// p50 takes more) that holds the late threshold and the view's p99; above it, stalls are compressed on a log scale over `logDecades`
// decades, and any beyond are drawn at the top, off the scale, with their value written beside
// them. A stall thus never squeezes the frames in view: the linear part takes `linearShare` of
// the height. The spread is linear over the columns' p1 to p99, the rest off the scale.
const { msTick, niceStep, ticksOf } = require('./scale.js');

const scaleKinds = ['frames', 'linear', 'log'];
const linearShare = 0.7;
const logDecades = 3;
const leastKneeFrames = 2;
const mostKneeFrames = 3;
const mostUsualFrames = 16;
// Pixels between the labels of the log part.
const leastLabelGap = 13;

// A value in time for an axis's labels: "33.3 ms", "517 ms", "2.0 s".
function shortTime(exactUs) {
  const us = Number(exactUs);
  const size = Math.abs(us);
  if (size >= 1e8) return `${(us / 1e6).toFixed(0)} s`;
  if (size >= 1e6) return `${(us / 1e6).toFixed(1)} s`;
  if (size >= 1e5) return `${(us / 1000).toFixed(0)} ms`;
  return `${(us / 1000).toFixed(1)} ms`;
}

// Labels of the log part: 1, 2 and 5 times each power of ten from `from` up to `to`.
function logTicks(from, to) {
  const ticks = [];
  for (let power = 10 ** Math.floor(Math.log10(Math.max(from, 1))); power <= to && ticks.length < 3 * 24; power *= 10) {
    for (const multiple of [1, 2, 5]) {
      const value = multiple * power;
      if (value > from && value <= to) ticks.push({ value, label: shortTime(value) });
    }
  }
  return ticks;
}

// The axis of a view whose values are `seen`: `lowest` and `highest` of all, `typical`, the
// p99 of those in view, and `middle`, their p50, with the track's `frame` and `threshold` (either null where unknown),
// and the track's `height` in pixels.
function axisOf(kind, seen, frame, threshold, height) {
  const most = height / 28;
  const { lowest, highest, typical, middle } = seen;
  // The threshold is in the chart whenever a value in view reaches it, and soon before.
  const reach = threshold !== null && highest >= threshold * 0.8 ? threshold : -Infinity;
  if (kind === 'frames' && frame !== null && frame > 0 && Number.isFinite(lowest)) {
    const bottom = lowest < 0 ? Math.floor(lowest / frame) * frame : 0;
    // A value within a part in a thousand of a whole frame counts as that frame: a frame of
    // 16,666.7 us is seen as 16,667 us.
    // A view whose usual pass takes several frames (a game at 30 fps on 144 Hz) keeps them linear.
    const middleFrames = Number.isFinite(middle) ? Math.ceil(middle / frame - 1e-3) : 0;
    const mostFrames = Math.min(Math.max(mostKneeFrames, middleFrames + 1), mostUsualFrames);
    const kneeFrames = Math.min(Math.max(Math.ceil(Math.max(typical, reach) / frame - 1e-3), leastKneeFrames), mostFrames);
    const knee = Math.max(kneeFrames * frame * (1 + 1e-3), reach * 1.05);
    const frameTicks = ticksOf(bottom, knee, frame * Math.max(1, Math.ceil((knee - bottom) / frame / most)))
      .map((value) => ({ value, label: msTick(value, frame / 100), frame: true }));
    if (highest <= knee) {
      return linearAxis('frames', bottom, knee, frameTicks);
    }
    const top = knee * 10 ** logDecades;
    const logTop = Math.min(highest * 1.05, top);
    const logSpan = Math.log10(logTop / knee);
    const fraction = (value) => (value <= knee ? (Math.max(value, bottom) - bottom) / (knee - bottom) * linearShare
      : linearShare + (1 - linearShare) * Math.min(Math.log10(value / knee) / logSpan, 1));
    // Whole frames above the knee, as gridlines where they are apart enough to tell.
    const aboveKnee = [];
    for (let frames = kneeFrames + 1; frames * frame <= logTop && aboveKnee.length < 64; frames++) {
      const gap = (fraction(frames * frame) - fraction((frames - 1) * frame)) * height;
      if (gap < 6) break;
      aboveKnee.push({ value: frames * frame, label: null, frame: true });
    }
    // Labelled where apart enough to read, from the knee up.
    const labelled = [];
    let lastHeight = linearShare * height;
    for (const tick of logTicks(knee, logTop)) {
      if (fraction(tick.value) * height - lastHeight >= leastLabelGap) {
        labelled.push(tick);
        lastHeight = fraction(tick.value) * height;
      }
    }
    return {
      kind, bottom, knee, top: logTop, fraction, offScale: (value) => value > logTop, stallFrom: knee * 1.5,
      ticks: [...frameTicks, ...aboveKnee, ...labelled],
    };
  }
  if (kind === 'log' && Number.isFinite(highest) && highest > 0) {
    const bottom = Math.max(1, lowest > 0 ? lowest / 1.2 : 1);
    const top = Math.max(highest, reach) * 1.2;
    const span = Math.log10(top / bottom);
    const fraction = (value) => (value <= bottom ? 0 : Math.min(Math.log10(value / bottom) / span, 1));
    return {
      kind, bottom, knee: null, top, fraction, offScale: (value) => value > top, ticks: logTicks(bottom, top),
      stallFrom: frame !== null && frame > 0 ? 3 * frame : top,
    };
  }
  if (kind === 'spread' && Number.isFinite(seen.low)) {
    const pad = Math.max((seen.high - seen.low) * 0.08, Math.abs(seen.high) * 0.02, 1);
    const step = niceStep(seen.high - seen.low + 2 * pad, most);
    const ticks = ticksOf(seen.low - pad, seen.high + pad, step).map((value) => ({ value, label: msTick(value, step) }));
    return linearAxis('spread', seen.low - pad, seen.high + pad, ticks);
  }
  // Plain linear, over every value in view and the threshold where reached.
  if (!Number.isFinite(lowest)) return linearAxis('linear', 0, 1, []);
  const high = Math.max(highest, reach);
  const pad = Math.max((high - lowest) * 0.05, Math.abs(high) * 0.02, 1);
  const step = niceStep(high - lowest + 2 * pad, most);
  const ticks = ticksOf(lowest - pad, high + pad, step).map((value) => ({ value, label: msTick(value, step) }));
  const axis = linearAxis('linear', lowest - pad, high + pad, ticks);
  return { ...axis, stallFrom: frame !== null && frame > 0 ? 3 * frame : axis.top };
}

function linearAxis(kind, bottom, top, ticks) {
  const fraction = (value) => Math.min(Math.max((value - bottom) / (top - bottom), 0), 1);
  return { kind, bottom, knee: null, top, fraction, offScale: (value) => value > top, stallFrom: top, ticks };
}

// The stalls labelled with their values: those off the scale, and those from `axis.stallFrom`
// on (well into the log part by frames, 3 frames on a log scale).
const isLabelledStall = (axis, value) => axis.offScale(value) || value >= axis.stallFrom;

module.exports = { scaleKinds, linearShare, logDecades, shortTime, axisOf, isLabelledStall };
