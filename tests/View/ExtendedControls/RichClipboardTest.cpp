// The rich edit's clipboard formats: a copied range as the program's format, HTML and text; what a paste
// or a drop offers as RichEditContent; the HTML tokenizer and its entities; and the road through the
// control: copy from the history, paste into an input, paste and drop into the read-only history.
#include <gtest/gtest.h>

#include <filesystem>
#include <vector>

#include "View/ExtendedControls/imre/HttpFileDownload.h"
#include "View/ExtendedControls/imre/RichFormatConv.h"
#include "View/ExtendedControls/imre/SImRichEdit.h"
#include "View/UICommon/UIHelper.h"
#include "base/FileHelper.h"
#include "base/StringHelper.h"
#include "common/Utility/testing/ScriptedHttp.h"
#include "platform/soui/richedit/RichTextServices.h"
#include "tests/View/ViewTestSupport.h"
#include "tests/support/Text.h"

namespace SOUI {
namespace {

// Brings a wide text to the std::string that the expectations compare with narrow literals and
// print when they fail.
std::string Plain(const SStringW& text) { return U(text); }

// A 2 x 2 PNG in a folder of the test's own, removed afterwards.
class PictureFile {
public:
    // The process id in the folder name keeps test processes that run side by side apart. Within
    // one process the name is fixed, so two PictureFiles alive at once would share the folder and
    // the first destructor would remove it for both.
    PictureFile() {
        m_dir = std::filesystem::temp_directory_path() / ("kx-richclip-" + std::to_string(::getpid()));
        std::filesystem::create_directories(m_dir);
        // Red, green, blue and white, one 32-bit ARGB value per pixel. The 8 passed below is the
        // row length in bytes: two pixels of four bytes.
        const std::uint32_t pixels[4] = {0xFFFF0000, 0xFF00FF00, 0xFF0000FF, 0xFFFFFFFF};
        SAutoRefPtr<IBitmap> bmp;
        // Attach takes over the reference that BitmapFromArgb returns and adds none, so the smart
        // pointer's release is the last one.
        bmp.Attach(BitmapFromArgb(pixels, 2, 2, 8, true));
        // The blank in the name is meant: the path has to come through an HTML attribute and into
        // the content unchanged.
        picture = (m_dir / "pic one.png").string();
        EXPECT_TRUE(SaveBitmapPng(bmp, picture));
        // This file exists and can be read, so when the converter leaves it out, the reason is its
        // contents or kind and not a missing file.
        notPicture = (m_dir / "secret.txt").string();
        FILE* f = std::fopen(notPicture.c_str(), "w");
        std::fputs("not a picture at all", f);
        std::fclose(f);
    }
    ~PictureFile() { std::filesystem::remove_all(m_dir); }
    std::string picture, notPicture;

private:
    std::filesystem::path m_dir;
};

// Runs one offer through a fresh converter. An empty result has two causes, a refused read or data
// such as files that is read but makes no content; the optional format tells them apart, being 0
// when nothing was read.
SStringW ToContent(const ClipboardData& data, UINT* format = nullptr) {
    RichFormatConv conv;
    SStringW out;
    if (conv.ReadFromDataObject(data)) conv.ToRichEditContent(out);
    if (format) *format = conv.GetFormatRead();
    return out;
}

// Expected texts are built by RichEditText itself, so the cases below need not spell out the
// markup of a text element.
SStringW T(const char16_t* text) { return RichEditText::MakeTextElement(text, 10); }

TEST(RichFormatConvTest, ACopiedRangeGivesTextHtmlWithItsHeaderAndTheContentItself) {
    const SStringW xml = u"<RichEditContent><text><![CDATA[a\nb]]></text></RichEditContent>";
    RichFormatConv conv;
    EXPECT_TRUE(conv.InitFromRichEditContent(xml));
    // Three characters: a, the line feed and b. The same line feed is written as a br element in
    // the HTML.
    EXPECT_EQ(conv.GetPlainText().GetLength(), 3);
    EXPECT_EQ(conv.GetHtmlFragment(), "a<br/>b");
    const std::string cf = conv.GetCfHtml();
    // The offsets count bytes from the start of the header and are padded to eight digits, so the
    // header is 97 bytes long whatever they say. The fragment "a<br/>b" has 7 bytes: it starts at
    // 131 and ends at 138, while the whole document ends at 174, the size checked next.
    EXPECT_EQ(cf.substr(0, 97),
              "Version:0.9\r\nStartHTML:00000097\r\nEndHTML:00000174\r\nStartFragment:00000131\r\nEndFragment:00000138\r\n");
    EXPECT_EQ(cf.size(), 174u);
    EXPECT_EQ(cf.substr(97, 6), "<html>");
    EXPECT_EQ(cf.substr(131, 7), "a<br/>b");
    // The end marker begins where the fragment stops, so the markers themselves are not counted as
    // part of the fragment.
    EXPECT_EQ(cf.substr(138, 18), "<!--EndFragment-->");

    ClipboardData data;
    ASSERT_TRUE(conv.ToDataObject(data, xml));
    EXPECT_EQ(Plain(data.richContent), Plain(xml));
    EXPECT_EQ(Plain(data.text), "a\nb");
    EXPECT_EQ(data.html, cf.substr(97));  // this desktop's clipboard takes the document without the header
    EXPECT_FALSE(data.image);

    // escaped for HTML only; picture paths and ids escaped in their attributes
    RichFormatConv second;
    // Each escape is decoded when the content is read and written once when the HTML is made, so
    // "&lt;" comes out as "&lt;" and not as "&amp;lt;". The path starts with a slash of its own,
    // hence the three slashes after "file:".
    second.InitFromRichEditContent(uR"(<RichEditContent><text>1 &lt; 2 &amp; "q"</text><img path="/p/a&quot;b.png" id="x&lt;y"/></RichEditContent>)");
    EXPECT_EQ(Plain(second.GetPlainText()), "1 < 2 & \"q\"");
    EXPECT_EQ(second.GetHtmlFragment(), "1 &lt; 2 &amp; &quot;q&quot;<img src=\"file:///p/a&quot;b.png\" id=\"x&lt;y\" />");

    // not content: no texts, but the copy still offers the (empty) text
    RichFormatConv broken;
    // The result is true even for this unclosed element, so it does not tell content from a broken
    // text. The empty richContent and html further down do.
    EXPECT_TRUE(broken.InitFromRichEditContent(u"<text>"));
    ClipboardData none;
    broken.ToDataObject(none, u"<text>");
    EXPECT_TRUE(none.richContent.IsEmpty());
    EXPECT_TRUE(none.html.empty());
}

TEST(RichFormatConvTest, OfferedDataIsReadInOrderAndBecomesContent) {
    PictureFile files;
    const SStringW pic = StringHelper::Utf8ToCString(files.picture.c_str());
    // One offer with the format the converter must report and the exact content it must make.
    // Comparing both shows which of several offered formats was chosen.
    struct Case {
        const char* name;
        ClipboardData data;
        UINT format;
        SStringW content;
    };
    // Offers HTML, with a plain text beside it only where a case passes one. Where both are given
    // they differ, so the result shows which was read.
    auto html = [](const SStringW& fragment, const char* text = "") {
        ClipboardData d;
        d.html = StringHelper::CStringToUtf8(fragment);
        d.text = StringHelper::Utf8ToCString(text);
        return d;
    };
    // A picture taken from HTML is written with its id first, and the id attribute stays there
    // even when it is empty.
    auto img = [](const SStringW& path) { return u"<img id=\"\" path=\"" + path + u"\"/>"; };
    // A line break is a text element of its own holding just CR LF. It is written out here and not
    // made with T.
    const SStringW br = u"<text>\r\n</text>";
    // Apart from the first case, each HTML case holds an img tag, since HTML without one is passed
    // over for the text. The tag is enough: in the last case every picture is refused and the
    // format is still CF_HTML. References are replaced in one pass, so "&amp;lt;" ends as "&lt;"
    // and not as "<". A run of blanks becomes one, and the blank before a tag opens the next text,
    // as in " now".
    std::vector<Case> cases = {
        {"HTML without a picture is taken as text", html(u"<b>x</b>", "x<y"), CF_UNICODETEXT,
         u"<RichEditContent><text>x&lt;y</text></RichEditContent>"},
        {"two divs make one break", html(u"<div>a</div><div>b</div><img src=\"file://" + pic + u"\">"), CF_HTML,
         u"<RichEditContent>" + T(u"a") + br + T(u"b") + img(pic) + u"</RichEditContent>"},
        {"br without a slash breaks", html(u"a<br>b<img src='" + pic + u"'>"), CF_HTML,
         u"<RichEditContent>" + T(u"a") + br + T(u"b") + img(pic) + u"</RichEditContent>"},
        {"br with a slash does not", html(u"a<br/>b<img src='" + pic + u"'>"), CF_HTML,
         u"<RichEditContent>" + T(u"a") + T(u"b") + img(pic) + u"</RichEditContent>"},
        {"entities are replaced once", html(u"&amp;lt;&quot;&#8217;<img src=\"https://h/p.png\" image_id=\"i&amp;\">"), CF_HTML,
         u"<RichEditContent>" + T(u"&lt;\"'") + u"<img id=\"i&amp;\" path=\"https://h/p.png\"/></RichEditContent>"},
        {"line breaks of the source are blanks, as the page showed them",
         html(u"<div>\r\n  Please\r\n  review\nthe \t draft <b>now</b>\n</div>\n<div>ok</div><img src='" + pic + u"'>"), CF_HTML,
         u"<RichEditContent>" + T(u"Please review the draft") + T(u" now") + br + T(u"ok") + img(pic) + u"</RichEditContent>"},
        {"preformatted text keeps its blanks and lines", html(u"<pre>a  b\r\n  c</pre><img src='" + pic + u"'>"), CF_HTML,
         u"<RichEditContent>" + T(u"a  b") + br + T(u"  c") + img(pic) + u"</RichEditContent>"},
        {"named and numbered references", html(u"&copy; 2024 &#x4F60;&#22909;&hellip;&bogus; &#0;&#x1F600;<img src='" + pic + u"'>"),
         CF_HTML, u"<RichEditContent>" + T(u"\u00A9 2024 \u4F60\u597D\u2026&bogus; \uFFFD\U0001F600") + img(pic) + u"</RichEditContent>"},
        {"the fragment between the markers", html(u"<html>out<!--StartFragment-->in<img src=\"http://h/x\"><!--EndFragment-->out</html>"),
         CF_HTML, u"<RichEditContent>" + T(u"in") + u"<img id=\"\" path=\"http://h/x\"/></RichEditContent>"},
        {"a page names no local file of its choosing",
         html(u"<img src=\"file://" + StringHelper::Utf8ToCString(files.notPicture.c_str()) +
              u"\"><img src=\"file:///etc/passwd\"><img src=\"data:image/png;base64,AAAA\"><img src=\"pic.png\">x"),
         CF_HTML, u"<RichEditContent>" + T(u"x") + u"</RichEditContent>"},
    };
    // Files win over the text offered with them. They are reported through GetFiles and the
    // format, while the content stays empty.
    ClipboardData files2;
    files2.files = {u"/tmp/a.txt", u"/tmp/b.txt"};
    files2.text = u"ignored";
    cases.push_back({"files are not content", files2, CF_HDROP, u""});
    // The HTML here has a picture and would be accepted alone, so the result proves that the
    // program's own format is read before it.
    ClipboardData own;
    // The root element is renamed to RichEditContent on the way in, and the pictures are checked
    // as those of a web page are: the real one stays, the path that is no picture goes.
    own.richContent = u"<SoRichEditFormat><text>o</text><img path=\"" + pic + u"\"/><img path=\"/etc/passwd\"/></SoRichEditFormat>";
    own.html = "<img src=\"http://h/x\">";
    cases.push_back({"the program's own format first, pictures checked", own, CF_RICHEDIT_PRIVATE,
                     u"<RichEditContent><text>o</text><img path=\"" + pic + u"\"/></RichEditContent>"});

    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        UINT format = 0;
        EXPECT_EQ(Plain(ToContent(c.data, &format)), Plain(c.content));
        EXPECT_EQ(format, c.format);
    }
    RichFormatConv conv;
    ASSERT_TRUE(conv.ReadFromDataObject(files2));
    EXPECT_EQ(conv.GetFiles().size(), 2u);
    // The same converter reads a second time. An empty offer fails and sets the format back to 0,
    // so the CF_HDROP of the read before does not linger.
    EXPECT_FALSE(conv.ReadFromDataObject(ClipboardData()));
    EXPECT_EQ(conv.GetFormatRead(), 0u);
}

TEST(RichFormatConvTest, ACopiedLonePictureGoesOutAsAPicture) {
    auto app = viewtest::MakeApp();  // pictures load through the application
    PictureFile files;
    const SStringW pic = StringHelper::Utf8ToCString(files.picture.c_str());
    // A picture is offered only if the content is a single img of type "Image" whose file loads.
    // The other three cases each break one of these conditions: a text beside it, another type, a
    // missing file.
    struct Case {
        SStringW xml;
        bool picture;
    } cases[] = {
        {u"<RichEditContent><img type=\"Image\" path=\"" + pic + u"\"/></RichEditContent>", true},
        {u"<RichEditContent><text>x</text><img type=\"Image\" path=\"" + pic + u"\"/></RichEditContent>", false},
        {u"<RichEditContent><img type=\"Emoticon\" path=\"" + pic + u"\"/></RichEditContent>", false},
        {u"<RichEditContent><img type=\"Image\" path=\"/no/such.png\"/></RichEditContent>", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(Plain(c.xml));
        RichFormatConv conv;
        conv.InitFromRichEditContent(c.xml);
        ClipboardData data;
        conv.ToDataObject(data, c.xml);
        EXPECT_EQ(static_cast<bool>(data.image), c.picture);
        if (c.picture) EXPECT_EQ(data.image->Width(), 2);
        // The HTML names the picture by a file URL in all four cases, even where no bitmap could
        // be loaded.
        EXPECT_NE(data.html.find("src=\"file://"), std::string::npos);
    }
}

TEST(RichFormatConvTest, AnOfferedPictureIsSavedAsPngUnderANewName) {
    ClipboardData data;
    // A single pixel, so a row is 4 bytes long.
    const std::uint32_t pixels[1] = {0xFF102030};
    data.image.Attach(BitmapFromArgb(pixels, 1, 1, 4, true));
    // The text is offered as well, to show that the picture is taken before it.
    data.text = u"also text";
    UINT format = 0;
    std::string content = Plain(ToContent(data, &format));
    EXPECT_EQ(format, CF_DIB);
    const std::string folder = StringHelper::CStringToUtf8(FileHelper::GetTempDir());
    // Searching backwards from position 0 can match only at the very start, so this is a test for
    // the prefix. It has to hold before the path is cut out below.
    ASSERT_EQ(content.rfind("<RichEditContent><img path=\"" + folder, 0), 0u) << content;
    // The path starts at 28, the length of the root tag (17) plus that of the img tag up to its
    // opening quote (11), and runs to the closing quote.
    const std::string path = content.substr(28, content.find("\" />") - 28);
    const std::string name = std::filesystem::path(path).filename().string();
    // 32 characters of the name and 4 of ".png". The next check finds the first character that is
    // no lower-case hex digit at 32, which is the dot.
    ASSERT_EQ(name.size(), 32u + 4u) << name;
    EXPECT_EQ(name.find_first_not_of("0123456789abcdef"), 32u);
    EXPECT_EQ(name.substr(32), ".png");
    SAutoRefPtr<IBitmap> back;
    back.Attach(LoadBitmapPng(path));
    ASSERT_TRUE(back);
    EXPECT_EQ(back->Width(), 1);
    // The conversion leaves the file behind for the content that names it, so the test removes it
    // itself.
    std::filesystem::remove(path);
}

TEST(RichFormatConvTest, TheTokenizerSplitsTextsAndTagsAndReadsQuotedAttributes) {
    // Four tokens come out: the text "a<", the img tag, the text "b" and the rest "p". Blanks
    // around the equals sign and both kinds of quotes are accepted.
    std::vector<HtmlToken> t = HtmlFragmentParser(u"a&lt;<img  src = 'x y' image_id=\"7\" data-src=\"no\">b<p");
    ASSERT_EQ(t.size(), 4u);
    EXPECT_FALSE(t[0].isTag);
    EXPECT_EQ(Plain(t[0].text), "a<");
    EXPECT_EQ(Plain(t[1].Name()), "img");
    EXPECT_EQ(Plain(t[1].Attribute(u"src")), "x y");
    EXPECT_EQ(Plain(t[1].Attribute(u"id")), "");  // not a part of "image_id"
    EXPECT_EQ(Plain(t[1].Attribute(u"image_id")), "7");
    EXPECT_EQ(Plain(t[2].text), "b");
    EXPECT_EQ(Plain(t[3].text), "p");  // an unclosed tag ends the scan as text
    // Token 0 is the closing div. The slash stays part of the name "br/", which fits the case
    // above where the slashed form makes no break.
    EXPECT_EQ(Plain(HtmlFragmentParser(u"</div><br/>")[1].Name()), "br/");
    // A value without quotes reads as an empty one, the same answer as for an attribute that is
    // not there.
    EXPECT_EQ(Plain(HtmlToken{true, u"img src=unquoted"}.Attribute(u"src")), "");

    // The text is changed in place and in one pass, so "&amp;amp;" becomes "&amp;". Both spellings
    // of the no-break space become blanks, the curly closing quote becomes a straight one, and an
    // unknown name is left as it stands.
    SStringW text = u"&amp;amp; &#60;&#62; &nbsp;&#160;&apos;&#39;&#34;&#8221; &bogus;";
    XmlUnescape(text);
    EXPECT_EQ(Plain(text), "&amp; <>   ''\"\" &bogus;");
}

TEST(HttpFileDownloadTest, OnlyWebAddressesAreFetchedAndTheAnswerIsSavedWhole) {
    ScriptedHttp http;
    http.Script("https://img.kx.test/empty", {200, ""});
    std::string big(20000, '\0');
    // Since 7 is odd, the first 256 bytes take on every byte value, zero included. Saving that
    // stopped at a zero byte or converted characters would show in the comparison at the end.
    for (std::size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>(i * 7);
    http.Script("http://img.kx.test/big.png", {200, big});
    http.ScriptUnreachable("https://img.kx.test/gone");
    const auto dir = std::filesystem::temp_directory_path() / ("kx-download-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);

    HttpFileDownload d;
    // Other schemes are refused with -1 before a request is made, as the empty request list shows.
    // An address that cannot be reached gives -2 instead.
    EXPECT_EQ(d.Open(u"file:///etc/passwd"), -1);
    EXPECT_EQ(d.Open(u"ftp://img.kx.test/x"), -1);
    EXPECT_TRUE(http.Requests().empty());
    int status = 0;
    // With no answer held there is no status to read, and saving reports -2. The -1 of SaveToFile
    // further down stands for a target that cannot be written.
    EXPECT_FALSE(d.GetStatusCode(status));
    EXPECT_EQ(d.SaveToFile(W((dir / "none").string())), -2);

    EXPECT_EQ(d.Open(u"https://img.kx.test/gone"), -2);
    ASSERT_EQ(d.Open(u"https://img.kx.test/empty"), 0);
    ASSERT_TRUE(d.GetStatusCode(status));
    EXPECT_EQ(status, 200);
    EXPECT_EQ(d.SaveToFile(W((dir / "empty").string())), 0);
    // An empty answer is still a success and leaves a file of zero bytes.
    EXPECT_EQ(std::filesystem::file_size(dir / "empty"), 0u);
    d.Close();

    ASSERT_EQ(d.Open(u"http://img.kx.test/big.png"), 0);
    EXPECT_EQ(d.SaveToFile(W((dir / "big.png").string())), 0);
    // The second save works on the same open answer, so this -1 comes from the folder, which
    // SaveToFile does not create.
    EXPECT_EQ(d.SaveToFile(W((dir / "no-such-folder" / "x").string())), -1);
    d.Close();
    std::FILE* f = std::fopen((dir / "big.png").c_str(), "rb");
    // The buffer is larger than the 20000 bytes expected, so a file that came out too long would
    // be noticed as well. The resize cuts it to what was read.
    std::string back(30000, 'x');
    back.resize(std::fread(back.data(), 1, back.size(), f));
    std::fclose(f);
    EXPECT_EQ(back, big);
    std::filesystem::remove_all(dir);
}

// --- through the control

class RichClipboardTest : public viewtest::HeadlessUi {
protected:
    // The history covers y 0 to 200 and the input y 210 to 290, so a point tells which control it
    // belongs to. The base class has to be set up before Host can build the window.
    void SetUp() override {
        HeadlessUi::SetUp();
        host = Host(R"(<imrichedit name="history" pos="0,0,@300,@200" readOnly="1" enableDragdrop="1"/>
                       <imrichedit name="input" pos="0,210,@300,@80" multiLines="1" enableDragdrop="1"/>)",
                    400, 400);
        history = host->FindChildByName2<SImRichEdit>(u"history");
        input = host->FindChildByName2<SImRichEdit>(u"input");
        for (SImRichEdit* re : {history, input}) {
            // Fixed character metrics keep the layout independent of the fonts installed on the
            // machine.
            re->SetLayoutEngine(CreateFixedMetricLayout());
            re->SubscribeEvent(EVT_RE_QUERY_ACCEPT, [this, re](EventArgs* e) {
                auto* q = static_cast<EventQueryAccept*>(e);
                // The format and the file list are stored as values, because the tests look at
                // them after the event has ended.
                accepted.push_back({re, q->conv->GetFormatRead(), q->conv->GetFiles()});
                return false;  // the control goes on as if nobody took it
            });
        }
    }
    // One query event: which control raised it and what the converter had read by then. Tests
    // clear the list between steps, so its size counts the events of a single step.
    struct Accept {
        SImRichEdit* edit;
        UINT format;
        std::vector<SStringW> files;
    };
    // The window holds both controls. The plain pointers below are found in it by name and are
    // valid only as long as it lives.
    std::unique_ptr<SHostWnd> host;
    SImRichEdit* history = nullptr;
    SImRichEdit* input = nullptr;
    std::vector<Accept> accepted;
};

TEST_F(RichClipboardTest, CopyFromTheHistoryPastesOneBlockIntoTheInput) {
    history->InsertContent(u"<RichEditContent><para><text>hi &lt;you&gt;</text></para></RichEditContent>", 0);
    history->SelectAll();
    history->SendMessage(WM_COPY);
    ClipboardData clip = WindowSystem().GetClipboard();
    // The end of the paragraph is copied too: as a line feed in the text and as a br element in
    // the HTML. The escaped brackets are plain again in the text.
    EXPECT_EQ(Plain(clip.text), "hi <you>\n");
    EXPECT_FALSE(clip.richContent.IsEmpty());
    EXPECT_NE(clip.html.find("hi &lt;you&gt;<br/>"), std::string::npos);

    // The clipboard now holds the program's format, HTML and text together. One block and one
    // event show that only the first of them was used.
    input->SendMessage(WM_PASTE);
    EXPECT_EQ(input->GetContentCount(), 1u);
    EXPECT_EQ(Plain(input->GetTextServices()->GetTextRange(0, -1)), "hi <you>\r");  // once: no second copy
    ASSERT_EQ(accepted.size(), 1u);
    EXPECT_EQ(accepted[0].format, CF_RICHEDIT_PRIVATE);

    // into the read-only history: only the event
    accepted.clear();
    history->SendMessage(WM_PASTE);
    // The count is still the 1 of the block inserted at the start.
    EXPECT_EQ(history->GetContentCount(), 1u);
    ASSERT_EQ(accepted.size(), 1u);
    EXPECT_EQ(accepted[0].edit, history);

    // HTML without a picture: text
    ClipboardData offer;
    offer.html = "<b>bold</b>";
    offer.text = u"plain";
    WindowSystem().SetClipboard(offer);
    // Emptied first, so that the text read below is that of this paste alone. It has no closing
    // CR, since the plain text brought no paragraph end.
    input->Clear();
    input->SendMessage(WM_PASTE);
    EXPECT_EQ(Plain(input->GetTextServices()->GetTextRange(0, -1)), "plain");
}

TEST_F(RichClipboardTest, FilesDroppedOnTheHistoryAreReportedAndNothingIsInserted) {
    ClipboardData drop;
    drop.files = {u"/tmp/one.txt"};
    EventDropData e(history);
    // The event holds a pointer, so the dropped data must live until FireEvent returns.
    e.data = &drop;
    e.pt = POINT{10, 10};
    history->FireEvent(e);
    EXPECT_EQ(history->GetTextLength(), 0);
    EXPECT_EQ(history->GetContentCount(), 0u);
    // The read-only control inserts nothing but still asks once, and the handler finds the file
    // names in the converter.
    ASSERT_EQ(accepted.size(), 1u);
    EXPECT_EQ(accepted[0].format, CF_HDROP);
    EXPECT_EQ(Plain(accepted[0].files.at(0)), "/tmp/one.txt");

    // dropped text goes into the input as a block at the drop point
    accepted.clear();
    ClipboardData text;
    text.text = u"dropped";
    EventDropData d(input);
    d.data = &text;
    // This point is inside the input, whose top edge is at y 210.
    d.pt = POINT{5, 215};
    input->FireEvent(d);
    EXPECT_EQ(input->GetContentCount(), 1u);
    EXPECT_EQ(Plain(input->GetTextServices()->GetTextRange(0, -1)), "dropped");
}

}  // namespace
}  // namespace SOUI
