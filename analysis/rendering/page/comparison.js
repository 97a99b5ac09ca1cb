'use strict';
// The comparison's judgement, from the summary's own JSON: each figure of A and B, B's change
// and the interval that run-to-run noise gives it, and the verdicts.
const { element } = require('./dom.js');

// A figure's digits: none where its values are whole microseconds, a tenth for an average of
// them, hundredths for rates, as the summary's text gives them.
const digitsOf = (figure, unit) => (unit !== 'us' ? 2
  : [figure.before, figure.after].every((value) => value === null || Number.isInteger(value)) ? 0 : 1);
const figureText = (value, digits) => (value === null || value === undefined ? '–' : value.toFixed(digits));
const signed = (value, digits) => (value > 0 ? `+${figureText(value, digits)}` : figureText(value, digits));
const verdictNames = { better: 'better', worse: 'worse', within_noise: 'within noise' };
const overallNames = {
  better: 'B is better', worse: 'B is worse', mixed: 'B is better on some figures and worse on others',
  no_difference: 'no difference beyond run-to-run noise',
};

// Why a figure cannot be judged, unless it is why the whole comparison cannot, said below the
// table once.
const unjudgedText = (figure, change) => (change.verdict === null && figure.unjudged === change.unjudged
  ? 'cannot be judged' : `cannot be judged: ${figure.unjudged}`);

// The rows of the comparison `change` of the summary's JSON, each figure named and in its unit
// as `kinds` (the page data's compared_figures) give them.
function comparisonRows(change, kinds) {
  return kinds.map(({ key, name, unit }) => {
    const figure = change.figures[key];
    const digits = digitsOf(figure, unit);
    return {
      key, name: `${name} (${unit === '/min' ? 'per minute' : unit})`,
      before: figureText(figure.before, digits), after: figureText(figure.after, digits),
      change: figure.difference === null ? '–' : signed(figure.difference, digits),
      noise: figure.interval === null ? '–' : `${signed(figure.interval[0], digits)} to ${signed(figure.interval[1], digits)}`,
      verdict: figure.verdict !== null ? verdictNames[figure.verdict] : unjudgedText(figure, change),
    };
  });
}

// What the comparison says in all, and of its limits (--max-worse).
function overallText(change) {
  const overall = change.verdict === null ? `cannot be judged: ${change.unjudged}` : overallNames[change.verdict];
  const limits = change.limits.passed ? '' : ` Limits failed: ${change.limits.failed.join('; ')}.`;
  const intervals = change.figures_judged === 0 ? ''
    : ` Each interval is the moving block bootstrap's of the two runs (blocks of ${change.block_s} s), ${change.deviations.toFixed(2)} of its noise's deviations wide either way, ${Math.round(change.level * 100)} % for the ${change.figures_judged} figures judged together.`;
  return `Verdict: ${overall}.${intervals}${limits}`;
}

// The comparison's table of the page's data `data`.
function comparisonOf(data) {
  const made = element('div'); made.id = 'comparison';
  const table = element('table');
  const rowOf = (cells, tag, classes = []) => {
    const row = element('tr');
    cells.forEach((cell, i) => row.append(element(tag, cell, classes[i])));
    return row;
  };
  table.append(rowOf(['B against A', 'A', 'B', 'change', 'noise interval', 'verdict'], 'th'));
  for (const row of comparisonRows(data.summary.change, data.compared_figures)) {
    const verdictClass = row.verdict === 'better' ? 'passed' : row.verdict === 'worse' ? 'failed' : '';
    table.append(rowOf([row.name, row.before, row.after, row.change, row.noise, row.verdict], 'td',
      ['key', 'number', 'number', 'number', 'number', verdictClass]));
  }
  made.append(table, element('div', overallText(data.summary.change), 'overall'));
  return made;
}

module.exports = { comparisonRows, overallText, comparisonOf };
