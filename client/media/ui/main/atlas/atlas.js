// Draws an icon atlas page: tells the client its icon names and their size,
// then draws icon i into grid cell i (floor(sqrt(n)) columns, left to right,
// top to bottom), again whenever the client resizes the view to the grid.
// Each icon is a small original glyph: a shape in a colour of its own.
function drawAtlas(icons, size) {
  const canvas = document.createElement('canvas');
  canvas.style.position = 'absolute';
  canvas.style.left = '0';
  canvas.style.top = '0';
  document.body.appendChild(canvas);
  const columns = Math.floor(Math.sqrt(icons.length));
  function draw() {
    canvas.width = window.innerWidth;
    canvas.height = window.innerHeight;
    const g = canvas.getContext('2d');
    g.clearRect(0, 0, canvas.width, canvas.height);
    icons.forEach(function (icon, i) {
      const x = (i % columns) * size, y = Math.floor(i / columns) * size, c = size / 2, r = size * 0.4;
      g.save();
      g.translate(x, y);
      g.fillStyle = icon.color;
      g.strokeStyle = 'rgba(255, 255, 255, 0.9)';
      g.lineWidth = Math.max(1, size / 16);
      g.beginPath();
      if (icon.shape === 'circle') {
        g.arc(c, c, r, 0, 2 * Math.PI);
      } else if (icon.shape === 'triangle') {
        g.moveTo(c, c - r); g.lineTo(c + r, c + r); g.lineTo(c - r, c + r); g.closePath();
      } else if (icon.shape === 'diamond') {
        g.moveTo(c, c - r); g.lineTo(c + r, c); g.lineTo(c, c + r); g.lineTo(c - r, c); g.closePath();
      } else {
        g.rect(c - r, c - r, 2 * r, 2 * r);
      }
      g.fill();
      g.stroke();
      g.restore();
    });
    document.body.dataset.drawn = String(canvas.width) + 'x' + String(canvas.height);
  }
  window.addEventListener('resize', draw);
  if (globalThis.engine)
    engine.call('handle_icon_list', icons.map(function (icon) { return icon.name; }), size);
  draw();
}
