// Anchors and boxes: where children land in their parent, at scale 100 and 150.
#include <gtest/gtest.h>

#include "platform/soui/NativeWindow.h"
#include "platform/soui/SHostWnd.h"
#include "tests/platform/soui/UiTestSupport.h"
#include "tests/support/Text.h"

namespace SOUI {
namespace {

// Lays out small XML trees in a headless host and compares the resulting window rectangles with
// worked-out numbers. A helper builds a new 200 x 100 host from child markup, and another turns a
// rectangle into "left,top,right,bottom" so that one string comparison covers four edges. The
// tests go through anchors, weighted boxes, a change of scale on a live host, and layout after
// text or visibility changes. The window system is lent for the length of a test and belongs to
// the fixture.
class LayoutTest : public ::testing::Test {
protected:
    void SetUp() override { SetWindowSystemForTesting(headless.get()); }
    void TearDown() override { SetWindowSystemForTesting(nullptr); }

    // A 200 x 100 host whose root holds `children`.
    SHostWnd& Host(const std::string& children, int scale = 100, const std::string& rootAttrs = "") {
        pugi::xml_document doc;
        std::string xml = "<SOUI width=\"200\" height=\"100\"><root " + rootAttrs + ">" + children + "</root></SOUI>";
        EXPECT_TRUE(doc.load_string(xml.c_str()));
        // Destroys the host of the previous call, so references and window pointers taken from it
        // must not be used afterwards.
        host = std::make_unique<SHostWnd>();
        // Set before the XML is loaded, so the first layout already uses this scale.
        host->SetScale(scale);
        EXPECT_NE(host->CreateFromXml(doc.child("SOUI")), nullptr);
        return *host;
    }
    static std::string Rect(SWindow* w) {
        RECT r = w->GetWindowRect();
        return std::to_string(r.left) + "," + std::to_string(r.top) + "," + std::to_string(r.right) + "," +
               std::to_string(r.bottom);
    }

    std::unique_ptr<IWindowSystem> headless = CreateHeadlessWindowSystem();
    std::unique_ptr<SApplication> app = souitest::MakeApp();
    std::unique_ptr<SHostWnd> host;
};

TEST_F(LayoutTest, AnchorsPlaceChildrenByEdgesCentreSiblingsAndSize) {
    // A minus sign measures from the far edge (200 - 10 = 190), "|" from the centre (100 - 20 =
    // 80), and "@" gives a size. "[" counts from the end of the previous sibling (30 + 5 = 35),
    // "{" from its start, and "]" from the start of the next one. A size of -2 reaches to the
    // parent's edge, and offset shifts by a share of the window's own size: 100 - 0.5 * 40 = 80.
    struct Case {
        const char* children;  // the last child is measured
        const char* expected;
    } cases[] = {
        {R"(<window pos="10,20,-10,-20"/>)", "10,20,190,80"},
        {R"(<window pos="|-20,|-10,@40,@20"/>)", "80,40,120,60"},
        {R"(<window pos="50%,0,-0,%50"/>)", "100,0,200,50"},
        {R"(<window pos="0,0,@30,@10"/><window pos="[5,0" size="20,20"/>)", "35,0,55,20"},
        {R"(<window pos="7,3,@30,@10"/><window pos="{0,[4,@10,@10"/>)", "7,17,17,27"},
        {R"(<window pos="10,0" size="-2,30"/>)", "10,0,200,30"},
        {R"(<window pos="|0,|0" size="40,20" offset="-0.5,-0.5"/>)", "80,40,120,60"},
        {R"(<window pos="0,0,]-5,-0"/><window pos="100,0,-0,-0"/>)", "100,0,200,100"},
        {R"(<window size="30,40"/>)", "0,0,30,40"},
        {R"(<window/>)", "0,0,200,100"},
        // a hidden sibling that keeps no place is passed over by "["
        {R"(<window pos="0,0,@30,@10"/><window pos="[0,0,@50,@10" visible="0" display="0"/><window pos="[1,0,@5,@5"/>)",
         "31,0,36,5"},
    };
    for (const Case& c : cases) {
        // Names the markup in a failure message, as all cases share one check.
        SCOPED_TRACE(c.children);
        SHostWnd& h = Host(c.children);
        SWindow* root = h.GetRoot();
        EXPECT_EQ(Rect(root->GetChild(root->GetChildrenCount() - 1)), c.expected);
    }
    // the first child of the "]" case ends 5 before its next sibling
    SHostWnd& h = Host(R"(<window pos="0,0,]-5,-0"/><window pos="100,0,-0,-0"/>)");
    // The sibling it depends on comes later in the tree and starts at 100, hence 100 - 5 = 95.
    EXPECT_EQ(Rect(h.GetRoot()->GetChild(0)), "0,0,95,100");
}

TEST_F(LayoutTest, BoxesShareWhatIsLeftByWeightAndPlaceAcrossByGravity) {
    SHostWnd& v = Host(R"(<window size="-2,20"/><window width="-2" weight="1"/><window weight="2" width="50" layout_gravity="right"/>)",
                       100, R"(layout="vbox" interval="5")");
    SWindow* root = v.GetRoot();
    EXPECT_EQ(Rect(root->GetChild(0)), "0,0,200,20");
    // 100 less the fixed 20 and two gaps of 5 leaves 70. Weight 1 of 3 gets 23, rounded down, and
    // the last child takes 47, so the box ends exactly at 100.
    EXPECT_EQ(Rect(root->GetChild(1)), "0,25,200,48");  // 70 left: a third, then the rest
    EXPECT_EQ(Rect(root->GetChild(2)), "150,53,200,100");

    // From here on v and root are gone, because Host replaces the host they belong to.
    SHostWnd& h = Host(R"(<text name="t" height="-2" font="size:20">Wide text</text><window width="-2" height="10"/>)", 100,
                       R"(layout="hbox" gravity="center" padding="4")");
    SWindow* text = h.FindChildByName(u"t");
    RECT t = text->GetWindowRect();
    EXPECT_EQ(t.left, 4);
    EXPECT_GT(RectWidth(t), 40);  // as wide as its text
    // The text's width depends on the font, so the left edge is taken from it. The rest is fixed:
    // the padding ends the row at 196, and a height of 10 centred in the inner 92 starts at 4 + 41
    // = 45.
    EXPECT_EQ(Rect(h.GetRoot()->GetChild(1)), std::to_string(t.right) + ",45,196,55");
}

TEST_F(LayoutTest, DpLengthsAndTheWindowFollowTheScale) {
    pugi::xml_document doc;
    doc.load_string(R"(<SOUI width="200dp" height="100dp"><root><window name="w" pos="10dp,10dp,@20dp,@20dp"/>
                        <window name="px" pos="10,10,@20,@20"/></root></SOUI>)");
    SHostWnd h;
    ASSERT_NE(h.CreateFromXml(doc.child("SOUI")), nullptr);
    EXPECT_EQ(h.GetClientSize().cx, 200);
    // The scale changes after creation, which Host cannot show, so this test builds its own.
    // Positions in dp are multiplied: 10dp becomes 15, and 20dp of width becomes 30, ending at 45.
    h.SetScale(150);
    EXPECT_EQ(h.GetClientSize().cx, 300);
    EXPECT_EQ(h.GetClientSize().cy, 150);
    EXPECT_EQ(Rect(h.FindChildByName(u"w")), "15,15,45,45");
    EXPECT_EQ(Rect(h.FindChildByName(u"px")), "10,10,30,30");  // plain pixels stay
    EXPECT_EQ(h.FindChildByName(u"w")->GetFont().size, 18);   // 12 at 150 %
    h.SetScale(100);
    // Returning to 100 restores the first numbers, so no rounding or scaling is carried over from
    // the step before.
    EXPECT_EQ(Rect(h.FindChildByName(u"w")), "10,10,30,30");
}

TEST_F(LayoutTest, ChangesRelayOutBeforeThePaint) {
    SHostWnd& h = Host(R"(<text name="a" pos="0,0">A</text><window name="b" pos="[2,0,@10,@10"/>)");
    auto* a = h.FindChildByName(u"a");
    int before = h.FindChildByName(u"b")->GetWindowRect().left;
    a->SetWindowText(u"A much longer text");
    // The longer text widens a, and b, anchored 2 past it, has moved by the time this returns.
    h.UpdateWindow();
    EXPECT_GT(h.FindChildByName(u"b")->GetWindowRect().left, before + 50);
    // hidden windows that keep their place keep it; those that do not, give it up
    a->SetVisible(false);
    h.UpdateWindow();
    EXPECT_GT(h.FindChildByName(u"b")->GetWindowRect().left, before + 50);
    a->SetAttribute(u"display", u"0");
    h.UpdateWindow();
    // With a out of the layout, b has no earlier sibling to follow and starts 2 from the parent's
    // left edge.
    EXPECT_EQ(h.FindChildByName(u"b")->GetWindowRect().left, 2);
}

}  // namespace
}  // namespace SOUI
