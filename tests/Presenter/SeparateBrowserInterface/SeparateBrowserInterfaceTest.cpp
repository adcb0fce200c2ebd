// The browser-host link over the client's real pipes, with this test process as the host: what each
// operation writes (names and keys as the host reads them, "_lang", escaped page scripts, the result tips
// by kind), the maps of links and window handles, and the dispatch table of what the host sends; the
// frames of the pipes in every cut.
#include "Presenter/SeparateBrowserInterface/SeparateBrowserInterface.h"

#include "base/PipeFrames.h"
#include "tests/Presenter/Base/CommonCallFixture.h"
#include "tests/Presenter/SeparateBrowserInterface/InProcessHost.h"

namespace {

// Records the link's events with copies of their arguments.
struct EventLog {
    // One signal as a test compares it. `pair` says which kind of argument came, so `second` being
    // empty can be told apart from a pair whose second text is empty.
    struct Event {
        int code;
        CString first, second;
        bool pair;
    };
    // The log keeps a reference to the link and a connection on its signal, so it has to go first:
    // the tests declare the link before the log, and reverse destruction disconnects while the
    // link still lives.
    explicit EventLog(ISeparateBrowserInterface& link) : m_link(link) {
        link.EventSignal.Connect(this, &EventLog::OnEvent);
    }
    ~EventLog() { m_link.EventSignal.Disconnect(this, &EventLog::OnEvent); }
    // `argument` carries no type; the code alone tells what it points to. Codes 1, 6, 7, 12 and 13
    // bring a BrowserHostPair, the others a CString, so a new code that brings a pair must join
    // this list or the cast reads the wrong type. The texts are copied because the tests look at
    // them after the signal has returned.
    void OnEvent(int code, void* argument) {
        if (code == 1 || code == 6 || code == 7 || code == 12 || code == 13) {
            auto* pair = static_cast<BrowserHostPair*>(argument);
            events.push_back({code, pair->first, pair->second, true});
        } else {
            events.push_back({code, *static_cast<CString*>(argument), CString(), false});
        }
    }
    std::vector<Event> events;

private:
    ISeparateBrowserInterface& m_link;
};

// Hands the text over as if a host had sent it, bypassing the pipe, so the link's event has
// already fired when this returns. The result is 1 for a message with a usable type and serviceId,
// even one that is then dropped, and 0 for the rest.
int Dispatch(const std::string& text) { return DispatchBrowserHostMessage(text.data(), text.size()); }

class SeparateBrowserInterfaceTest : public CommonCallFixture {
protected:
    // The maps are shared by the whole process, and a window handle reported for a key without a
    // link stays there, so they are emptied before the host connects. Without both pipes each
    // Expect would run into its timeout; the assertion ends the test here instead.
    void SetUp() override {
        CommonCallFixture::SetUp();
        ClearBrowserHostMaps();
        host = std::make_unique<InProcessHost>();
        ASSERT_TRUE(host->Connected());
    }
    // The host goes first: its destructor reads what the client still has to write and stops the
    // pipe server, so messages a test left unread don't reach the next test.
    void TearDown() override {
        host.reset();
        ClearBrowserHostMaps();
        CommonCallFixture::TearDown();
    }
    // The next message, which must be of `type` for the link's serviceId.
    Json::Value Expect(const char* type, const std::string& serviceId = "app-1") {
        // Takes exactly one message, so the calls must follow the order in which the link wrote.
        // If nothing comes within the 5 s of Next, the null value reads as an empty type and the
        // comparison fails.
        Json::Value m = host->Next();
        EXPECT_EQ(m["type"].asString(), type);
        EXPECT_EQ(m["serviceId"].asString(), serviceId);
        return m;
    }
    // The members beyond "type" and "serviceId".
    static std::vector<std::string> Extra(const Json::Value& m) {
        // An empty result shows that an operation writes nothing but its type and serviceId.
        std::vector<std::string> names;
        for (const std::string& name : m.getMemberNames())
            if (name != "type" && name != "serviceId") names.push_back(name);
        return names;
    }

    std::unique_ptr<InProcessHost> host;
};

TEST_F(SeparateBrowserInterfaceTest, EachOperationWritesItsMessage) {
    CSeparateBrowserInterface link;
    link.CreateView(2, u"app-1");
    Json::Value m = Expect("CreateView");
    EXPECT_EQ(m["language"], 2);
    EXPECT_EQ(BrowserViewMap().at("app-1"), &link);

    link.InitBrowserInfo(u"审批 😀 \"O'Neil\"", u"https://oa.test/a?_lang=fr&b=1", 1, 0);
    m = Expect("InitBrowserInfo");
    EXPECT_EQ(m["title"].asString(), U(u"审批 😀 \"O'Neil\""));  // beyond GBK, unchanged
    // Index 2 is en-US: the "fr" already in the address is replaced where it stands, and "b=1"
    // after it is kept.
    EXPECT_EQ(m["defaultUrl"], "https://oa.test/a?_lang=en-US&b=1");
    EXPECT_EQ(m["bIsMax"], 1);
    EXPECT_EQ(m["bIsTopMost"], 0);

    link.ActiveWindow();
    EXPECT_TRUE(Extra(Expect("ActiveWindow")).empty());
    link.UpdateToUrl(u"https://oa.test/p");
    EXPECT_EQ(Expect("UpdateToUrl")["url"], "https://oa.test/p?_lang=en-US");
    link.SetLoginState(1);
    EXPECT_EQ(Expect("SetLoginState")["state"], 1);
    link.SetWatermarkText(u"alice 爱丽丝 2024/03/05");
    EXPECT_EQ(Expect("SetWatermarkText")["text"].asString(), U(u"alice 爱丽丝 2024/03/05"));
    link.ShowTotastTips(3);
    EXPECT_EQ(Expect("ShowTotastTips")["code"], 3);
    link.SetWatermarkVisible(0);
    EXPECT_EQ(Expect("SetWatermarkVisible")["visible"], 0);
    link.CloseView();
    EXPECT_TRUE(Extra(Expect("CloseView")).empty());
    // Closing from this side removes the map entry at once, without an answer from the host. The
    // link itself can still write, as the watermark below shows.
    EXPECT_EQ(BrowserViewMap().count("app-1"), 0u);

    // one message per frame: a JSON object, a member a line, UTF-8 as it stands, a final line break
    link.SetWatermarkText(u"😀");
    std::string raw;
    host->Next(&raw);
    EXPECT_NE(raw.find("\n   \"text\" : \"\xF0\x9F\x98\x80\""), std::string::npos) << raw;
    EXPECT_EQ(raw.back(), '\n');
}

TEST_F(SeparateBrowserInterfaceTest, TheLanguageOfTheViewGoesIntoEveryUrl) {
    // Covers the places a language can go: after a new "?", appended with "&" to a query, or in
    // place of an existing "_lang". Index 7 has no language of its own and falls back to zh-CN.
    struct Case {
        int index;
        const char* url;
        const char* expected;
    } cases[] = {
        {0, "https://a.test/", "https://a.test/?_lang=zh-CN"},
        {1, "https://a.test/?x=1", "https://a.test/?x=1&_lang=zh-TW"},
        {2, "https://a.test/?_lang=zh-CN", "https://a.test/?_lang=en-US"},
        {7, "https://a.test/?a=1&_lang=x&b=2", "https://a.test/?a=1&_lang=zh-CN&b=2"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.url);
        // A new link for each case under the same key. The one before must have left the map
        // without writing anything, since the next message expected is this link's CreateView.
        CSeparateBrowserInterface link;
        link.CreateView(c.index, u"app-1");
        EXPECT_EQ(Expect("CreateView")["language"], c.index);  // the index as given
        link.InitBrowserInfo(u"", W(c.url), 0, 1);
        EXPECT_EQ(Expect("InitBrowserInfo")["defaultUrl"], c.expected);
        link.UpdateToUrl(W(c.url));
        EXPECT_EQ(Expect("UpdateToUrl")["url"], c.expected);
    }
}

TEST_F(SeparateBrowserInterfaceTest, PageScriptsCarryOutsideTextsAsEscapedStrings) {
    CSeparateBrowserInterface link;
    link.CreateView(0, u"app-1");
    Expect("CreateView");
    // a reply of the server's names and a callback id of the page, both trying to end their strings
    link.ExeCallbackList(u"{\"name\":\"O'Brien\\\\\"}", u"cb'); alert(1); ('");
    // Quotes of both kinds get a backslash and each backslash is doubled, so the two after O'Brien
    // become four. Both arguments thus stay single string literals, and the callback id's "');
    // alert(1); ('" remains text instead of ending the call.
    EXPECT_EQ(Expect("ExeCallbackList")["json"],
              "exeCallback('{\\\"name\\\":\\\"O\\'Brien\\\\\\\\\\\"}', 'cb\\'); alert(1); (\\'')");
    // A raw line break may not stand in a quoted script string, U+2028 counted as one in older
    // JavaScript, and "</script>" would end a script element in HTML; each must arrive in escaped
    // form.
    link.ExeCallbackList(u"{\"t\":\"a\nb\u2028</script>\"}", u"7");
    EXPECT_EQ(Expect("ExeCallbackList")["json"], "exeCallback('{\\\"t\\\":\\\"a\\nb\\u2028<\\/script>\\\"}', '7')");
}

TEST_F(SeparateBrowserInterfaceTest, ResultTipsAreTranslatedByKindAndUnknownKindsWriteNothing) {
    CSeparateBrowserInterface link;
    link.CreateView(0, u"app-1");
    Expect("CreateView");
    // `ui` is the interface language set before the tip. The apostrophe in "can't" shows that
    // translated texts are escaped just like outside ones.
    struct Case {
        const char* ui;
        int kind;
        const char16_t* script;  // null: nothing written
    } cases[] = {
        {"CN", 0, u"ShowResultTips('呼叫的号码不能为空')"},
        {"EN", 0, u"ShowResultTips('Call number can\\'t be null.')"},
        {"TW", 6, u"ShowResultTips('正在使用分機通話，請接聽來電')"},
        {"EN", 6, u"ShowResultTips('The extension call is in use. Please answer')"},
        {"EN", 1, u"ShowResultTips('networkError')"},  // no text in that context: the key
        {"CN", 5, u"ShowResultTips('callFail')"},
        {"CN", 7, nullptr},
        {"CN", -1, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.ui) + " " + std::to_string(c.kind));
        StartUi(c.ui);
        link.ShowResultTips(c.kind);
        link.ActiveWindow();  // a marker: what the tip wrote comes before it
        // For a null script, ActiveWindow must be the very next message. That proves the silence
        // by order, without waiting for a timeout.
        if (c.script) {
            EXPECT_EQ(Expect("ShowResultTips")["json"].asString(), U(c.script));
        }
        Expect("ActiveWindow");
    }
}

TEST_F(SeparateBrowserInterfaceTest, TheHandleIsZeroUntilReportedAndTheFirstLinkOfAKeyKeepsTheMap) {
    CSeparateBrowserInterface first, second;
    // Both links get a log, to see which of two links with one key is told. Their CreateView
    // messages are left unread here; the host's destructor takes them.
    EventLog firstEvents(first), secondEvents(second);
    first.CreateView(0, u"k");
    second.CreateView(0, u"k");
    EXPECT_EQ(first.GetWindowHandle(), 0);
    EXPECT_EQ(BrowserViewMap().at("k"), &first);

    // Handles are kept by serviceId, not by link: the second report replaces 4101 with 4102, and
    // both links read that value.
    EXPECT_EQ(Dispatch(R"({"type":"WindowHandle","serviceId":"k","value":4101})"), 1);
    EXPECT_EQ(Dispatch(R"({"type":"WindowHandle","serviceId":"k","value":4102})"), 1);
    EXPECT_EQ(first.GetWindowHandle(), 4102);  // the last window reported
    EXPECT_EQ(second.GetWindowHandle(), 4102);
    // Events go only to the link in the map, which is the first one created under the key.
    EXPECT_EQ(Dispatch(R"({"type":"OnRpc","serviceId":"k","json":"{}"})"), 1);
    EXPECT_EQ(firstEvents.events.size(), 1u);
    EXPECT_TRUE(secondEvents.events.empty());

    // a handle for a serviceId without a link is kept for the link that comes
    EXPECT_EQ(Dispatch(R"({"type":"WindowHandle","serviceId":"later","value":77})"), 1);
    CSeparateBrowserInterface later;
    later.CreateView(0, u"later");
    EXPECT_EQ(later.GetWindowHandle(), 77);

    // a link that goes leaves the map where it was the entry
    {
        CSeparateBrowserInterface gone;
        gone.CreateView(0, u"gone");
    }
    EXPECT_EQ(BrowserViewMap().count("gone"), 0u);
    EXPECT_EQ(Dispatch(R"({"type":"exitWebApp","serviceId":"gone"})"), 1);  // no link: dropped
}

TEST_F(SeparateBrowserInterfaceTest, CloseViewFromTheHostIsWrittenBackAndLeavesBothMaps) {
    CSeparateBrowserInterface link;
    EventLog events(link);
    link.CreateView(0, u"app-1");
    Expect("CreateView");
    // Gives the handle map an entry, so that its removal below is a real change.
    Dispatch(R"({"type":"WindowHandle","serviceId":"app-1","value":9})");
    // The host asks for the close, yet the link still writes its own CloseView back before it is
    // forgotten.
    EXPECT_EQ(Dispatch(R"({"type":"CloseView","serviceId":"app-1"})"), 1);
    Expect("CloseView");
    EXPECT_EQ(BrowserViewMap().count("app-1"), 0u);
    EXPECT_EQ(BrowserWindowHandleMap().count("app-1"), 0u);
    EXPECT_EQ(link.GetWindowHandle(), 0);
    EXPECT_TRUE(events.events.empty());  // the presenter is not told
    // once out of the map, the host's messages for it are dropped
    EXPECT_EQ(Dispatch(R"({"type":"OnRpc","serviceId":"app-1","json":"x"})"), 1);
    EXPECT_TRUE(events.events.empty());
}

TEST_F(SeparateBrowserInterfaceTest, EachReceivedTypeGivesItsEventAndArgument) {
    CSeparateBrowserInterface link;
    EventLog events(link);
    link.CreateView(0, u"svc");
    // Which text comes first depends on the code: 1 and 7 put the json before the callback id,
    // while 6, 12 and 13 put the id first. The id's spelling differs too: types 9, 12 and 13 read
    // "callBackId", types 1, 6 and 7 "callbackId". The row for code 9 sends both spellings to pin
    // this down.
    struct Case {
        const char* message;
        int code;
        const char16_t* first;
        const char16_t* second;  // null: a CString argument
    } cases[] = {
        {R"({"type":"exitWebApp","serviceId":"svc"})", 0, u"", nullptr},
        {R"({"type":"OnOpenContact","serviceId":"svc","json":"{\"a\":1}","callbackId":"c1"})", 1, u"{\"a\":1}", u"c1"},
        {R"({"type":"OnMakeCallToNumber","serviceId":"svc","callNumber":"8001"})", 2, u"8001", nullptr},
        {R"({"type":"OnOpenContactItem","serviceId":"svc","userId":"bob@kx"})", 3, u"bob@kx", nullptr},
        {R"({"type":"OnOpenDialog","serviceId":"svc","id":"d1"})", 4, u"d1", nullptr},
        {R"({"type":"OnOpenMail","serviceId":"svc","email":"a@b.c"})", 5, u"a@b.c", nullptr},
        {R"({"type":"OnChooseImg","serviceId":"svc","json":"j","callbackId":"c6"})", 6, u"c6", u"j"},
        {R"({"type":"OnSelectSession","serviceId":"svc","json":"j","callbackId":"c7"})", 7, u"j", u"c7"},
        {R"({"type":"OnOpenUrl","serviceId":"svc","json":"u"})", 8, u"u", nullptr},
        {R"({"type":"OnGetLanguage","serviceId":"svc","callBackId":"c9","callbackId":"wrong"})", 9, u"c9", nullptr},
        {R"({"type":"shareUrl","serviceId":"svc","url":"https://s"})", 11, u"https://s", nullptr},
        {R"({"type":"OnOpenFile","serviceId":"svc","json":"f","callBackId":"c12"})", 12, u"c12", u"f"},
        {R"({"type":"OnPreviewImg","serviceId":"svc","json":"p","callBackId":"c13"})", 13, u"c13", u"p"},
        {R"({"type":"OnOpenVideo","serviceId":"svc","json":"v"})", 14, u"v", nullptr},
        {R"({"type":"OnRpc","serviceId":"svc","json":"标题 😀"})", 15, u"标题 😀", nullptr},
        // absent members, and members that are not strings, read as empty
        {R"({"type":"OnOpenContact","serviceId":"svc"})", 1, u"", u""},
        {R"({"type":"OnOpenMail","serviceId":"svc","email":5})", 5, u"", nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.message);
        // One log serves all rows, so it is emptied for the size check to count this message's
        // events alone.
        events.events.clear();
        EXPECT_EQ(Dispatch(c.message), 1);
        ASSERT_EQ(events.events.size(), 1u);
        EXPECT_EQ(events.events[0].code, c.code);
        EXPECT_EQ(events.events[0].first, CString(c.first));
        EXPECT_EQ(events.events[0].pair, c.second != nullptr);
        if (c.second) {
            EXPECT_EQ(events.events[0].second, CString(c.second));
        }
    }
}

TEST_F(SeparateBrowserInterfaceTest, WhatIsNoMessageOrForNoLinkIsDropped) {
    CSeparateBrowserInterface link;
    EventLog events(link);
    link.CreateView(0, u"svc");
    // Result 1 needs a JSON object whose type and serviceId are both strings, though the type may
    // be unknown or the link absent. Anything else gives 0.
    struct Case {
        std::string text;
        int result;
    } cases[] = {
        {R"({"type":"OnRpc","serviceId":"other","json":"x"})", 1},  // no link for it
        {R"({"type":"NoSuchType","serviceId":"svc"})", 1},
        {R"({"serviceId":"svc","json":"x"})", 0},
        {R"({"type":"OnRpc","json":"x"})", 0},
        {R"({"type":"OnRpc","serviceId":null})", 0},
        {R"({"type":7,"serviceId":"svc"})", 0},
        {R"(["OnRpc","svc"])", 0},
        {"\"text\"", 0},
        {"{\"type\":\"OnRpc\",\"serviceId\":\"svc\"", 0},  // cut short
        {"", 0},
        {std::string(300, '[') + std::string(300, ']'), 0},  // deeper than JSON from outside may be
    };
    for (const Case& c : cases) {
        // The nested case is 600 characters long; its start is enough to recognise it in a
        // failure.
        SCOPED_TRACE(c.text.substr(0, 60));
        EXPECT_EQ(Dispatch(c.text), c.result);
    }
    EXPECT_TRUE(events.events.empty());
}

TEST(PipeFrameReaderTest, MessagesComeWholeWhateverTheCutsAndOversizedOnesAreSkipped) {
    // With the bound of 32 used below, `a` (16 bytes) and `c` (21) pass and `big` (40) does not.
    // `c` follows `big` to show that the reader finds the next frame after skipping one.
    const std::string a = R"({"type":"OnRpc"})", b = "{}", big(40, 'x'), c = R"({"type":"exitWebApp"})";
    const std::string stream = EncodePipeFrame(a) + EncodePipeFrame("") + EncodePipeFrame(b) + EncodePipeFrame(big) +
                               EncodePipeFrame(c);
    // The small steps cut inside the lengths as well as the texts; the last hands over the whole
    // stream at once.
    for (std::size_t step : {std::size_t{1}, std::size_t{2}, std::size_t{3}, std::size_t{5}, stream.size()}) {
        SCOPED_TRACE(step);
        PipeFrameReader reader(32);
        std::vector<std::string> got;
        std::vector<std::uint32_t> oversized;
        for (std::size_t at = 0; at < stream.size(); at += step)
            reader.Feed(stream.data() + at, std::min(step, stream.size() - at),
                        [&](std::string&& text) { got.push_back(text); },
                        [&](std::uint32_t length) { oversized.push_back(length); });
        // The empty frame counts as a message of its own, with an empty text.
        EXPECT_EQ(got, (std::vector<std::string>{a, "", b, c}));
        // Reported once with its full length, even when its bytes arrive one at a time.
        EXPECT_EQ(oversized, std::vector<std::uint32_t>{40});
        EXPECT_EQ(reader.Pending(), 0u);
    }
    // a length beyond the bound is never held, however much follows
    PipeFrameReader reader(16);
    // The four leading bytes are the length, far above the bound of 16, and the 1000 bytes after
    // them are only part of what it announces. Pending must still be 0: the bytes are dropped as
    // they come, not gathered until the frame is complete.
    const std::string huge = "\xff\xff\xff\x7f" + std::string(1000, 'y');
    int messages = 0;
    reader.Feed(huge.data(), huge.size(), [&](std::string&&) { ++messages; }, [](std::uint32_t) {});
    EXPECT_EQ(messages, 0);
    EXPECT_EQ(reader.Pending(), 0u);
}

}  // namespace
