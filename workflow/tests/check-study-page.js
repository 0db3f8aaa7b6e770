// Checks results/study.html from inside the browser that renders it, as docs/check-page.js
// checks the programs' pages: in every chart (an inline svg.chart) every text lies inside the
// chart and no two texts overlap, every chart draws at least one point, and no element asks for
// anything from the network. The result goes into the attribute data-page-check of <body>: "ok"
// or the problems found.
(function () {
  const problems = [];
  const round = (b) => [b.x, b.y, b.width, b.height].map((v) => v.toFixed(1)).join(',');
  const charts = document.querySelectorAll('svg.chart');
  for (const svg of charts) {
    const width = parseFloat(svg.getAttribute('width'));
    const height = parseFloat(svg.getAttribute('height'));
    const title = svg.getAttribute('aria-label');
    const boxes = [];
    for (const text of svg.querySelectorAll('text')) {
      // The box in the chart's own coordinates, rotation included.
      const box = text.getBBox();
      const m = text.getCTM();  // to the chart's own coordinates
      const corners = [[box.x, box.y], [box.x + box.width, box.y + box.height]].map(([x, y]) => {
        const p = new DOMPoint(x, y).matrixTransform(m);
        return [p.x, p.y];
      });
      const b = {x: Math.min(corners[0][0], corners[1][0]), y: Math.min(corners[0][1], corners[1][1]),
                 width: Math.abs(corners[1][0] - corners[0][0]),
                 height: Math.abs(corners[1][1] - corners[0][1])};
      const label = text.textContent.slice(0, 70);
      if (b.x < -0.5 || b.y < -0.5 || b.x + b.width > width + 0.5 || b.y + b.height > height + 0.5) {
        problems.push(title + ': leaves the chart: "' + label + '" at ' + round(b));
      }
      boxes.push({box: b, label});
    }
    for (let i = 0; i < boxes.length; ++i) {
      for (let j = i + 1; j < boxes.length; ++j) {
        const a = boxes[i].box, b = boxes[j].box;
        const across = Math.min(a.x + a.width, b.x + b.width) - Math.max(a.x, b.x);
        const down = Math.min(a.y + a.height, b.y + b.height) - Math.max(a.y, b.y);
        if (across > 0.5 && down > 0.5) {
          problems.push(title + ': overlap: "' + boxes[i].label + '" and "' + boxes[j].label + '"');
        }
      }
    }
    if (svg.querySelectorAll('circle').length === 0) problems.push(title + ': no point drawn');
  }
  if (charts.length < 5) problems.push('only ' + charts.length + ' charts');
  for (const element of document.querySelectorAll('[src], [href], link, img, iframe')) {
    problems.push('asks for ' + (element.getAttribute('src') || element.getAttribute('href')));
  }
  document.body.setAttribute('data-page-check', problems.length ? problems.join(' | ') :
                             'ok: ' + charts.length + ' charts');
})();
