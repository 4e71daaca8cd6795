// Charts through the vendored Chart.js, which the page loads as a classic
// script before the modules; without it the chart cards stay empty.
import { $ } from '../core/dom.js';
import { LOCALE, moneyFmt, signed } from '../core/format.js';

const charts = {};

export function css(name) {
  return getComputedStyle(document.documentElement).getPropertyValue(name).trim();
}

export function drawChart(id, config) {
  if (charts[id]) charts[id].destroy();
  if (typeof window.Chart !== 'function') return null;
  const Chart = window.Chart;
  Chart.defaults.color = css('--muted');
  Chart.defaults.borderColor = css('--grid');
  Chart.defaults.font.family = getComputedStyle(document.body).fontFamily;
  Chart.defaults.locale = LOCALE;
  const still = window.matchMedia('(prefers-reduced-motion: reduce)').matches;
  config.options = Object.assign({ responsive: true, maintainAspectRatio: false, animation: still ? false : { duration: 250 } }, config.options || {});
  charts[id] = new Chart($(`#${id}`), config);
  return charts[id];
}

export function pnlBars(id, labels, values, title) {
  const pos = css('--pos');
  const neg = css('--neg');
  drawChart(id, {
    type: 'bar',
    data: { labels, datasets: [{ label: title, data: values, backgroundColor: values.map((v) => (v >= 0 ? pos : neg)), borderRadius: 3 }] },
    options: {
      plugins: { legend: { display: false }, tooltip: { callbacks: { label: (c) => signed(c.parsed.y) } } },
      scales: { y: { ticks: { callback: (v) => moneyFmt.format(v) } } },
    },
  });
}
