// Checks a vorlanth-qc page from inside the browser that renders it: every text lies on the page,
// no two texts overlap, and a chart of a check that was not made (n/a) draws no mark. The result
// goes into the attribute data-page-check of the root element: "ok" or the problems found.
(function () {
  const svg = document.documentElement;
  const width = parseFloat(svg.getAttribute('width'));
  const height = parseFloat(svg.getAttribute('height'));
  const problems = [];
  const round = (b) => [b.x, b.y, b.width, b.height].map((v) => v.toFixed(1)).join(',');
  const boxes = [];
  for (const text of svg.querySelectorAll('text')) {
    const box = text.getBBox();
    const label = text.textContent.slice(0, 70);
    if (box.x < -0.5 || box.y < -0.5 || box.x + box.width > width + 0.5 ||
        box.y + box.height > height + 0.5) {
      problems.push('leaves the page: "' + label + '" at ' + round(box));
    }
    boxes.push({box, label});
  }
  // Texts are few hundred: every pair is compared.
  for (let i = 0; i < boxes.length; ++i) {
    for (let j = i + 1; j < boxes.length; ++j) {
      const a = boxes[i].box, b = boxes[j].box;
      const across = Math.min(a.x + a.width, b.x + b.width) - Math.max(a.x, b.x);
      const down = Math.min(a.y + a.height, b.y + b.height) - Math.max(a.y, b.y);
      if (across > 0.5 && down > 0.5) {
        problems.push('overlap: "' + boxes[i].label + '" at ' + round(a) + ' and "' +
                      boxes[j].label + '" at ' + round(b));
      }
    }
  }
  for (const chart of svg.querySelectorAll('g.chart[data-tested="false"]')) {
    const marks = chart.querySelectorAll('line, path, circle, rect, polyline, polygon');
    if (marks.length > 0) {
      problems.push('a chart marked n/a draws ' + marks.length + ' marks: "' +
                    chart.textContent.trim().slice(0, 70) + '"');
    }
  }
  const charts = svg.querySelectorAll('g.chart').length;
  svg.setAttribute('data-page-check',
                   problems.length ? problems.join(' | ') : 'ok: ' + boxes.length + ' texts, ' +
                   charts + ' charts');
})();
