'use strict';
// Numbers for people, and the steps of a scale's ticks. Every figure is in whole microseconds.

const ms = (exactUs) => { const us = Number(exactUs); return (Math.abs(us) >= 1e7 ? `${(us / 1e6).toFixed(2)} s` : `${(us / 1000).toFixed(Math.abs(us) >= 1e5 ? 1 : 2)} ms`); };
// A tick's value in ms, with as many decimals as its step needs; past 10^7 ms (near the 64-bit
// limits), in three digits and a power of ten, to fit beside an axis.
const msTick = (us, step) => (Math.abs(us) >= 1e10 ? (us / 1000).toExponential(2)
  : (us / 1000).toFixed(Math.min(3, Math.max(0, Math.ceil(-Math.log10(step / 1000) - 1e-9)))));
// A share as a percentage, with the decimals its size needs: "100 %", "1 %", "0.001 %".
function percentText(share) {
  const percent = share * 100;
  const decimals = percent >= 1 ? 0 : Math.min(Math.ceil(-Math.log10(percent) - 1e-9), 20);
  return `${percent.toFixed(decimals)} %`;
}
const usText = (us) => `${us.toLocaleString('en-US')} us`;
// A time as h:mm:ss, or m:ss, with the decimals of seconds that `step` needs.
function clock(us, step = 1e6) {
  const negative = us < 0;
  let left = Math.abs(us);
  const digits = step >= 1e6 ? 0 : step >= 1e5 ? 1 : step >= 1e4 ? 2 : step >= 1e3 ? 3 : 6;
  const hours = Math.floor(left / 3.6e9); left -= hours * 3.6e9;
  const minutes = Math.floor(left / 6e7); left -= minutes * 6e7;
  const seconds = left / 1e6;
  let secondsText = seconds.toFixed(digits);
  if (seconds < 10) secondsText = `0${secondsText}`;
  const text = hours > 0 ? `${hours}:${String(minutes).padStart(2, '0')}:${secondsText}` : `${minutes}:${secondsText}`;
  return negative ? `-${text}` : text;
}
// The least step of 1, 2 or 5 times a power of ten that cuts `span` into at most `most` steps.
function niceStep(span, most) {
  const least = span / Math.max(most, 1);
  const power = 10 ** Math.floor(Math.log10(least));
  for (const multiple of [1, 2, 5, 10]) if (multiple * power >= least) return multiple * power;
  return 10 * power;
}
// The most ticks an axis draws. Near 2^63 a double's steps are 2048 us apart, so a step finer
// than that could be added forever without moving: no axis counts past this bound.
const mostTicks = 200;
// The multiples of `step` from `low` up to `high`, distinct, at most `mostTicks` of them.
function ticksOf(low, high, step) {
  const first = Math.ceil(low / step);
  const last = Math.floor(high / step);
  const ticks = [];
  if (!Number.isFinite(first) || !Number.isFinite(last)) return ticks;
  for (let i = 0; i < mostTicks && first + i <= last; i++) {
    const tick = (first + i) * step;
    if (ticks.length === 0 || tick > ticks[ticks.length - 1]) ticks.push(tick);
  }
  return ticks;
}
// A clock's steps: 1-2-5 up to seconds, then whole parts of minutes, hours and days.
const clockSteps = [1, 2, 5, 10, 20, 50, 100, 200, 500, 1e3, 2e3, 5e3, 1e4, 2e4, 5e4, 1e5, 2e5,
  5e5, 1e6, 2e6, 5e6, 1e7, 1.5e7, 3e7, 6e7, 1.2e8, 3e8, 6e8, 9e8, 1.8e9, 3.6e9, 7.2e9, 1.08e10,
  2.16e10, 4.32e10, 8.64e10];
function clockStep(span, most) {
  for (const step of clockSteps) if (span / step <= most) return step;
  return 8.64e10 * Math.ceil(span / most / 8.64e10);
}
// "90s", "5min", "2h", "250ms", or h:mm:ss: microseconds, or NaN.
function parseTime(text) {
  const trimmed = text.trim();
  const unit = /^([0-9.]+)\s*(ms|s|min|h)$/.exec(trimmed);
  // To the nearest microsecond, which a pass's end is a whole number of.
  if (unit) return Math.round(Number(unit[1]) * { ms: 1e3, s: 1e6, min: 6e7, h: 3.6e9 }[unit[2]]);
  const parts = trimmed.split(':').map(Number);
  if (parts.length < 1 || parts.length > 3 || parts.some((part) => !Number.isFinite(part))) return NaN;
  return Math.round(parts.reduce((total, part) => total * 60 + part, 0) * 1e6);
}

module.exports = {
  ms, msTick, percentText, usText, clock, niceStep, mostTicks, ticksOf, clockSteps, clockStep, parseTime,
};
