#pragma once
// The UI library around a test: the application object over the test's own resources (res/ beside this
// file: an init document with skins, layouts, a menu), and screenshots compared with the references in
// references/ within a small tolerance.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "platform/soui/SApplication.h"

// The resources of res/, compiled into the test.
extern SOUI::ResourceModule g_souiTestResources;

namespace souitest {

// The application with the library's classes and the test's resources.
inline std::unique_ptr<SOUI::SApplication> MakeApp() {
    auto app = std::make_unique<SOUI::SApplication>(nullptr, &g_souiTestResources, u"SOUIHOST",
                                                    std::make_unique<SOUI::SObjectDefaultRegister>());
    SOUI::SAutoRefPtr<SOUI::IResProvider> provider;
    provider.Attach(new SOUI::SResProviderPE(&g_souiTestResources));
    app->AddResProvider(provider, u"uidef:xml_init");
    return app;
}

// Where a test leaves a picture for a person to look at: <build>/test-output/<fileName> (never the source
// tree, whatever the working folder).
std::string OutputPath(const std::string& fileName);

// Compares a screenshot with references/<name>.png (a name with a folder: tests/<name>.png): at most 0.3 %
// of the pixels may differ by more than
// 24 in a channel. With KX_UPDATE_UI_REFERENCES=1 the screenshot becomes the reference instead
// (scripts/update-ui-references). A mismatch leaves <name>.actual.png in the build's test-output folder.
::testing::AssertionResult MatchesReference(SOUI::IBitmap* shot, const std::string& name);

// The pictures `take` gives (owned by the caller from then on) come to match the reference within the
// wait `waitUntil(done, timeoutMs)` runs: a page that draws over several frames, later under load, is
// taken again until it does. The last mismatch otherwise.
::testing::AssertionResult ComesToMatchReference(const std::function<SOUI::IBitmap*()>& take, const std::string& name,
                                                 const std::function<bool(const std::function<bool()>&, int)>& waitUntil,
                                                 int timeoutMs);

// Whether the rectangle of a screenshot holds a pixel of colour `rgb` (0xRRGGBB), each channel within
// `tolerance`.
inline bool HoldsColour(SOUI::IBitmap* shot, RECT rc, std::uint32_t rgb, int tolerance = 24) {
    if (!shot) return false;
    auto near = [&](std::uint32_t p, int shift) {
        const int a = static_cast<int>((p >> shift) & 0xFF), b = static_cast<int>((rgb >> shift) & 0xFF);
        return a - b <= tolerance && b - a <= tolerance;
    };
    for (int y = std::max<int>(rc.top, 0); y < rc.bottom && y < shot->Height(); ++y)
        for (int x = std::max<int>(rc.left, 0); x < rc.right && x < shot->Width(); ++x) {
            const std::uint32_t p = shot->Pixels()[y * shot->Width() + x];
            if (near(p, 16) && near(p, 8) && near(p, 0)) return true;
        }
    return false;
}

// How many pixels of the rectangle of a screenshot, taken every `step` pixels across and down, hold colour
// `rgb` (each channel within `tolerance`): how much of it a picture covers.
inline int CountColour(SOUI::IBitmap* shot, RECT rc, std::uint32_t rgb, int tolerance = 24, int step = 1) {
    int count = 0;
    for (int y = std::max<int>(rc.top, 0); shot && y < rc.bottom && y < shot->Height(); y += step)
        for (int x = std::max<int>(rc.left, 0); x < rc.right && x < shot->Width(); x += step)
            count += HoldsColour(shot, RECT{x, y, x + 1, y + 1}, rgb, tolerance);
    return count;
}

// Paints the rectangle of a screenshot black (what changes from run to run: a time, a video) and gives the
// screenshot back; a null one stays null.
inline SOUI::IBitmap* Blank(SOUI::IBitmap* shot, RECT rc) {
    for (int y = std::max<int>(rc.top, 0); shot && y < rc.bottom && y < shot->Height(); ++y)
        for (int x = std::max<int>(rc.left, 0); x < rc.right && x < shot->Width(); ++x)
            shot->Pixels()[y * shot->Width() + x] = 0xFF000000;
    return shot;
}

// A page script that runs `done` (a call back into the program, such as "main.Probe(1)") once the page
// has drawn what came before, its pictures too: after every picture laid out in its viewport (images and
// CSS backgrounds) has loaded and decoded and its finite animations have ended (a spinner runs for ever),
// from the second animation frame after that, so the frame's drawing has reached the program. (A fixed
// pause at times took the shot before the page's first frame or before its pictures.)
inline SOUI::SStringW PageDrawnScript(const SOUI::SStringW& done) {
    return u"(function () {"
           u"  function shown(e) {"  // laid out in the viewport; a picture not loaded yet may have no size
           u"    if (!e.getClientRects().length) return false;"
           u"    var r = e.getBoundingClientRect();"
           u"    return r.bottom >= 0 && r.right >= 0 && r.top <= innerHeight && r.left <= innerWidth;"
           u"  }"
           u"  var waits = Array.prototype.filter.call(document.images, shown).map(function (i) {"
           u"    return i.decode().catch(function () {});"
           u"  });"
           u"  Array.prototype.filter.call(document.querySelectorAll('*'), shown).forEach(function (e) {"
           u"    var m = /url\\(\"?([^\")]+)\"?\\)/.exec(getComputedStyle(e).backgroundImage);"
           u"    if (m) { var i = new Image(); i.src = m[1]; waits.push(i.decode().catch(function () {})); }"
           u"  });"
           u"  Promise.all(waits).then(function () {"
           u"    var running = (document.getAnimations ? document.getAnimations() : []).filter(function (a) {"
           u"      return !a.effect || a.effect.getComputedTiming().endTime !== Infinity;"
           u"    });"
           u"    return Promise.all(running.map(function (a) { return a.finished.catch(function () {}); }));"
           u"  }).then(function () {"
           u"    requestAnimationFrame(function () { requestAnimationFrame(function () { " + done + u"; }); });"
           u"  });"
           u"})()";
}

}  // namespace souitest
