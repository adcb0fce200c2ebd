// The IM rich edit's figures, headless with pango's layout:
// - a page of 20 message blocks (avatar, bubble, a paragraph of mixed CJK and emoji text, three markers)
//   inserted before 80 others and drawn, against the same 20 texts laid out and drawn by pango directly
//   (the layout seam of the text services, at the same width) in the same run;
// - the heap held per block by a history of 100 such blocks.
#include <benchmark/benchmark.h>
#include <malloc.h>

#include <memory>
#include <string>
#include <vector>

#include "View/ExtendedControls/imre/SImRichEdit.h"
#include "base/StringHelper.h"
#include "bench/SideBySide.h"
#include "platform/soui/NativeWindow.h"
#include "platform/soui/SApplication.h"
#include "platform/soui/SHostWnd.h"
#include "platform/soui/richedit/RichLayout.h"

namespace {

using namespace SOUI;

// The 800 x 600 is repeated as literals in the window XML of Rig, so a change to one needs the
// other too.
constexpr int kWidth = 800, kHeight = 600, kPage = 20, kOthers = 80;

// Adds whole words, starting at word i % 8, until the text holds at least 60 UTF-16 units. An
// emoji counts as two and is never split. For i = 0, "#0 " takes 3 units, one cycle of the eight
// words brings it to 37, and five more words end it at 62. The same i gives the same text, which
// keeps both sides of the comparison equal.
std::u16string MessageText(int i) {
    static const std::u16string words[] = {u"消息", u"message ", u"😀", u"会话记录 ", u"kestrix ", u"图片", u"🎉 ", u"联系人 "};
    std::u16string text = u"#" + StringHelper::Utf8ToWide(std::to_string(i).c_str()) + u" ";
    for (int w = i; text.size() < 60; ++w) text += words[w % 8];
    return text;
}

// Odd numbers align right and even ones left, so a page mixes both layouts. The id "m%d" is what
// ScrollToContent looks for later.
SStringW MessageBlock(int i) {
    SStringW xml;
    xml.Format(uR"(<RichEditContent id="m%d" type="ContentMessage" align="%s" timestamp="%d"><para/>)"
               uR"(<avatar pos-left="0,]-5,@40,@40" pos-right="-40,]-5,@40,@40"/>)"
               uR"(<para id="msg" margin="55,9,55,9"><text font-size="10"><![CDATA[%s]]></text></para>)"
               uR"(<bubble left-bubble="bench.bubble" right-bubble="bench.bubble" pos-left="45,{-9,[9,[9" pos-right="{-9,{-9,[9,[9"/>)"
               uR"(<bkele name="unread" left-image="bench.marker" right-image="bench.marker" left-pos="[4,{0,@16,@16" right-pos="{-20,{0,@16,@16" text="1"/>)"
               uR"(<bkele name="resend" left-image="bench.marker" right-image="bench.marker" left-pos="[24,{0,@16,@16" right-pos="{-40,{0,@16,@16" visible="0"/>)"
               uR"(<bkele name="sending" left-image="bench.marker" right-image="bench.marker" left-pos="[44,{0,@16,@16" right-pos="{-60,{0,@16,@16"/>)"
               uR"(</RichEditContent>)",
               i, i % 2 ? u"right" : u"left", 1700000000 + i, SStringW(MessageText(i)));
    return xml;
}

// Large allocations that malloc maps directly are counted in hblkhd and not in uordblks, so both
// are needed. The result is signed because callers subtract two readings.
long long HeapBytes() {
    struct mallinfo2 info = mallinfo2();
    return static_cast<long long>(info.uordblks + info.hblkhd);
}

class Rig {
public:
    Rig() {
        SetWindowSystemForTesting(m_headless.get());
        // MessageBlock refers to these two skins by name, so they are registered before a block is
        // inserted.
        for (const char16_t* name : {u"bench.bubble", u"bench.marker"}) {
            std::unique_ptr<ISkinObj> skin = m_app->CreateSkinByName(u"colorrect");
            skin->SetAttribute(u"name", name);
            skin->SetAttribute(u"normal", u"#E8EEF8");
            m_app->AddSkin(std::move(skin));
        }
        m_app->RegisterWindowClass<SImRichEdit>();
        pugi::xml_document doc;
        doc.load_string(R"(<SOUI width="800" height="600"><root><imrichedit name="re" pos="0,0,-0,-0" readOnly="1"
            inset="5,0,12,0" scrollSpeed="60" font="size:14"/></root></SOUI>)");
        m_host.CreateFromXml(doc.child("SOUI"));
        m_host.UpdateWindow();
        m_edit = m_host.FindChildByName2<SImRichEdit>(u"re");
    }
    // The window system is unset before the members go, since only a raw pointer to m_headless was
    // handed out.
    ~Rig() { SetWindowSystemForTesting(nullptr); }

    // Ids start at 1000 so that these blocks (m1000 to m1079 for 80) don't clash with the page's
    // m0 to m19. Drawing here keeps their first paint out of InsertPageAndDraw.
    void Reset(int blocks) {
        m_edit->Clear();
        for (int i = 0; i < blocks; ++i) m_edit->InsertContent(MessageBlock(1000 + i), static_cast<UINT>(-1));
        m_edit->ScrollToContent(u"m1000");
        m_host.UpdateWindow();
    }
    void InsertPageAndDraw() {
        // Block i goes in at index i, so the page ends up in order ahead of the others and m1000
        // moves from index 0 to 20.
        for (int i = 0; i < kPage; ++i) m_edit->InsertContent(MessageBlock(i), static_cast<UINT>(i));
        m_edit->ScrollToContent(u"m0");
        m_edit->Invalidate();
        m_host.UpdateWindow();
    }
    // The same texts through pango alone: laid out at the paragraph's width and drawn into a target.
    void PangoPage() {
        SRenderTarget rt(kWidth, kHeight);
        int y = 0;
        for (int i = 0; i < kPage; ++i) {
            RichParaInput input;
            input.text = MessageText(i);
            RichLayoutRun run;
            run.length = static_cast<int>(input.text.size());
            run.style.face = u"sans-serif";
            run.style.sizePx = 13;
            input.runs.push_back(run);
            // 800 - 5 - 12 - 110 = 673: the edit's inset takes 5 and 12, and the message
            // paragraph's margins take 55 on each side. It must follow any change to those.
            input.width = kWidth - 5 - 12 - 110;
            std::unique_ptr<IRichParaLayout> layout = m_engine->Layout(input);
            layout->Draw(&rt, 60, y, 0, layout->Height());
            // Wraps so that each text starts inside the target: with a height of 40, y goes from
            // 580 to 638 % 600 = 38.
            y = (y + layout->Height() + 18) % kHeight;
        }
    }
    SImRichEdit* Edit() { return m_edit; }

private:
    // Members are destroyed in reverse order, so the host window goes before the application, and
    // the application before the window system.
    std::unique_ptr<IWindowSystem> m_headless = CreateHeadlessWindowSystem();
    std::unique_ptr<SApplication> m_app =
        std::make_unique<SApplication>(nullptr, nullptr, u"SOUIHOST", std::make_unique<SObjectDefaultRegister>());
    SHostWnd m_host;
    SImRichEdit* m_edit = nullptr;
    std::unique_ptr<IRichLayoutEngine> m_engine = CreatePangoRichLayout();
};

void BM_PageOfTwentyBlocksBeforeEighty(benchmark::State& state) {
    Rig rig;
    kxbench::SideBySide(
        state, 1, [&] { rig.Reset(kOthers); }, [&] { rig.InsertPageAndDraw(); }, [&] { rig.PangoPage(); });
    // These are read after SideBySide has filled in the counters. With a count of 1 per round, the
    // figures are for the whole page and not for one block.
    state.counters["client_ms"] = state.counters["client_ns"] / 1e6;
    state.counters["reference_ms"] = state.counters["reference_ns"] / 1e6;
    state.counters["goal_ms"] = 16;
}
BENCHMARK(BM_PageOfTwentyBlocksBeforeEighty)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(20);

void BM_HeapPerBlockOfAHundred(benchmark::State& state) {
    Rig rig;
    long long perBlock = 0;
    for (auto _ : state) {
        rig.Edit()->Clear();
        malloc_trim(0);
        // Taken after Clear, so the previous iteration's blocks are not in the baseline. Each
        // iteration overwrites perBlock, and the last one is reported.
        const long long before = HeapBytes();
        for (int i = 0; i < 100; ++i) rig.Edit()->InsertContent(MessageBlock(i), static_cast<UINT>(-1));
        perBlock = (HeapBytes() - before) / 100;
    }
    state.counters["heap_bytes_per_block"] = static_cast<double>(perBlock);
}
BENCHMARK(BM_HeapPerBlockOfAHundred)->Iterations(3);

}  // namespace
