// The conversation view headless in the chat window, its history on the fixed-metric text services (10 px
// a character, 16 px a line): the formatter's blocks as the rich edit reads them back, the history's time
// lines, today line, separators, deletions, recalls, send states, the wheel at the top, the block limit
// and older pages; the input's content, Enter, the font size and the recording tick.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <pugixml.hpp>

#include "Module/Service/Data_UserSession.h"
#include "View/ChatView/ChatFrame.h"
#include "View/ChatView/ChatView.h"
#include "View/ChatView/ChatViewMessageHandler.h"
#include "View/ChatView/ImFormatter.h"
#include "View/ExtendedControls/SAntialiasSkin.h"
#include "View/ExtendedControls/imre/RichEditCardOle.h"
#include "View/ExtendedControls/imre/RichEditElements.h"
#include "View/ExtendedControls/imre/RichEditFileOle.h"
#include "View/ExtendedControls/imre/RichEditImageOle.h"
#include "View/ExtendedControls/imre/SImRichEdit.h"
#include "View/UICommon/ImageCache.h"
#include "base/TimeHelper.h"
#include "platform/soui/richedit/RichLayout.h"
#include "platform/soui/richedit/RichTextServices.h"
#include "platform/win32/Window.h"
#include "platform/win32/testing/ManualTickSource.h"
#include "platform/win32/testing/ManualWallClock.h"
#include "tests/View/Main/MainViewFixture.h"
#include "tests/support/GifBytes.h"

namespace SOUI {
namespace chat_history_test {

constexpr const char16_t* kBob = u"bob@localhost";
// 2026-12-14 12:00:00 UTC, the test's present.
constexpr std::int64_t kNow = 1797249600;

// Builds a message with a single text part; tests replace `items` when they need another kind. It
// counts as received unless told otherwise. Deletions and recalls pass 0 seconds, since the
// message is found by its id.
ChatItem Item(const std::string& id, std::int64_t seconds, int received = 1, const std::string& text = "hi") {
    ChatItem item;
    item.msgId = W(id);
    item.label = u"bob";
    item.isReceived = received;
    // ToTime takes microseconds, hence the factor of a million.
    item.dateTime = TimeHelper::ToTime(seconds * 1000000);
    item.items = {{{u"Type", u"Text"}, {u"Text", W(text)}}};
    return item;
}

// The attribute of the first element of that name in the block's XML.
std::string Attr(const CString& xml, const char* element, const char* attribute) {
    // Parses the whole XML, so a value that broke out of its attribute shows up as a wrong
    // structure and not just as odd text.
    pugi::xml_document doc;
    const std::string utf8 = U(xml);
    if (!doc.load_buffer(utf8.data(), utf8.size())) return "<unparsed>";
    // The name is pasted into an XPath expression, so a caller can add a condition, as in
    // bkele[@name='unread'].
    pugi::xpath_node n = doc.select_node((std::string("//") + element).c_str());
    return n ? n.node().attribute(attribute).value() : "<none>";
}

// Sets up one window with one conversation and keeps pointers to its view and history. Both clocks
// are members, so they stand before SetUp creates the window and stay until after TearDown; time
// moves just when a test moves it.
class ChatHistoryTest : public MainViewFixture {
protected:
    void SetUp() override {
        // Registered ahead of StartUi so that code asking for the server's time finds it from the
        // beginning.
        RegisterModuleOf<IData_UserSession, CData_UserSession>();  // the server's clock
        StartUi(nullptr, "EN");
        frame = new ChatFrame;
        frame->Event.Connect(this, &ChatHistoryTest::OnChatEvent);
        frame->CreateView(2, 100);
        frame->AddSessionView({kBob, 0});
        view = frame->FindSessionView(kBob);
        ASSERT_NE(view, nullptr);
        history = view->RecordEdit();
        ASSERT_NE(history, nullptr);
        // Has to be in place before the first message: sizes, line breaks and scroll positions
        // then no longer depend on the fonts of the machine.
        history->SetLayoutEngine(CreateFixedMetricLayout());
        frame->UpdateWindow();
        // Drops the events of opening the tab, so tests can compare the whole log with what they
        // caused.
        events.clear();
    }
    void TearDown() override {
        frame->CloseView();
        MainViewFixture::TearDown();
    }
    // Logs just the codes listed here and drops the others, so an exact comparison of the log says
    // nothing about an unlisted event. A test for a new event needs a branch that casts the
    // argument to that event's own type.
    void OnChatEvent(int code, void* argument) {
        if (code == ChatViewEvent::kEnterPressed) {
            auto* key = static_cast<ChatKeyEvent*>(argument);
            // Written back through the argument: this is how a listener tells the input whether it
            // took the key.
            key->handled = handleEnter;
            events.push_back({code, std::to_string(key->ctrl)});
        } else if (code == ChatViewEvent::kVoiceRecord || code == ChatViewEvent::kFontSize) {
            events.push_back({code, std::to_string(static_cast<ChatValueEvent*>(argument)->value)});
        } else if (code == ChatViewEvent::kLoadMoreHistory || code == ChatViewEvent::kFetchServer ||
                   code == ChatViewEvent::kShowNewest) {
            events.push_back({code, U(*static_cast<CString*>(argument))});
        } else if (code == ChatViewEvent::kFileAction) {
            const auto* file = static_cast<ChatFileAction*>(argument);
            events.push_back({code, U(file->messageId) + " " + std::to_string(file->action)});
        } else if (code == ChatViewEvent::kMenuCommand) {
            const auto* command = static_cast<ChatMenuCommand*>(argument);
            events.push_back({code, std::to_string(command->command) + " " + U(command->target)});
        } else if (code == ChatViewEvent::kResend || code == ChatViewEvent::kUnreadClicked) {
            events.push_back({code, U(static_cast<ChatMessageEvent*>(argument)->messageId)});
        } else if (code == ChatViewEvent::kImageOpened || code == ChatViewEvent::kArticleClicked ||
                   code == ChatViewEvent::kInputImagePreview || code == ChatViewEvent::kInputPathOpened) {
            const auto* e = static_cast<ChatMessageEvent*>(argument);
            // The three fields are joined by blanks. An empty last field leaves a blank at the
            // end, which the expected texts must contain too.
            events.push_back({code, U(e->id) + " " + U(e->messageId) + " " + U(e->objectId)});
        }
    }
    // For tests in which other logged events may come in between and just the number of one kind
    // matters.
    int Count(int code) const {
        int n = 0;
        for (const Seen& e : events) n += e.code == code ? 1 : 0;
        return n;
    }
    // The blocks: a message by its id, "time" (its timestamp's distance from kNow as "time-600"), "sep",
    // "more".
    std::vector<std::string> Blocks() const {
        // The type is looked at before the id, since lines and separators are told apart by type;
        // whatever is left over is listed by its id. Tests can thus compare the order of the whole
        // pane in one go.
        std::vector<std::string> out;
        for (UINT i = 0; i < history->GetContentCount(); ++i) {
            RichEditContent* b = history->GetContent(i);
            const CString type = b->GetType();
            if (type == u"ContentTimestamp") out.push_back("time" + std::to_string(b->GetTimestamp() - kNow));
            else if (type == u"ContentSeperator") out.push_back("sep");
            else if (type == u"ContentFetchMore") out.push_back("more");
            else out.push_back(U(b->GetId()));
        }
        return out;
    }
    std::string Text() const { return U(history->GetTextServices()->GetTextRange(0, -1)); }
    // `current` are the conversation's present messages, `earlier` the ones placed before them,
    // and `more` tells the view whether older ones can be fetched. The page's other fields keep
    // their defaults.
    ChatMessagePage Page(std::vector<ChatItem> current, std::vector<ChatItem> earlier = {}, int more = 0) {
        ChatMessagePage page;
        page.id = kBob;
        page.current = std::move(current);
        page.history = std::move(earlier);
        page.moreHistory = more;
        return page;
    }
    ChatMessageList List(std::vector<ChatItem> items) { return ChatMessageList{kBob, std::move(items)}; }
    // One wheel step up over the history, beyond its top or not.
    void Wheel(bool top) {
        // The event is fired straight at the history, so a test decides whether the top was
        // reached without having to scroll there.
        EventRichEditScroll e(history);
        e.nWheelNotches = 1;
        e.bReachTop = top;
        history->FireEvent(e);
    }
    RichEditObj* Element(const char* id, const char16_t* name) {
        // Null when the message is not in the pane; a child that the block lacks depends on
        // FindChildByName.
        RichEditContent* b = history->FindContentById(W(id));
        return b ? b->FindChildByName(name) : nullptr;
    }

    win32::ManualTickSource clock;
    // Takes microseconds and stands at the test's present, so "today" does not move with the day
    // on which the tests run.
    win32::ManualWallClock wall{kNow * 1000000};
    ChatFrame* frame = nullptr;
    ChatView* view = nullptr;
    SImRichEdit* history = nullptr;
    // The answer given to Enter: 1 takes the key, 0 leaves it to the input.
    int handleEnter = 0;
};

// ---- the formatter

TEST_F(ChatHistoryTest, TheFormatterWritesTextsThatTheRichEditReadsBackAndValuesThatCannotEscapeTheirAttributes) {
    ImFormatter f(100);
    // "]]>" would end a CDATA section early. The formatter splits it after "]]", so the end mark
    // does not occur inside either run.
    ChatItem item = Item("m1", kNow, 0, "a]]>b");
    f.Format(item);
    f.SetContentType(u"ContentMessage");
    const CString xml = f.GetXml();
    // two text runs, the second opening with ">"
    EXPECT_NE(U(xml).find("<text font-size=\"10\"><![CDATA[a]]]]></text><text font-size=\"10\"><![CDATA[>b]]></text>"),
              std::string::npos)
        << U(xml);
    // -1 as an unsigned position appends at the end; a negative result would mean that the rich
    // edit refused the XML.
    ASSERT_GE(history->InsertContent(xml, static_cast<UINT>(-1)), 0);
    EXPECT_NE(Text().find("a]]>b"), std::string::npos) << Text();

    // an id, a picture path and a package from a peer stay inside their attributes
    ChatItem hostile = Item("x\"><evil/><x a=\"", kNow, 1, "");
    // Quotes and angle brackets in the values that go into attributes: unescaped, they would close
    // the attribute and add elements of their own.
    hostile.items = {{{u"Type", u"Image"}, {u"Id", u"i\"/><evil/>"}, {u"Path", u"/p/a\".png"}, {u"PackageId", u"<p>"}}};
    // Without this the XML would still hold the first message, and Attr reads the first match.
    f.Reset();
    f.Format(hostile);
    const CString hostileXml = f.GetXml();
    EXPECT_EQ(Attr(hostileXml, "RichEditContent", "id"), "x\"><evil/><x a=\"");
    EXPECT_EQ(Attr(hostileXml, "img", "id"), "i\"/><evil/>");
    EXPECT_EQ(Attr(hostileXml, "img", "path"), "/p/a\".png");
    // No such element may exist: the text stays part of the value.
    EXPECT_EQ(Attr(hostileXml, "evil", "x"), "<none>");
}

TEST_F(ChatHistoryTest, FormatterTables) {
    const std::filesystem::path picture = env.dir / "emo.png";
    // The content is no picture; an existing file is enough for the formatter to choose the
    // picture over the text "[ok]".
    std::ofstream(picture) << "x";
    // A row formats its parts at a scale and reads back one attribute of one element, so a layout
    // rule can be checked without comparing the whole XML.
    struct Case {
        const char* name;
        int scale;
        int received;
        std::vector<ImItem> items;
        const char* element;
        const char* attribute;
        std::string expected;
    };
    // Some numbers traced: 10 pixels at 100 % become 15 at 150 %. `links` is a sum of bits, so 132
    // is 128 + 4, the direct transfer having one link more than the one through the server. A rate
    // of 1536 is 1536 / 1024 = 1.50 KB, 1024 itself is still written in bytes, and 1099511627776
    // divided by 1024 four times is 1.00 TB.
    const Case cases[] = {
        {"emoticon with its picture: no bubble", 100, 1,
         {{{u"Type", u"Text"}, {u"Text", u"x"}}, {{u"Type", u"Emoticon"}, {u"Path", W(picture.string())}, {u"Text", u"[ok]"}}}, "bubble",
         "pos-left", "<none>"},
        {"emoticon without its picture: its text in a bubble", 100, 1,
         {{{u"Type", u"Text"}, {u"Text", u"x"}}, {{u"Type", u"Emoticon"}, {u"Path", u"/missing.png"}, {u"Text", u"[ok]"}}}, "bubble",
         "pos-left", "45,{-9,[10,[10"},
        {"voice received at 100 %", 100, 1, {{{u"Type", u"Voice"}, {u"VoiceLength", u"3000"}, {u"IsRead", u"False"}}}, "bubble",
         "pos-left", "45,{-9,[-10,[10"},
        {"voice sent at 150 %: left", 150, 0, {{{u"Type", u"Voice"}, {u"VoiceLength", u"3000"}}}, "bubble", "pos-left",
         "45,{-9,[-15,[15"},
        {"voice sent at 150 %: right", 150, 0, {{{u"Type", u"Voice"}, {u"VoiceLength", u"3000"}}}, "bubble", "pos-right",
         "{15,{-9,-45,[15"},
        {"voice: new while unread", 100, 1, {{{u"Type", u"Voice"}, {u"VoiceLength", u"3000"}, {u"IsRead", u"False"}}}, "voice", "new", "1"},
        {"file received directly", 100, 1,
         {{{u"Type", u"File"}, {u"State", u"Transfer"}, {u"Direct", u"In"}, {u"IsOffline", u"False"}, {u"Rate", u"1536"}}}, "file",
         "links", "132"},
        {"file received directly: lightning", 100, 1,
         {{{u"Type", u"File"}, {u"State", u"Transfer"}, {u"Direct", u"In"}, {u"IsOffline", u"False"}}}, "file", "show-lightning", "1"},
        {"file through the server", 100, 1,
         {{{u"Type", u"File"}, {u"State", u"Transfer"}, {u"Direct", u"In"}, {u"IsOffline", u"True"}}}, "file", "links", "4"},
        {"file through the server: no lightning", 100, 1,
         {{{u"Type", u"File"}, {u"State", u"Transfer"}, {u"Direct", u"In"}, {u"IsOffline", u"True"}}}, "file", "show-lightning", "0"},
        {"file: a file makes the bubble 5 high", 100, 1, {{{u"Type", u"File"}, {u"State", u"Success"}}}, "bubble", "pos-left",
         "45,{-9,[10,[5"},
        {"file rate", 100, 1, {{{u"Type", u"File"}, {u"State", u"Transfer"}, {u"Rate", u"1536"}}}, "file", "description", "1.50 KB/S"},
        {"file rate of 1024", 100, 1, {{{u"Type", u"File"}, {u"State", u"Transfer"}, {u"Rate", u"1024"}}}, "file", "description",
         "1024.00 B/S"},
        {"file rate of 1024 GB", 100, 1, {{{u"Type", u"File"}, {u"State", u"Transfer"}, {u"Rate", u"1099511627776"}}}, "file",
         "description", "1.00 TB/S"},
        {"file kept on the server for a known time", 100, 0,
         {{{u"Type", u"File"}, {u"State", u"Before"}, {u"IsOffline", u"True"}, {u"ExpireTime", u"7"}}}, "file", "description",
         "Kept on the server for 7 days"},
        {"file kept on the server for a time not given: none shown", 100, 0,
         {{{u"Type", u"File"}, {u"State", u"Before"}, {u"IsOffline", u"True"}, {u"ExpireTime", u"0"}}}, "file", "description", ""},
        {"file sent through the server, its keeping time not given: none shown", 100, 0,
         {{{u"Type", u"File"}, {u"State", u"Success"}, {u"Direct", u"Out"}, {u"IsOffline", u"True"}}}, "file", "description", ""},
        {"a news item in an ordinary message", 100, 1, {{{u"Type", u"News"}, {u"Title", u"t"}}}, "text", "font-size", "10"},
        {"a picture still loading", 100, 1, {{{u"Type", u"Image"}, {u"Id", u"p1"}}}, "img", "skin", "image.loading"},
        {"a picture that failed", 100, 1, {{{u"Type", u"Image"}, {u"Id", u"p1"}, {u"State", u"Cancel"}}}, "img", "skin", "image.error"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A formatter of its own for each row, so no text or setting is carried over from the row
        // before.
        ImFormatter f(c.scale);
        ChatItem item = Item("m1", kNow, c.received);
        item.items = c.items;
        f.Format(item);
        EXPECT_EQ(Attr(f.GetXml(), c.element, c.attribute), c.expected) << U(f.GetXml());
    }
    // the unsupported type names itself; the time in whole seconds
    ImFormatter f(100);
    ChatItem news = Item("m1", 0, 1);
    // One microsecond short of the next second: rounding would give kNow + 1, cutting off gives
    // kNow.
    news.dateTime = TimeHelper::ToTime(kNow * 1000000 + 999999);
    // Without a title there is nothing to show but the type, in brackets.
    news.items = {{{u"Type", u"News"}}};
    f.Format(news);
    EXPECT_NE(U(f.GetXml()).find("[News]"), std::string::npos) << U(f.GetXml());
    EXPECT_EQ(Attr(f.GetXml(), "RichEditContent", "timestamp"), std::to_string(kNow));
}

TEST_F(ChatHistoryTest, UnreadMarksOfOneToOneAndGroupMessages) {
    // A group counts who has not read and lets the mark be clicked while that number is above 0. A
    // one-to-one conversation has a plain word, and the mark does not react to clicks. Blue stands
    // for unread and grey for read in both.
    struct Case {
        bool group;
        int unread;
        const char* text;
        const char* color;
        const char* interactive;
    } cases[] = {
        {true, 3, "3 Unread", "#007aff", "1"},
        {true, 0, "All Read", "#7e7e7e", "0"},
        {false, 1, "Unread", "#007aff", "0"},
        {false, 0, "Readed", "#7e7e7e", "0"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        // Held through the base class, so the test also depends on the group's wording being
        // reached by a virtual call.
        std::unique_ptr<ImFormatter> f(c.group ? new GroupImFormatter(100) : new ImFormatter(100));
        ChatItem item = Item("m1", kNow, 0);
        item.unreadCount = c.unread;
        // Without this flag the count alone does not ask for a mark; the message is also an own
        // one (received is 0).
        item.showReadState = 1;
        f->Format(item);
        const CString xml = f->GetXml();
        // A block has several bkele elements, so the condition on the name picks the right one.
        EXPECT_EQ(Attr(xml, "bkele[@name='unread']", "text"), c.text);
        EXPECT_EQ(Attr(xml, "bkele[@name='unread']", "text-color"), c.color);
        EXPECT_EQ(Attr(xml, "bkele[@name='unread']", "interactive"), c.interactive);
    }
}

// ---- the history

TEST_F(ChatHistoryTest, TimeLinesComeMoreThan300SecondsApartAndTheFirstOfAPageAlwaysHasOne) {
    // The distance counts in both directions: m4 is older than m3 before it, yet 400 s away, so it
    // gets a line of its own. m2, exactly 300 s after the first line, does not.
    frame->ShowMessages(Page({Item("m1", kNow - 1200), Item("m2", kNow - 900), Item("m3", kNow - 599), Item("m4", kNow - 999)}, {}, 1));
    // 300 s: shared; 301 s: a line; 400 s back from the last line: a line
    EXPECT_EQ(Blocks(), (std::vector<std::string>{"more", "time-1200", "m1", "m2", "time-599", "m3", "time-999", "m4"}));
    // a new message within 300 s of the last line gets none, a later one gets one
    frame->AddNewMessages(List({Item("m5", kNow - 800), Item("m6", kNow)}));
    // m5 lies 199 s from the line at -999 and shares it; m6 is far more than 300 s later and gets
    // "time0".
    EXPECT_EQ(Blocks(),
              (std::vector<std::string>{"more", "time-1200", "m1", "m2", "time-599", "m3", "time-999", "m4", "m5", "time0", "m6"}));
    // after an empty pane a new message gets one (and, being today's, the today line)
    frame->ShowMessages(Page({}));
    // Showing an empty page also forgets the last time line; otherwise this message would lie 0 s
    // from "time0" and get none.
    frame->AddNewMessages(List({Item("m7", kNow)}));
    EXPECT_EQ(Blocks(), (std::vector<std::string>{"sep", "time0", "m7"}));
}

TEST_F(ChatHistoryTest, TheTodayLineComesOnceAndTheSeparatorOnlyAfterEarlierMessages) {
    // A full day back, so the message belongs to another date than the pinned present and does not
    // count as today's.
    const std::int64_t yesterday = kNow - 86400;
    frame->ShowMessages(Page({Item("c1", kNow - 60)}, {Item("e1", yesterday)}));
    EXPECT_EQ(Blocks(), (std::vector<std::string>{"time-86400", "e1", "sep", "sep", "time-60", "c1"}));
    // one divider where the earlier messages end, then the today line with its own text
    std::vector<std::string> labels;
    // The divider sits two levels down, in the block's first paragraph. For other blocks the cast
    // gives null and they are skipped, which leaves the two labels in their order.
    for (UINT i = 0; i < history->GetContentCount(); ++i)
        if (auto* bar = dynamic_cast<RichEditSeparatorBar*>(history->GetContent(i)->GetFirstChild()->GetFirstChild()))
            labels.push_back(U(bar->GetLabelText()));
    EXPECT_EQ(labels, (std::vector<std::string>{"These are historical messages", "Today's News"}));
    // 60 s after c1, so no time line either; a second today line would show as a third "sep".
    frame->AddNewMessages(List({Item("c2", kNow)}));
    EXPECT_EQ(Blocks(), (std::vector<std::string>{"time-86400", "e1", "sep", "sep", "time-60", "c1", "c2"}));
    // earlier messages only: the separator ends the page; none earlier: no separator
    frame->ShowMessages(Page({}, {Item("e1", yesterday)}, 1));
    // The divider closes the page even though nothing follows it, so a later message will stand
    // below it.
    EXPECT_EQ(Blocks(), (std::vector<std::string>{"more", "time-86400", "e1", "sep"}));
    frame->ShowMessages(Page({Item("c1", kNow)}, {}, 1));
    EXPECT_EQ(Blocks(), (std::vector<std::string>{"more", "time0", "c1"}));
}

TEST_F(ChatHistoryTest, DeletingTakesTheTimeLineAndARecalledMessageKeepsItsPlace) {
    const std::int64_t y = kNow - 86400;  // yesterday's: no today line
    // The gaps are 400 s and 10 s: m2 gets its own time line and m3 shares that one.
    frame->ShowMessages(Page({Item("m1", y - 900), Item("m2", y - 500), Item("m3", y - 490)}));
    ASSERT_EQ(Blocks(), (std::vector<std::string>{"time-87300", "m1", "time-86900", "m2", "m3"}));
    for (bool reedit : {true, false}) {
        SCOPED_TRACE(reedit ? "re-editable" : "not re-editable");
        // The replacement carries the old id and a time of 0. The block must be found by the id
        // and must not be moved or given a new time line because of that time.
        ChatItem recalled = Item(reedit ? "m2" : "m3", 0);
        recalled.kind = ChatItem::kRecalled;
        recalled.items = {{{u"Type", u"Tips"}, {u"Text", u"alice"}, {u"Reedit", reedit ? u"True" : u"False"}}};
        frame->UpdateMessage({kBob, ChatMessageUpdate::kRecalled, {recalled}});
        RichEditContent* block = history->FindContentById(recalled.msgId);
        ASSERT_NE(block, nullptr);
        std::string text;
        // The notice is made of several text runs inside paragraphs, so they are joined before the
        // sentence is looked for.
        for (RichEditObj* p = block->GetFirstChild(); p; p = p->GetNext())
            for (RichEditObj* t = p->GetFirstChild(); t; t = t->GetNext())
                if (auto* run = dynamic_cast<RichEditText*>(t)) text += U(run->GetText());
        EXPECT_NE(text.find("alice has recalled a message"), std::string::npos) << text;
        // The offer to edit again depends on the "Reedit" field alone, checked once with and once
        // without it.
        EXPECT_EQ(text.find("Re-edit") != std::string::npos, reedit) << text;
    }
    EXPECT_EQ(Blocks(), (std::vector<std::string>{"time-87300", "m1", "time-86900", "m2", "m3"}));
    frame->DeleteMessages(List({Item("m2", 0)}));
    // The time line of m2 goes with it although m3 was standing under it too; m3 moves up below
    // the line of m1.
    EXPECT_EQ(Blocks(), (std::vector<std::string>{"time-87300", "m1", "m3"}));
    frame->DeleteMessages(List({Item("m1", 0)}));
    // A message that loses its line gets no new one: m3 is left without a time.
    EXPECT_EQ(Blocks(), (std::vector<std::string>{"m3"}));
}

// A recall line that replaces the last message of a pane at its end stays in sight.
TEST_F(ChatHistoryTest, ARecalledLastMessageLeavesThePaneAtItsEnd) {
    // 40 messages fill more than the pane's height, so being at the end is a real scroll position.
    // They lie 10 s apart, which keeps time lines few.
    std::vector<ChatItem> items;
    for (int i = 0; i < 40; ++i)
        items.push_back(Item("n" + std::to_string(i), kNow - 4000 + i * 10, 0, "line " + std::to_string(i)));
    frame->ShowMessages(Page(items));
    frame->UpdateWindow();
    // A precondition: staying at the end means nothing unless the pane was there before.
    ASSERT_TRUE(history->IsScrollAtBottom());
    ChatItem recalled = Item("n39", 0);
    recalled.kind = ChatItem::kRecalled;
    recalled.items = {{{u"Type", u"Tips"}, {u"Text", u"alice"}, {u"Reedit", u"True"}}};
    frame->UpdateMessage({kBob, ChatMessageUpdate::kRecalled, {recalled}});
    // The new height is known after the layout has run, so the position is read after this.
    frame->UpdateWindow();
    EXPECT_TRUE(history->IsScrollAtBottom());
}

// A last message that grows (its article's picture came) leaves a pane at its end there.
TEST_F(ChatHistoryTest, ALastMessageThatGrowsLeavesThePaneAtItsEnd) {
    const std::filesystem::path picture = env.dir / "cover.gif";
    std::ofstream(picture, std::ios::binary) << kxtest::GifBytes(80, 40, {{"red", 0}});
    std::vector<ChatItem> items;
    for (int i = 0; i < 40; ++i)
        items.push_back(Item("n" + std::to_string(i), kNow - 4000 + i * 10, 0, "line " + std::to_string(i)));
    // Starts without a picture path and in transfer, so the card is at first laid out without its
    // picture.
    ChatItem news = Item("news", kNow - 60);
    news.kind = ChatItem::kNews;
    news.items = {{{u"Type", u"News"}, {u"Id", u"a-1"}, {u"Title", u"Cover"}, {u"State", u"Transfer"}}};
    items.push_back(news);
    frame->ShowMessages(Page(items));
    frame->UpdateWindow();
    ASSERT_TRUE(history->IsScrollAtBottom());
    // The path now names an existing 80 x 40 picture, which makes the card higher below the old
    // scroll position.
    news.items[0][u"Path"] = W(picture.string());
    news.items[0][u"State"] = u"Success";
    frame->UpdateMessage({kBob, ChatMessageUpdate::kContent, {news}});
    frame->UpdateWindow();
    // Without following the growth, the pane would stay at the old offset and the card's lower
    // part would be out of sight.
    EXPECT_TRUE(history->IsScrollAtBottom());
}

// A picture fetched after its message was shown replaces the loading frame in place; a voice message
// played (here or on another device) loses its red point; a change that changes nothing touches nothing.
TEST_F(ChatHistoryTest, APictureThatArrivesAndAVoicePlayedUpdateTheirMessagesInPlace) {
    const std::filesystem::path picture = env.dir / "arrived.gif";
    std::ofstream(picture, std::ios::binary) << kxtest::GifBytes(40, 30, {{"red", 0}});
    ChatItem image = Item("img", kNow - 60);
    // No path yet, so the part is found by its own id "it-1" and shows its loading frame.
    image.items = {{{u"Type", u"Image"}, {u"Id", u"it-1"}}};
    ChatItem voice = Item("voc", kNow - 50);
    voice.items = {{{u"Type", u"Voice"}, {u"Id", u"it-2"}, {u"VoiceLength", u"3"}, {u"IsRead", u"False"}}};
    frame->ShowMessages(Page({image, voice}));
    // The picture is looked up by the id of its part, the voice by the name of its object within
    // the block.
    auto* shown = dynamic_cast<RichEditImageOle*>(history->FindContentById(u"img")->FindChildById(u"it-1"));
    auto* bubble = dynamic_cast<RichEditVoiceOle*>(Element("voc", u"VoiceOle"));
    ASSERT_NE(shown, nullptr);
    ASSERT_NE(bubble, nullptr);
    EXPECT_TRUE(shown->GetImagePath().IsEmpty());
    EXPECT_TRUE(bubble->IsUnplayed());
    // Kept for comparison: an update that removed and appended the messages would change this
    // list.
    const std::vector<std::string> blocks = Blocks();

    image.items[0][u"Path"] = W(picture.string());
    voice.items[0][u"IsRead"] = u"True";
    frame->UpdateMessage({kBob, ChatMessageUpdate::kContent, {image, voice}});
    // Looked up again because the update may put a new object in the old one's place. The voice's
    // pointer is used on, so that object has to survive the update.
    shown = dynamic_cast<RichEditImageOle*>(history->FindContentById(u"img")->FindChildById(u"it-1"));
    ASSERT_NE(shown, nullptr);
    EXPECT_EQ(U(shown->GetImagePath()), picture.string());
    // 40 is the width written into the GIF, so the size comes from the picture that arrived and
    // not from the loading frame.
    EXPECT_EQ(shown->GetSize().cx, 40);
    EXPECT_FALSE(bubble->IsUnplayed());
    EXPECT_EQ(Blocks(), blocks) << "updated where they stand";
    // its waves move while it plays
    for (const char16_t* state : {u"Play", u"Play", u"Normal"}) {
        voice.items[0][u"State"] = state;
        frame->UpdateMessage({kBob, ChatMessageUpdate::kContent, {voice}});
        // Wrapped in a CString so that the texts are compared and not the pointers.
        EXPECT_EQ(bubble->IsPlayAnimating(), CString(state) == u"Play") << U(state);
    }
}

// An emoji in running text is drawn at the text's size on its line, one alone twice as large, whatever
// the size of its picture (once loaded too); one sender's consecutive messages keep their avatars apart.
TEST_F(ChatHistoryTest, AnEmojiTakesTheTextsSizeAndConsecutiveAvatarsDoNotOverlap) {
    const std::filesystem::path picture = env.dir / "U+1F600.gif";
    // 64 pixels is far above the 16 of a text line, so a size taken from the picture could not
    // pass for the right one.
    std::ofstream(picture, std::ios::binary) << kxtest::GifBytes(64, 64, {{"yellow", 0}});
    const ImItem emoji{{u"Type", u"Smiley"}, {u"Id", u"e"}, {u"SmileyType", u"EmojiSmiley"}, {u"Path", W(picture.string())},
                       {u"UserData", u"emoji-1F600"}, {u"Text", u"\U0001F600"}};
    ChatItem inText = Item("e1", kNow - 60);
    // Added behind the text "hi" that Item put in, while the next message has its text replaced
    // and holds the emoji alone.
    inText.items.push_back(emoji);
    ChatItem alone = Item("e2", kNow - 50);
    alone.items = {emoji};
    frame->ShowMessages(Page({inText, alone, Item("t1", kNow - 40), Item("t2", kNow - 30), Item("t3", kNow - 20, 0)}));
    // The same helper that sizes emoji, asked for font size 10 at 100 %; the expected values thus
    // follow the rule and are not fixed numbers.
    const int side = EmojiSide(10, 100);
    ASSERT_GT(side, 0);
    auto ole = [&](const char* id) { return dynamic_cast<RichEditImageOle*>(history->FindContentById(W(id))->FindChildById(u"e")); };
    ASSERT_NE(ole("e1"), nullptr);
    ASSERT_NE(ole("e2"), nullptr);
    EXPECT_EQ(ole("e1")->GetSize().cy, side);
    EXPECT_EQ(ole("e2")->GetSize().cy, 2 * side);
    // the line of "hi" and the emoji stays a line of text (16 px here), not the picture's 64
    const RECT line = history->FindContentById(u"e1")->FindChildById(u"para_e1")->GetRect();
    // 16 * 5 / 4 = 20 pixels: a quarter more than a text line is allowed, a line stretched to the
    // picture is not.
    EXPECT_LE(line.bottom - line.top, 16 * 5 / 4);
    // the loaded picture keeps the emoji's size
    auto* skin = new SAntialiasSkin;
    ASSERT_TRUE(skin->LoadFromFile(W(picture.string())));
    // The skin is put into the cache under an id, then this test's own reference is given back;
    // the object is later told the id alone.
    ASSERT_TRUE(ImageCache::GetInstance()->AddImage(u"emoji-loaded", skin, true));
    skin->Release();
    ASSERT_TRUE(ole("e1")->SetImageSkin(u"emoji-loaded"));
    EXPECT_EQ(ole("e1")->GetSize().cy, side);
    // each avatar ends a gap above the next one, on either side, also once an older page came in front
    for (bool older : {false, true}) {
        SCOPED_TRACE(older ? "after an older page" : "first page");
        // The older page goes in front, which shifts the blocks already there; their avatars must
        // keep the distance afterwards.
        if (older) frame->AddMoreMessages({kBob, {Item("o1", kNow - 100), Item("o2", kNow - 90)}, 1, 0});
        std::vector<RECT> avatars;
        for (const char* id : {"o1", "o2", "e1", "e2", "t1", "t2", "t3"})
            if (RichEditContent* block = history->FindContentById(W(id))) avatars.push_back(block->FindChildByName(u"avatar")->GetRect());
        // Ids not in the pane are skipped while collecting, so the number is checked too: 5 at
        // first, 7 once o1 and o2 are there.
        ASSERT_EQ(avatars.size(), older ? 7u : 5u);
        for (std::size_t i = 1; i < avatars.size(); ++i) {
            SCOPED_TRACE(i);
            EXPECT_EQ(avatars[i].bottom - avatars[i].top, 40);
            // Compares neighbours from the second avatar on. The messages are one line high, less
            // than the 40 pixels of an avatar, so the block itself has to make room.
            EXPECT_GE(avatars[i].top, avatars[i - 1].bottom + RichEditContent::kAvatarGap);
        }
    }
}

// A file card's links ask for their file actions; "save as" goes through the message menu's command,
// which asks for the place first.
TEST_F(ChatHistoryTest, AFileCardsLinksRaiseTheirFileActions) {
    ChatItem file = Item("f1", kNow - 60);
    file.items = {{{u"Type", u"File"}, {u"Id", u"it-f"}, {u"Name", u"report.pdf"}, {u"Size", u"1536"}}};
    frame->ShowMessages(Page({file}));
    RichEditContent* block = history->FindContentById(u"f1");
    ASSERT_NE(block, nullptr);
    RichEditObj* card = nullptr;
    // The card is found by its class among the children of the block's paragraphs; the loops end
    // at the first hit.
    for (RichEditObj* p = block->GetFirstChild(); p && !card; p = p->GetNext())
        for (RichEditObj* o = p->GetFirstChild(); o && !card; o = o->GetNext())
            if (dynamic_cast<RichEditFileOle*>(o)) card = o;
    ASSERT_NE(card, nullptr);
    // The link's bit and the action's number follow different orders: bit 1 asks for action 4, bit
    // 4 for action 0. They are the bits of the formatter's `links` attribute. Bit 2 raises a menu
    // command, whose target is the conversation and the message joined by a colon.
    const std::pair<WPARAM, Seen> cases[] = {
        {1, {ChatViewEvent::kFileAction, "f1 4"}},   {4, {ChatViewEvent::kFileAction, "f1 0"}},
        {8, {ChatViewEvent::kFileAction, "f1 6"}},   {16, {ChatViewEvent::kFileAction, "f1 7"}},
        {32, {ChatViewEvent::kFileAction, "f1 3"}},  {64, {ChatViewEvent::kFileAction, "f1 1"}},
        {128, {ChatViewEvent::kFileAction, "f1 2"}}, {256, {ChatViewEvent::kFileAction, "f1 10"}},
        {2, {ChatViewEvent::kMenuCommand, "105 " + U(kBob) + ":f1"}}};
    for (const auto& [bit, expected] : cases) {
        SCOPED_TRACE(bit);
        events.clear();
        // The click is made up here: object, kind and the link's bit are the fields the handler
        // reads, so no mouse position is needed.
        EventRichEditObj click(history);
        click.pRichObj = card;
        click.subEvent = kReObjFile;
        click.wParam = bit;
        history->FireEvent(click);
        EXPECT_EQ(events, std::vector<Seen>{expected});
    }
}

// The first object of the block of that class (a message's picture, card, video...).
template <class T>
T* FirstOle(RichEditObj* root) {
    // Lets callers pass the result of a block lookup straight in; an unknown id then ends as null
    // here.
    if (!root) return nullptr;
    // Tests the object itself before its children and goes depth first, so the earliest match in
    // the block's order wins.
    if (auto* found = dynamic_cast<T*>(root)) return found;
    for (RichEditObj* child = root->GetFirstChild(); child; child = child->GetNext())
        if (T* found = FirstOle<T>(child)) return found;
    return nullptr;
}

// A double click on a message's picture asks for the viewer with the message and the picture; on an
// emoticon or a smiley it asks for nothing; a click on an article of a card asks for that article.
TEST_F(ChatHistoryTest, APicturesDoubleClickAndAnArticlesClickAskForTheirViews) {
    const std::filesystem::path picture = env.dir / "seen.gif";
    std::ofstream(picture, std::ios::binary) << kxtest::GifBytes(40, 30, {{"red", 0}});
    ChatItem image = Item("img", kNow - 60);
    image.items = {{{u"Type", u"Image"}, {u"Id", u"pic-1"}, {u"Path", W(picture.string())}}};
    ChatItem smiley = Item("smi", kNow - 50);
    smiley.items = {{{u"Type", u"Smiley"}, {u"Id", u"s-1"}, {u"Path", W(picture.string())}, {u"Text", u"[ok]"}}};
    ChatItem sticker = Item("emo", kNow - 45);
    sticker.items = {{{u"Type", u"Emoticon"}, {u"Id", u"e-1"}, {u"Path", W(picture.string())}}};
    ChatItem news = Item("news", kNow - 40);
    news.kind = ChatItem::kNews;
    news.items = {{{u"Type", u"News"}, {u"Id", u"a-1"}, {u"Title", u"First"}},
                  {{u"Type", u"News"}, {u"Id", u"a-2"}, {u"Title", u"Second"}}};
    frame->ShowMessages(Page({image, smiley, sticker, news}));
    // ASSERT_NE returns from this lambda alone, and the test goes on; the comparison of the log at
    // the end then fails as well.
    auto dblclick = [&](const char* message) {
        auto* ole = FirstOle<RichEditImageOle>(history->FindContentById(W(message)));
        ASSERT_NE(ole, nullptr) << message;
        bool handled = false;
        // Handed straight to the object, past the hit test of the rich edit, so the object's own
        // reaction is what gets tested.
        ole->ProcessMessage(WM_LBUTTONDBLCLK, 0, 0, handled);
    };
    // The smiley and the sticker come first: had one of them asked for something, it would stand
    // before the picture in the log.
    for (const char* message : {"smi", "emo", "img"}) dblclick(message);
    auto* card = FirstOle<RichEditArticlesOle>(history->FindContentById(u"news"));
    ASSERT_NE(card, nullptr);
    SWindow* rows = card->GetOleWindow()->FindChildByName(u"WndParent");
    ASSERT_NE(rows, nullptr);
    // the second article's row: the one after the first article's
    SWindow* second = nullptr;
    // A row keeps the article's index as its user data, and 1 is the second one. The first article
    // is not searched here; it has its own window, "WndFirstArticle".
    for (SWindow* w = rows->GetWindow(GSW_FIRSTCHILD); w; w = w->GetWindow(GSW_NEXTSIBLING))
        if (w->GetUserData() == 1) second = w;
    ASSERT_NE(second, nullptr);
    second->FireCommand();
    card->GetOleWindow()->FindChildByName(u"WndFirstArticle")->FireCommand();
    const std::string bob = U(kBob);
    // In the order of the clicks, a-2 before a-1: the event must carry the article that was
    // clicked and not simply the first of the card.
    EXPECT_EQ(events, (std::vector<Seen>{{ChatViewEvent::kImageOpened, bob + " img pic-1"},
                                         {ChatViewEvent::kArticleClicked, bob + " news a-2"},
                                         {ChatViewEvent::kArticleClicked, bob + " news a-1"}}));
}

// A double click on a picture in the input asks for its preview, on a dropped file or folder for it to
// open; an emoticon in the input asks for nothing.
TEST_F(ChatHistoryTest, DoubleClicksInTheInputAskForAPreviewOrToOpenTheFile) {
    const std::filesystem::path picture = env.dir / "draft.gif";
    std::ofstream(picture, std::ios::binary) << kxtest::GifBytes(40, 30, {{"red", 0}});
    const std::filesystem::path document = env.dir / "notes.txt";
    std::ofstream(document) << "notes";
    // Both parts use the same picture file, so what sets them apart at the double click is their
    // type alone.
    view->InsertEdit({{{u"Type", u"Image"}, {u"Id", u"draft-1"}, {u"Path", W(picture.string())}},
                      {{u"Type", u"Emoticon"}, {u"Id", u"e-1"}, {u"Path", W(picture.string())}}});
    view->DragDropFiles({W(document.string())});
    SImRichEdit* input = view->InputEdit();
    std::vector<RichEditObj*> objects;
    // Takes at most one picture and one file from a block. The count of 3 below therefore also
    // needs the picture and the emoticon to stand in blocks of their own.
    for (UINT i = 0; i < input->GetContentCount(); ++i) {
        RichEditContent* block = input->GetContent(i);
        if (auto* image = FirstOle<RichEditImageOle>(block)) objects.push_back(image);
        if (auto* file = FirstOle<RichEditMetaFileOle>(block)) objects.push_back(file);
    }
    ASSERT_EQ(objects.size(), 3u);
    events.clear();
    for (RichEditObj* object : objects) {
        bool handled = false;
        static_cast<RichEditOleBase*>(object)->ProcessMessage(WM_LBUTTONDBLCLK, 0, 0, handled);
    }
    const std::string bob = U(kBob);
    // The preview names the picture's path and its id. The dropped file is named by its path and
    // has no object id, which leaves the blank at the end. The emoticon adds nothing.
    EXPECT_EQ(events, (std::vector<Seen>{{ChatViewEvent::kInputImagePreview, bob + " " + picture.string() + " draft-1"},
                                         {ChatViewEvent::kInputPathOpened, bob + " " + document.string() + " "}}));
}

// A file card follows its transfer in place: the description, the bar, the mark, the lightning of a
// transfer between the peers and the links each state offers, without the chat being opened again.
TEST_F(ChatHistoryTest, AFileCardFollowsItsTransferInPlace) {
    ChatItem file = Item("f1", kNow - 60, 0);
    // Kept through the whole test as the message's running state: a step changes some fields and
    // the others stay. The "7" given here is still needed when the transfer succeeds.
    ImItem fields{{u"Type", u"File"}, {u"Id", u"it-f"},     {u"Name", u"report.pdf"}, {u"Size", u"1536"},
                  {u"Direct", u"Out"}, {u"IsOffline", u"True"}, {u"State", u"Prepare"},   {u"ExpireTime", u"7"}};
    file.items = {fields};
    frame->ShowMessages(Page({file}));
    auto* card = dynamic_cast<RichEditFileOle*>(Element("f1", u"FileOle"));
    ASSERT_NE(card, nullptr);
    SWindow* tree = card->GetOleWindow();
    const std::vector<std::string> blocks = Blocks();
    // What a user sees of the card at one moment. The defaulted comparison covers all the members,
    // so a link left over from an earlier state makes the step fail.
    struct Shown {
        std::string description;
        int bar;
        bool mark, lightning;
        std::vector<std::string> links;
        bool operator==(const Shown&) const = default;
    };
    auto shown = [&] {
        Shown s{U(tree->FindChildByName(u"LblDescription")->GetWindowText()),
                tree->FindChildByName2<SProgress>(u"Progress")->GetValue(), tree->FindChildByName(u"ImgResult")->IsVisible(),
                tree->FindChildByName(u"ImgFastFile")->IsVisible(), {}};
        // The names are gathered in this fixed order, so the expected lists have to keep to it.
        for (const char16_t* link : {u"LnkCancelFile", u"LnkContinueFile", u"LnkOpenFile", u"LnkOpenFileDir", u"LnkToOfflineFile"})
            if (tree->FindChildByName(link)->IsVisible()) s.links.push_back(U(link));
        return s;
    };
    EXPECT_EQ(shown(), (Shown{"Launching upload task", 0, false, false, {"LnkCancelFile"}}));
    // The bar counts in thousandths: 768 of 1536 bytes is 500, the full 1536 is 1000, and it goes
    // back to 0 once the transfer has ended. The last step sets no rate; its "1.50 KB/S" is the
    // 1536 carried over from the first.
    struct Step {
        std::vector<std::pair<const char16_t*, const char16_t*>> change;
        Shown expected;
    } steps[] = {
        {{{u"State", u"Transfer"}, {u"Rate", u"1536"}, {u"Complete", u"768"}}, {"1.50 KB/S", 500, false, false, {"LnkCancelFile"}}},
        {{{u"State", u"Success"}}, {"Kept on the server for 7 days", 0, true, false, {"LnkOpenFile", "LnkOpenFileDir"}}},
        {{{u"State", u"Cancel"}, {u"Continue", u"True"}}, {"Cancled", 0, true, false, {"LnkContinueFile"}}},
        // straight to a peer on line: the lightning, and the offer to go through the server instead
        {{{u"State", u"Transfer"}, {u"Direct", u"In"}, {u"IsOffline", u"False"}, {u"Complete", u"1536"}},
         {"1.50 KB/S", 1000, false, true, {"LnkCancelFile", "LnkToOfflineFile"}}},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.expected.description);
        for (const auto& [name, value] : step.change) fields[name] = value;
        file.items = {fields};
        frame->UpdateMessage({kBob, ChatMessageUpdate::kContent, {file}});
        EXPECT_EQ(shown(), step.expected);
        // Compares the pointers: the card must be changed and not built anew, which also keeps
        // `tree` valid for the next step.
        EXPECT_EQ(dynamic_cast<RichEditFileOle*>(Element("f1", u"FileOle")), card) << "the same card, changed";
    }
    EXPECT_EQ(Blocks(), blocks);

    // drawn again with each change, also after the history drew something else in between (a paint that
    // leaves the card out takes its place from it until it is drawn again)
    ChatItem text = Item("t1", kNow - 30);
    // A second message whose area can be drawn without the card.
    frame->AddNewMessages(List({text}));
    for (const char16_t* complete : {u"100", u"200"}) {
        frame->UpdateWindow();
        // First everything is painted, then the text's rectangle alone: this is the paint that
        // leaves the card out. The card's next change has to bring about its drawing in spite of
        // it.
        history->InvalidateRect(history->FindContentById(u"t1")->GetRect());
        frame->UpdateWindow();
        // Counted after the pending paints are done, so a higher number later comes from the
        // card's update.
        const int painted = frame->GetPaintCount();
        fields[u"Complete"] = complete;
        file.items = {fields};
        frame->UpdateMessage({kBob, ChatMessageUpdate::kContent, {file}});
        frame->UpdateWindow();
        EXPECT_GT(frame->GetPaintCount(), painted) << U(complete);
        // The paint count alone could come from another part of the window; a card that is no
        // longer dirty was drawn itself.
        EXPECT_FALSE(card->IsDirty()) << U(complete);
    }
}

// An article's picture, an application card's icon and texts, a short video's download and a picture
// still without its file change in place.
TEST_F(ChatHistoryTest, CardsVideosAndPicturesWithoutTheirFileChangeInPlace) {
    const std::filesystem::path picture = env.dir / "cover.gif";
    std::ofstream(picture, std::ios::binary) << kxtest::GifBytes(80, 40, {{"red", 0}});
    // Puts a real picture under the ids of both placeholder frames, so that an object switching to
    // one of them finds something to show.
    for (const char16_t* skin : {u"image.loading", u"image.error"}) {
        auto* s = new SAntialiasSkin;
        ASSERT_TRUE(s->LoadFromFile(W(picture.string())));
        ASSERT_TRUE(ImageCache::GetInstance()->AddImage(skin, s, true));
        s->Release();
    }
    ChatItem news = Item("news", kNow - 60);
    news.kind = ChatItem::kNews;
    news.items = {{{u"Type", u"News"}, {u"Id", u"a-1"}, {u"Title", u"Cover"}, {u"State", u"Transfer"}}};
    ChatItem app = Item("app", kNow - 50);
    app.items = {{{u"Type", u"Function"}, {u"Title", u"Leave"}, {u"Desc", u"3 days"}, {u"Name", u"HR"}}};
    ChatItem video = Item("vid", kNow - 40);
    // The keys of a video are written in lower case, unlike those of the other parts, and have to
    // be given exactly so.
    video.items = {{{u"Type", u"shortvideo"}, {u"Id", u"v-1"}, {u"length", u"12"}}};
    ChatItem image = Item("img", kNow - 30);
    image.items = {{{u"Type", u"Image"}, {u"Id", u"p-1"}, {u"State", u"Transfer"}}};
    frame->ShowMessages(Page({news, app, video, image}));
    auto* card = FirstOle<RichEditArticlesOle>(history->FindContentById(u"news"));
    auto* ext = FirstOle<RichEditExtMsgOle>(history->FindContentById(u"app"));
    auto* clip = FirstOle<RichEditVideoOle>(history->FindContentById(u"vid"));
    auto* shot = FirstOle<RichEditImageOle>(history->FindContentById(u"img"));
    ASSERT_TRUE(card && ext && clip && shot);
    // Remembered before the update, because the picture has to make the card higher and not just
    // become visible in it.
    const int cardHeight = card->GetSize().cy;
    EXPECT_FALSE(card->GetOleWindow()->FindChildByName(u"WndImageBk")->IsVisible());
    EXPECT_EQ(U(shot->GetSkinId()), "image.loading");

    news.items[0][u"Path"] = W(picture.string());
    news.items[0][u"State"] = u"Success";
    app.items[0][u"Title"] = u"Leave approved";
    app.items[0][u"Name"] = u"HR desk";
    video.items[0][u"progress"] = u"42";
    image.items[0][u"State"] = u"Cancel";
    // Four messages in one update: each is found by its own id, and they are of different kinds.
    frame->UpdateMessage({kBob, ChatMessageUpdate::kContent, {news, app, video, image}});
    // Looked up again, since the card may have been replaced. The other three are read through
    // their old pointers and so have to be changed in place.
    card = FirstOle<RichEditArticlesOle>(history->FindContentById(u"news"));
    EXPECT_TRUE(card->GetOleWindow()->FindChildByName(u"WndImageBk")->IsVisible(true));
    EXPECT_GT(card->GetSize().cy, cardHeight) << "the card grew around its picture";
    EXPECT_EQ(U(ext->GetOleWindow()->FindChildByName(u"LblTitle")->GetWindowText()), "Leave approved");
    EXPECT_EQ(U(ext->GetOleWindow()->FindChildByName(u"LblFunctionName")->GetWindowText()), "HR desk");
    SWindow* percent = clip->GetOleWindow()->FindChildByName(u"progressText");
    EXPECT_TRUE(percent->IsVisible());
    // The number is the "progress" field with a percent sign; at 100, further down, the text goes
    // away.
    EXPECT_EQ(U(percent->GetWindowText()), "42%");
    EXPECT_EQ(U(shot->GetSkinId()), "image.error");

    // the video downloaded: its preview and the play icon; the picture tried again: loading
    video.items[0][u"progress"] = u"100";
    image.items[0][u"State"] = u"Transfer";
    frame->UpdateMessage({kBob, ChatMessageUpdate::kContent, {video, image}});
    EXPECT_FALSE(percent->IsVisible());
    // A failed picture is not stuck with the error frame: a new transfer brings the loading frame
    // back.
    EXPECT_EQ(U(shot->GetSkinId()), "image.loading");
}

TEST_F(ChatHistoryTest, AFailedOwnMessageShowsResendAndNoSendingMarkAndItsResendRaisesEvent9) {
    ChatItem own = Item("m1", kNow, 0);
    // The state is given with the message itself, so the marks must be right when it is inserted,
    // before a state update comes.
    own.flag = ChatSendState::kFailed;
    frame->AddNewMessages(List({own}));
    ASSERT_NE(Element("m1", u"btnresend"), nullptr);
    EXPECT_TRUE(Element("m1", u"btnresend")->IsVisible());
    EXPECT_FALSE(Element("m1", u"btnsending")->IsVisible());
    // The two buttons exclude each other, and the change back to failed has to bring the first one
    // back for the click.
    frame->UpdateSendState(kBob, u"m1", ChatSendState::kSending);
    EXPECT_FALSE(Element("m1", u"btnresend")->IsVisible());
    EXPECT_TRUE(Element("m1", u"btnsending")->IsVisible());
    frame->UpdateSendState(kBob, u"m1", ChatSendState::kFailed);
    EventRichEditObj click(history);
    // The handler tells by this object which mark was clicked, and to which message it belongs.
    click.pRichObj = Element("m1", u"btnresend");
    click.subEvent = kReObjBkElement;
    history->FireEvent(click);
    EXPECT_EQ(events, (std::vector<Seen>{{ChatViewEvent::kResend, "m1"}}));
    // the unread state afterwards hides the resend button
    own.showReadState = 1;
    own.unreadCount = 1;
    // The message still carries the failed flag. A read state means that it was delivered, so the
    // mark takes the place of the resend button regardless.
    frame->UpdateMessage({kBob, ChatMessageUpdate::kUnreadMark, {own}});
    EXPECT_FALSE(Element("m1", u"btnresend")->IsVisible());
    EXPECT_TRUE(Element("m1", u"unread")->IsVisible());
}

TEST_F(ChatHistoryTest, FiveWheelStepsAtTheTopWithin200MsFetchOnce) {
    frame->ShowMessages(Page({Item("m1", kNow)}, {}, 1));
    // Steps 150 ms apart stay within the 200 ms allowed, so they add up and the fifth asks for
    // older messages.
    for (int i = 0; i < 5; ++i) {
        Wheel(true);
        clock.Advance(150);
    }
    EXPECT_EQ(Count(ChatViewEvent::kLoadMoreHistory), 1);
    EXPECT_EQ(view->MessageHandler()->FetchMoreState(), ChatViewMessageHandler::kLoading);
    // a pause starts counting again; while loading nothing more is asked
    Wheel(true);
    // The count is still 1: while a page is on its way, further steps are not turned into a second
    // request.
    EXPECT_EQ(Count(ChatViewEvent::kLoadMoreHistory), 1);
    events.clear();
    // The page's arrival is what ends the loading state; without it the steps below could not ask
    // again.
    frame->AddMoreMessages({kBob, {Item("o1", kNow - 5000)}, 1, 0});
    EXPECT_EQ(view->MessageHandler()->FetchMoreState(), ChatViewMessageHandler::kFetchMore);
    clock.Advance(1000);
    // Four steps with a pause of 200 ms after the second. The third then starts again at 1 and the
    // fourth makes 2, so exactly 200 ms is already too long.
    for (int i = 0; i < 4; ++i) {
        Wheel(true);
        clock.Advance(i == 1 ? 200 : 10);
    }
    EXPECT_EQ(Count(ChatViewEvent::kLoadMoreHistory), 0);
    // Steps 3, 4 and 5 of the new run. Had the first two still counted, the request would have
    // come after one of these and the others would have fallen into the loading state.
    for (int i = 0; i < 3; ++i) Wheel(true);
    EXPECT_EQ(Count(ChatViewEvent::kLoadMoreHistory), 1);
}

// The fetch-more line shows its state after each page: "more" again while the store has more, the server's
// sync for a room not synced yet, gone at the end; never the spinner of a page that has come.
TEST_F(ChatHistoryTest, TheFetchMoreLineShowsWhatComesNextAfterEachPage) {
    frame->ShowMessages(Page({Item("m1", kNow)}, {}, 1));
    // Names the visible parts of the line: "none" when the line itself is gone, an empty text when
    // it is there with none of its parts visible. Two parts shown at once would appear as two
    // names.
    const auto shown = [&] {
        RichEditFetchMoreOle* ole = view->MessageHandler()->FetchMoreOle();
        if (!ole) return std::string("none");
        std::string out;
        for (const char16_t* name : {u"WndFetchMore", u"WndSyncMore", u"WndOpenHistory", u"ImgLoadingMore"}) {
            SWindow* w = ole->GetOleWindow()->FindChildByName(name);
            if (w && w->IsVisible(false)) out += (out.empty() ? "" : " ") + U(name);
        }
        return out;
    };
    EXPECT_EQ(shown(), "WndFetchMore");
    auto loadMore = [&] {  // five quick wheel steps beyond the top
        for (int i = 0; i < 5; ++i) Wheel(true);
        // A pause well over 200 ms, so the next round starts counting at 1.
        clock.Advance(1000);
    };
    loadMore();
    EXPECT_EQ(view->MessageHandler()->FetchMoreState(), ChatViewMessageHandler::kLoading);
    EXPECT_EQ(shown(), "");  // the spinner, when its picture is there
    frame->AddMoreMessages({kBob, {Item("o1", kNow - 5000)}, 1, 0});
    EXPECT_EQ(shown(), "WndFetchMore");
    loadMore();
    // The last two numbers tell what follows: 0 for no more in the store, 1 for a sync with the
    // server that can still bring some.
    frame->AddMoreMessages({kBob, {Item("o2", kNow - 9000)}, 0, 1});
    EXPECT_EQ(shown(), "WndSyncMore");
    events.clear();
    loadMore();
    // The same gesture now raises another event, since the line's state decides what five steps
    // ask for.
    EXPECT_EQ(Count(ChatViewEvent::kFetchServer), 1);
    frame->AddMoreMessages({kBob, {}, 0, 0});
    // Neither the store nor the server has more, so the line is taken out even though the page
    // itself was empty.
    EXPECT_EQ(shown(), "none");
}

TEST_F(ChatHistoryTest, ThePaneKeepsAHundredBlocksAndAnOlderPageOnAFullPaneShowsThatPage) {
    std::vector<ChatItem> items;
    // 400 s apart, so each message brings its own time line: 60 * 2 blocks and the "more" line
    // make 121, above the limit of 100.
    for (int i = 0; i < 60; ++i) items.push_back(Item("m" + std::to_string(i), kNow - 60000 + i * 400));
    frame->ShowMessages(Page(items, {}, 1));
    EXPECT_EQ(history->GetContentCount(), 100u);
    std::vector<std::string> blocks = Blocks();
    // The blocks dropped are the oldest ones below the line: the line stays in front and the
    // newest message at the end.
    EXPECT_EQ(blocks.front(), "more");
    EXPECT_EQ(blocks.back(), "m59");
    // the pane overflowed: the line offers the history
    EXPECT_EQ(view->MessageHandler()->FetchMoreState(), ChatViewMessageHandler::kOpenHistory);

    std::vector<ChatItem> older;
    // 20 messages within 190 s share one time line, so the page takes 21 blocks behind "more".
    for (int i = 0; i < 20; ++i) older.push_back(Item("o" + std::to_string(i), kNow - 100000 + i * 10));
    frame->AddMoreMessages({kBob, older, 1, 0});
    blocks = Blocks();
    EXPECT_EQ(history->GetContentCount(), 100u);
    // The 22 blocks of line, time and page, and at least one of the messages that were there
    // before; it also guards the indexes used below.
    ASSERT_GE(blocks.size(), 23u);
    EXPECT_EQ(blocks[0], "more");
    EXPECT_EQ(blocks[1], "time-100000");
    // The page just fetched has to be complete and in order, so what gives way on the full pane is
    // at the other end.
    for (int i = 0; i < 20; ++i) EXPECT_EQ(blocks[2 + i], "o" + std::to_string(i));
}

// Older pages on a full pane push its newest blocks out: a new message would follow a gap, so it waits.
// Another's is named in the preview tip and the pane asks for the newest once the user scrolls to its end
// (once, until the next page); the user's own asks at once. A shown page appends again.
TEST_F(ChatHistoryTest, ANewMessageOnAPaneThatLostItsNewestWaitsForThemInPlaceOfFollowingAGap) {
    std::vector<ChatItem> items;
    for (int i = 0; i < 60; ++i) items.push_back(Item("m" + std::to_string(i), kNow - 60000 + i * 400));
    // Brings the pane into the state under test: filled to its limit, scrolled up, and with an
    // older page that pushed the newest messages out. It empties the log at the end, so requests
    // are counted from there.
    auto fill = [&] {
        frame->ShowMessages(Page(items, {}, 1));
        history->OnScroll(true, SB_THUMBPOSITION, 0);  // up at the top, where older pages are asked for
        std::vector<ChatItem> older;
        for (int i = 0; i < 20; ++i) older.push_back(Item("o" + std::to_string(i), kNow - 100000 + i * 10));
        frame->AddMoreMessages({kBob, older, 1, 0});
        // Returns from the lambda alone when it fails. It makes sure that there is a gap at all
        // before the tests that rely on it.
        ASSERT_NE(Blocks().back(), "m59");  // the newest went
        events.clear();
    };
    fill();
    const std::vector<std::string> before = Blocks();
    SWindow* tip = view->FindChildByName(u"WndMsgPreview");
    ASSERT_NE(tip, nullptr);
    frame->AddNewMessages(List({Item("new", kNow + 10, 1, "are you there")}));
    // Not a single block changes: the message is held back and not placed below ones it does not
    // follow.
    EXPECT_EQ(Blocks(), before);
    EXPECT_TRUE(tip->IsVisible());
    // The sender's label, a colon and the text; "bob" is the label that Item gives to its
    // messages.
    EXPECT_EQ(U(tip->GetWindowText()), "bob:are you there");
    EXPECT_EQ(Count(ChatViewEvent::kShowNewest), 0);
    // Reaching the end is fired twice, as scrolling at the end would do, and must lead to one
    // request.
    EventRichEditScroll end(history);
    end.bReachBottom = true;
    history->FireEvent(end);
    history->FireEvent(end);
    EXPECT_EQ(Count(ChatViewEvent::kShowNewest), 1);

    // Filled again so that the request made above no longer counts as pending.
    fill();
    frame->AddNewMessages(List({Item("mine", kNow + 20, 0)}));
    // Received is 0, so this is the user's own message: the request goes out without a scroll to
    // the end.
    EXPECT_EQ(Count(ChatViewEvent::kShowNewest), 1);
    // `before` comes from the first filling. The same messages give the same pane, so it still
    // serves to show that nothing was appended.
    EXPECT_EQ(Blocks().back(), before.back());

    // the newest shown again: new messages follow them
    frame->ShowMessages(Page(items, {}, 1));
    frame->AddNewMessages(List({Item("next", kNow + 30)}));
    EXPECT_EQ(Blocks().back(), "next");
}

TEST_F(ChatHistoryTest, LinksOpenOnlyForWebAndMailAddresses) {
    // The scheme decides, in either case of letters, and "mailto:" needs an address behind it.
    // Paths and other schemes are turned down, since a message comes from someone else and opening
    // a link hands it to the system.
    struct Case {
        const char16_t* text;
        bool opens;
    } cases[] = {{u"http://kx.test/a", true}, {u"HTTPS://kx.test", true}, {u"mailto:bob@kx.test", true},
                 {u"file:///etc/passwd", false}, {u"/usr/bin/xterm", false}, {u"javascript:alert(1)", false},
                 {u"mailto:", false}};
    for (const Case& c : cases) EXPECT_EQ(ChatViewMessageHandler::IsOpenableLink(c.text), c.opens) << U(c.text);
}

// ---- the input

TEST_F(ChatHistoryTest, TheInputGivesItsTextAndTheFontSizeRoundsToEven) {
    // Two parts, with Chinese characters and an emoji outside the 16-bit range, which has to
    // survive as a pair of code units.
    view->InsertEdit({{{u"Type", u"Text"}, {u"Text", u"hello "}}, {{u"Type", u"Text"}, {u"Text", u"你好 🎉"}}});
    std::vector<ImItem> items;
    view->GetEditContent(items);
    std::string texts;
    // The parts are joined because the input may return the text cut up in another way than it was
    // put in.
    for (const ImItem& i : items) {
        EXPECT_EQ(U(i.GetType()), "Text");
        texts += U(i.GetText());
    }
    EXPECT_EQ(texts, "hello 你好 🎉");
    view->ClearInput();
    // GetEditContent gets the same vector again, so it is emptied first; what is in it afterwards
    // comes from the cleared input.
    items.clear();
    view->GetEditContent(items);
    EXPECT_TRUE(items.empty());

    // The unit is dropped and the odd 13 goes down to 12.
    view->SetEditStyle({{{u"Type", u"Font"}, {u"Size", u"13pt"}}});
    EXPECT_EQ(view->FontSize(), 12);
    // The size is taken from a part of type "Font"; a "Size" on a text part is ignored, so 12
    // stays.
    view->SetEditStyle({{{u"Type", u"Text"}, {u"Size", u"16"}}});
    EXPECT_EQ(view->FontSize(), 12);
}

TEST_F(ChatHistoryTest, EnterRaises22AndANewLineComesOnlyWhenNobodyTookIt) {
    SImRichEdit* input = view->InputEdit();
    input->SetFocus();
    input->OnInputText(u"ab");
    // Follows the path of a real key: the listeners are asked first, and the control handles the
    // key itself unless they cancelled it.
    auto press = [&](UINT flags) {
        EventKeyDown e(input);
        e.nChar = VK_RETURN;
        e.nFlags = flags;
        input->FireEvent(e);
        if (!e.bCancel) input->OnKeyDown(VK_RETURN, flags);
    };
    handleEnter = 1;
    // The key was taken, so the text has to stay as it was.
    press(0);
    EXPECT_EQ(U(input->GetTextServices()->GetTextRange(0, -1)), "ab");
    handleEnter = 0;
    press(MK_CONTROL);
    // Nobody took the key this time, so the control adds its line break, which the text services
    // store as a single "\r".
    EXPECT_EQ(U(input->GetTextServices()->GetTextRange(0, -1)), "ab\r");
    EXPECT_EQ(events, (std::vector<Seen>{{ChatViewEvent::kEnterPressed, "0"}, {ChatViewEvent::kEnterPressed, "1"}}));
}

TEST_F(ChatHistoryTest, ARecordingNobodyStopsIsSentAfter76Ticks) {
    // State 0 starts the recording: the panel appears and the ticks begin to count.
    frame->UpdateVoiceRecState(kBob, 0);
    EXPECT_TRUE(view->FindChildByName(u"WndRec")->IsVisible());
    // The clock goes one tick at a time with the queue emptied after each, so that the timer fires
    // 75 times; one large step could count as a single tick.
    for (int i = 0; i < 75; ++i) {
        clock.Advance(ChatView::kVoiceTickMs);
        win32::PumpPendingMessages();
    }
    EXPECT_EQ(Count(ChatViewEvent::kVoiceRecord), 0);
    // The 76th tick is the one that ends the recording by itself, with the value 1 in its event.
    clock.Advance(ChatView::kVoiceTickMs);
    win32::PumpPendingMessages();
    EXPECT_EQ(events, (std::vector<Seen>{{ChatViewEvent::kVoiceRecord, "1"}}));
    // The panel is put away by this state and not by the event, so the presenter has to answer for
    // it to disappear.
    frame->UpdateVoiceRecState(kBob, 3);
    EXPECT_FALSE(view->FindChildByName(u"WndRec")->IsVisible());
}

}  // namespace chat_history_test
}  // namespace SOUI
