/* The drawing overlay's page. The program calls nothing in it; it hears back:
 *   OnBtnClose()        end the overlay (and with it the sharing)
 *   OnBtnSave()         save a picture of the shared area with what is drawn on it
 *   OnBtnLaser(on)      "true" to show the laser pointer, "false" to take it away
 * The strokes are the page's own: drawn with the pen in the colour chosen, taken back with undo and clear.
 */
(function () {
  "use strict";
  var colors = [["colorRed", "#f04438"], ["colorYellow", "#fdb022"], ["colorGreen", "#12b76a"], ["colorBlue", "#2d7ff9"]];
  var color = colors[0][1];
  var strokes = [];
  var current = null;
  var laser = false;
  var board, ctx;

  function fit() {
    var ratio = window.devicePixelRatio || 1;
    board.width = Math.round(window.innerWidth * ratio);
    board.height = Math.round(window.innerHeight * ratio);
    ctx.setTransform(ratio, 0, 0, ratio, 0, 0);
    redraw();
  }

  function line(stroke) {
    var p = stroke.points;
    if (!p.length) return;
    ctx.strokeStyle = stroke.color;
    ctx.lineWidth = 4;
    ctx.lineCap = "round";
    ctx.lineJoin = "round";
    ctx.beginPath();
    ctx.moveTo(p[0][0], p[0][1]);
    for (var i = 1; i < p.length; i++) ctx.lineTo(p[i][0], p[i][1]);
    if (p.length === 1) ctx.lineTo(p[0][0] + 0.1, p[0][1]);
    ctx.stroke();
  }

  function redraw() {
    ctx.clearRect(0, 0, board.width, board.height);
    strokes.forEach(line);
    if (current) line(current);
  }

  function button(icon, key, onClick, extra) {
    var b = kx.el("button", { className: "kx-icon-btn" + (extra ? " " + extra : ""), "data-title": key, onclick: onClick });
    b.appendChild(kxIcon(icon));
    return b;
  }

  function setLaser(on) {
    laser = on;
    document.body.classList.toggle("laser", on);
    document.getElementById("laser").classList.toggle("on", on);
    document.getElementById("pen").classList.toggle("on", !on);
    kx.post("OnBtnLaser", on ? "true" : "false");
  }

  function build() {
    var bar = document.getElementById("toolbar");
    var pen = button("pen", "drawPen", function () { if (laser) setLaser(false); }, "on");
    pen.id = "pen";
    bar.appendChild(pen);
    colors.forEach(function (c, i) {
      var swatch = kx.el("button", { className: "dr-swatch" + (i === 0 ? " on" : ""), "data-title": c[0] },
                         [kx.el("span", { style: "background:" + c[1] })]);
      swatch.addEventListener("click", function () {
        color = c[1];
        var all = bar.querySelectorAll(".dr-swatch");
        for (var k = 0; k < all.length; k++) all[k].classList.toggle("on", all[k] === swatch);
        if (laser) setLaser(false);
      });
      bar.appendChild(swatch);
    });
    bar.appendChild(button("undo", "drawUndo", function () { strokes.pop(); redraw(); }));
    bar.appendChild(button("clear", "drawClear", function () { strokes = []; redraw(); }));
    bar.appendChild(kx.el("span", { className: "dr-sep" }));
    var laserButton = button("laser", "drawLaser", function () { setLaser(!laser); });
    laserButton.id = "laser";
    bar.appendChild(laserButton);
    bar.appendChild(button("save", "drawSave", function () { kx.post("OnBtnSave"); }));
    bar.appendChild(button("close", "drawClose", function () { kx.post("OnBtnClose"); }, "dr-close"));
    kx.applyTexts(bar);
  }

  function point(e) { return [e.clientX, e.clientY]; }

  kx.ready(function () {
    board = document.getElementById("board");
    ctx = board.getContext("2d");
    build();
    fit();
    window.addEventListener("resize", fit);
    board.addEventListener("pointerdown", function (e) {
      if (laser || e.button !== 0) return;
      board.setPointerCapture(e.pointerId);
      current = { color: color, points: [point(e)] };
      redraw();
    });
    board.addEventListener("pointermove", function (e) {
      if (!current) return;
      current.points.push(point(e));
      redraw();
    });
    function end() {
      if (!current) return;
      strokes.push(current);
      current = null;
      redraw();
    }
    board.addEventListener("pointerup", end);
    board.addEventListener("pointercancel", end);
    document.addEventListener("keydown", function (e) {
      if ((e.ctrlKey || e.metaKey) && e.key === "z") { strokes.pop(); redraw(); }
    });
  });
  document.addEventListener("contextmenu", function (e) { e.preventDefault(); });
})();
