/* The avatar dialog's page. The program shows a picture:
 *   InitHeadLogo(url)        the current avatar once the page has loaded (an empty url: none)
 *   InitHeadLogoImage(url)   a picture the user chose in the file chooser
 *   ShowTips(text)           a notice (the picture cannot be read)
 * and hears back: OnPageLoaded(), OnUploadHeadLogo() (open the chooser), OnBtnCancel(), and
 * OnImgSelected(url, x, y, width, height): the square the user framed, in pixels of the picture scaled so
 * that its larger side is 420 (kBasis). The square is dragged by its inside and resized by its corner,
 * with the pointer or the arrow keys (Shift: resize), and always stays on the picture.
 */
(function () {
  "use strict";
  var kBasis = 420;
  var kMinSide = 24;
  var $ = function (id) { return document.getElementById(id); };
  // the picture on the stage (its scaled size and place) and the square, in the scaled picture's pixels
  var pic = { url: "", w: 0, h: 0, left: 0, top: 0 };
  var sq = { x: 0, y: 0, side: 0 };

  function clamp(v, lo, hi) { return Math.max(lo, Math.min(hi, v)); }
  function place() {
    var s = $("hl-square");
    sq.side = clamp(sq.side, Math.min(kMinSide, pic.w, pic.h), Math.min(pic.w, pic.h));
    sq.x = clamp(sq.x, 0, pic.w - sq.side);
    sq.y = clamp(sq.y, 0, pic.h - sq.side);
    s.style.left = (pic.left + sq.x) + "px";
    s.style.top = (pic.top + sq.y) + "px";
    s.style.width = s.style.height = sq.side + "px";
    preview();
  }
  function preview() {
    var canvas = $("hl-preview");
    var ctx = canvas.getContext("2d");
    ctx.clearRect(0, 0, canvas.width, canvas.height);
    var img = $("hl-image");
    if (!pic.url || !img.naturalWidth) return;
    var k = img.naturalWidth / pic.w;
    ctx.drawImage(img, sq.x * k, sq.y * k, sq.side * k, sq.side * k, 0, 0, canvas.width, canvas.height);
  }
  function show(url) {
    var img = $("hl-image");
    pic.url = url || "";
    $("hl-ok").disabled = true;
    if (!pic.url) {
      img.hidden = true;
      $("hl-square").hidden = true;
      $("hl-empty").hidden = false;
      preview();
      return;
    }
    img.onload = function () {
      var k = kBasis / Math.max(img.naturalWidth, img.naturalHeight);
      pic.w = Math.round(img.naturalWidth * k);
      pic.h = Math.round(img.naturalHeight * k);
      pic.left = Math.round((kBasis - pic.w) / 2);
      pic.top = Math.round((kBasis - pic.h) / 2);
      img.style.width = pic.w + "px";
      img.style.height = pic.h + "px";
      img.style.left = pic.left + "px";
      img.style.top = pic.top + "px";
      img.hidden = false;
      $("hl-empty").hidden = true;
      sq.side = Math.round(Math.min(pic.w, pic.h) * 0.6);
      sq.x = Math.round((pic.w - sq.side) / 2);
      sq.y = Math.round((pic.h - sq.side) / 2);
      $("hl-square").hidden = false;
      $("hl-ok").disabled = false;
      place();
    };
    img.onerror = function () {
      img.hidden = true;
      $("hl-square").hidden = true;
      $("hl-empty").hidden = false;
    };
    img.src = pic.url;
  }

  window.InitHeadLogo = function (url) { show(url); };
  window.InitHeadLogoImage = function (url) { show(url); };
  window.ShowTips = function (text) { kx.toast(text); };

  // dragging and resizing with the pointer
  var drag = null;
  function start(e, resize) {
    if (e.button !== 0) return;
    e.preventDefault();
    e.stopPropagation();
    drag = { resize: resize, x0: e.clientX, y0: e.clientY, sq: { x: sq.x, y: sq.y, side: sq.side } };
    $("hl-square").focus();
  }
  document.addEventListener("mousemove", function (e) {
    if (!drag) return;
    var dx = e.clientX - drag.x0, dy = e.clientY - drag.y0;
    if (drag.resize) {
      sq.x = drag.sq.x;
      sq.y = drag.sq.y;
      sq.side = clamp(drag.sq.side + Math.max(dx, dy), kMinSide, Math.min(pic.w - sq.x, pic.h - sq.y));
    } else {
      sq.side = drag.sq.side;
      sq.x = drag.sq.x + dx;
      sq.y = drag.sq.y + dy;
    }
    place();
  });
  document.addEventListener("mouseup", function () { drag = null; });

  kx.ready(function () {
    kx.applyTexts();
    $("hl-square").addEventListener("mousedown", function (e) { start(e, false); });
    $("hl-handle").addEventListener("mousedown", function (e) { start(e, true); });
    $("hl-square").addEventListener("keydown", function (e) {
      var step = { ArrowLeft: [-1, 0], ArrowRight: [1, 0], ArrowUp: [0, -1], ArrowDown: [0, 1] }[e.key];
      if (!step) return;
      e.preventDefault();
      if (e.shiftKey) sq.side += (step[0] || step[1]) * 4;
      else { sq.x += step[0] * 4; sq.y += step[1] * 4; }
      place();
    });
    $("hl-upload").addEventListener("click", function () { kx.post("OnUploadHeadLogo"); });
    $("hl-cancel").addEventListener("click", function () { kx.post("OnBtnCancel"); });
    $("hl-ok").addEventListener("click", function () {
      if (!pic.url) return;
      kx.post("OnImgSelected", pic.url, String(Math.round(sq.x)), String(Math.round(sq.y)),
              String(Math.round(sq.side)), String(Math.round(sq.side)));
    });
    kx.post("OnPageLoaded");
  });
})();
