// The list fragments in a real page: WebKit in a window of the test's own X server (Xvfb). Every builder's
// fragment, put into its page call as a window runs it, shows without a script error; texts, ids, paths
// and translations holding quotes, backslashes, line breaks, U+2028, closing tags and a picture with an
// error handler neither end the call's string nor add an element, an attribute or a running script; the
// page's handlers receive the item's own element, carrying the item's id; and every handler a fragment
// names is a function of the program's page that shows it.
#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <map>
#include <set>
#include <memory>
#include <string>
#include <vector>

#include "Module/Service/Config.h"
#include "Module/Service/Data_UserSession.h"
#include "Presenter/Base/MessageFragments.h"
#include "View/Browser/SCefWebView.h"
#include "base/StringHelper.h"
#include "common/Utility/HtmlListBuilder.h"
#include "common/Utility/JsString.h"
#include "common/Utility/PageFragments.h"
#include "platform/cef/Cef.h"
#include "platform/soui/SHostWnd.h"
#include "platform/soui/testing/LoopUntil.h"
#include "tests/platform/soui/ScreenSupport.h"
#include "tests/platform/soui/UiTestSupport.h"
#include "tests/support/AppEnvironment.h"
#include "tests/support/TempDir.h"

// Named before Xlib's macros (None among them) arrive.
constexpr AppEnvironment::Threads kNoThreads = AppEnvironment::Threads::None;

// Last: Xlib's macros (None, Bool, Status) would clash with the headers above.
#include "tests/platform/soui/XtestInput.h"

namespace SOUI {
namespace fragments {
namespace {

const std::string kWeb = KX_SOURCE_DIR "/tests/View/Browser/web/";
const std::string kPages = KX_SOURCE_DIR "/res/web/";

struct Note {
    SStringW name;
    std::vector<SStringW> args;
};

using Fragments = std::vector<std::pair<std::string, CString>>;

ImItem Item(std::initializer_list<ImItem::Fields::value_type> fields) { return ImItem(fields); }

// Every builder with outside fields, each text field `t`, each id `id`, each local file `path`.
Fragments Build(const CString& t, const CString& id, const CString& path) {
    using namespace HtmlListBuilder;
    Fragments out;
    TwoStringRecord avatar;
    avatar.avatar.path = path;
    const SelectMemberItem member{id, t, avatar, t, t, t, t};
    SelectTab org{0, avatar, id, t, 0, {{id, t, {{id, t, {}}}}, {id, t, {}}}, {member}, {}};
    SelectTab ext{6, avatar, id, t, 1, {}, {member}, {{id, t}, {id, t}}};
    SelectTab local{5, avatar, id, t, 1, {}, {member}, {}};
    CString heads, panes;
    MakeSelectLeftTabs({org, ext, local}, heads, panes);
    out.push_back({"picker heads", heads});
    out.push_back({"picker panes", panes});
    out.push_back({"picker skeletons", MakeSelectMemberList({id}) + MakeSearchMemberList({id})});
    out.push_back({"picker members", MakeOrgMemberList({member}) + MakeSearchMemberItem(member) +
                                         MakeSelectedMemberList({member}, {member}) + MakeNoResultsText()});

    auto line = [&](int type, int position) {
        InfoContactItem item;
        item.type = type;
        item.label = item.value = item.rawValue = t;
        item.position = position;
        return item;
    };
    InfoCard info;
    info.person.contactItems = {line(1, 0), line(2, 0), line(3, 0), line(0, 0)};
    info.person.companyBlocks = {{avatar, t, id, {line(0, 1), line(4, 0), line(1, 0)}}};
    info.group.members = {{id, avatar, t}};
    info.group.add = 1;
    out.push_back({"information card", MakePersonDetailList(info)});
    out.push_back({"group members", MakeGroupMemberList(info) + MakeGroupMemberItem({id, avatar, t})});
    out.push_back({"conference record", MakeConfRecordMemberList({{id, avatar, t, t}})});
    ConfViewMember seat{id, id, avatar, t, 1, 0, CString(), true, true, true, true, true};
    ConfViewMember failed = seat;
    failed.failure = t;
    failed.memberType = 0;
    out.push_back({"conference members", MakeConfMemberList({true, true, true, {seat, failed}}, 1)});

    std::vector<CallRecordListItem> calls;
    for (int type = 0; type <= 5; ++type) calls.push_back({id, id, path, t, t, t, id, type, 3});
    out.push_back({"dial pad", MakeCallRecordList({{t, calls}})});
    out.push_back({"dial search", MakeCallSearchList({{id, path, t, t, t}})});
    std::vector<CallNumberListItem> numbers;
    for (int type = 0; type <= 5; ++type) numbers.push_back({id, t, t, t, type, type % 2});
    out.push_back({"call list", MakeCallNumberList({path, t, numbers})});

    out.push_back({"subscriptions", MakeSubscribeList({{id, path, t}})});
    out.push_back({"company fields", MakeCompanyItems({{path, t, id, {{t, t, t, 1, 1}, {t, t, t, 1, 0}}}})});
    const EmoticonTabItem tab{id, 40, 40, false, true, path, {{id, path, t}, {id, path + u"x", t}}};
    out.push_back({"emoticon tabs", MakeEmoticonTabBar({tab})});
    out.push_back({"emoticon panels", MakeEmoticonPanels({tab})});
    out.push_back({"themes", MakeThemeList({{id, t, path}})});
    out.push_back({"window list", MakeTaskbarList({{0, t, path, path}, {0, t, path, u""}})});

    const std::vector<ImItem> content = {
        Item({{u"Type", u"Text"}, {u"Text", t}}),
        Item({{u"Type", u"Image"}, {u"Path", path}, {u"Id", id}}),
        Item({{u"Type", u"File"}, {u"Icon", t}, {u"Name", t}, {u"Size", t}, {u"ExpireTime", t}, {u"State", u"Success"}}),
        Item({{u"Type", u"Voice"}, {u"VoiceLength", t}, {u"State", u"Play"}}),
        Item({{u"Type", u"Smiley"}, {u"Path", path}, {u"Id", id}}),
        Item({{u"Type", u"Tips"}, {u"Text", t}}),
        Item({{u"Type", u"News"}, {u"Title", t}}),
        Item({{u"Type", u"Function"}, {u"Name", t}, {u"Title", t}}),
        Item({{u"Type", u"shortvideo"}, {u"previewpath", path}}),
        Item({{u"Type", u"Emoticon"}, {u"Path", path}}),
    };
    HistoryItem message{id, t, 0, t, t, {}, content, 1};
    HistoryFileItem file{id, id, t, t, 5000000000LL, 0, 2, t, {content[2]}};
    HistoryPageData page{{Poco::LocalDateTime(2024, 3, 5)}, {message}, {1, {{t, {{id, id, path}}}}}, {1, {file}}};
    const HistoryLists lists = MakeHistoryLists(page);
    out.push_back({"history messages", lists.messages});
    out.push_back({"history pictures", lists.images});
    out.push_back({"history files", lists.files});
    // the keyword is the whole text: one mark in each text
    out.push_back({"history search", MakeHistorySearchList({t, {message}})});
    const ManagerItem managed{id, 0, avatar, t, t, content};
    out.push_back({"message manager", MakeImMgrList({CString(), {managed}})});
    out.push_back({"message manager search", MakeImMgrList({t, {managed}})});
    const SelectItem selectable{id, 1, avatar, t, content};
    SelectItem bubble = selectable;
    bubble.items.pop_back();
    out.push_back({"multi-select", MakeMultiSelectList({1, 1, {selectable, bubble}})});
    MyFileItem mine;
    mine.msgId = id;
    mine.sessionName = t;
    mine.kindText = t;
    mine.percent = t;
    mine.name = t;
    mine.displayState = 2;
    out.push_back({"my files", MakeMyFileList({mine}, t, t)});
    return out;
}

class PageFragmentsScreenTest : public ::testing::Test {
protected:
    void SetUp() override {
        // the session the time texts and the signed-in user's id come from
        RegisterModuleOf<IConfig, CConfig>();
        RegisterModuleOf<IData_UserSession, CData_UserSession>();
        env.LoadModules<kNoThreads>();
        ASSERT_TRUE(screen.Ok()) << screen.Output();
        system = screen.CreateWindowSystem();
        ASSERT_NE(system, nullptr);
        SetWindowSystemForTesting(system.get());
        app = souitest::MakeApp();
        app->RegisterWindowClass<SCefWebView>();
        CefSettings settings;
        settings.on_screen = true;
        settings.web_folder = StringHelper::Utf8ToWide(kWeb.c_str());
        settings.data_path = StringHelper::Utf8ToWide((temp.path() + "/profile").c_str());
        ASSERT_TRUE(CefInitialize(CefMainArgs(), settings, nullptr));
        ASSERT_TRUE(doc.load_string(R"(<SOUI title="Fragments" width="480" height="360" resizable="0">
  <root colorBkgnd="#FFFFFF"><cef name="web" pos="0,0,-0,-0"/></root></SOUI>)"));
        host = std::make_unique<SHostWnd>();
        ASSERT_NE(host->CreateFromXml(doc.child("SOUI"), nullptr, 20, 20), nullptr);
        host->ShowWindow(SW_SHOW);
        ASSERT_TRUE(LoopUntil([&] { return host->IsWindowVisible() && host->GetPaintCount() > 0; }));
        view = host->FindChildByName2<SCefWebView>(u"web");
        ASSERT_NE(view, nullptr);
        view->SubscribeEvent(EVT_WEBVIEW_NOTIFY, [this](EventArgs* e) {
            auto* n = static_cast<EventWebViewNotify*>(e);
            notes.push_back({n->name, n->args});
            return true;
        });
        ASSERT_TRUE(view->CreateBrowser());
        ASSERT_TRUE(view->SetPageName(u"test"));
        ASSERT_TRUE(view->LoadUrl(StringHelper::Utf8ToWide((kWeb + "fragments.html").c_str())));
        ASSERT_TRUE(LoopUntil([&] { return Count(u"OnLoadEnd") >= 1; }, 30000));
        HtmlListBuilder::SetTranslator([this](const CString&, const CString&) { return translation; });
    }
    void TearDown() override {
        HtmlListBuilder::SetTranslator(nullptr);
        host.reset();
        cef_shutdown();
        app.reset();
        SetWindowSystemForTesting(nullptr);
        system.reset();
    }

    int Count(const char16_t* name) const {
        int c = 0;
        for (const auto& n : notes) c += n.name == name;
        return c;
    }
    // Runs the call as a window does (line breaks as "<br/>") and waits for the note it makes.
    const Note* Run(CString call, const char16_t* note) {
        call.Replace(u"\r\n", u"<br/>");
        call.Replace(u"\r", u"<br/>");
        call.Replace(u"\n", u"<br/>");
        const std::size_t before = notes.size();
        const int done = ++calls;
        view->ExecuteJavaScript(SStringW(call.GetString()));
        // a call that broke its string runs nothing: the marker after it still comes
        view->ExecuteJavaScript(u"test.Done()");
        if (!LoopUntil([&] { return Count(u"Done") >= done; }, 20000)) {
            ADD_FAILURE() << "no answer to " << StringHelper::WideToUtf8(call.Left(200).GetString()) << "\n" << Dump();
            return nullptr;
        }
        for (std::size_t i = before; i < notes.size(); ++i)
            if (notes[i].name == note) return &notes[i];
        return nullptr;
    }
    // Each fragment's shape; fails the test where one did not reach its page function.
    std::map<std::string, std::string> Shapes(const Fragments& fragments) {
        std::map<std::string, std::string> shapes;
        for (const auto& [name, html] : fragments) {
            const Note* put = Run(u"Put('" + html + u"')", u"Put");
            EXPECT_NE(put, nullptr) << name;
            if (!put) continue;
            EXPECT_EQ(put->args[1], u"0") << name;  // no script element
            shapes[name] = StringHelper::WideToUtf8(put->args[0].Str().c_str());
        }
        return shapes;
    }
    std::string Dump() const {
        std::string out;
        for (const auto& n : notes) {
            if (n.name == u"Put") continue;
            out += StringHelper::WideToUtf8(n.name.Str().c_str());
            for (const auto& a : n.args) out += " [" + StringHelper::WideToUtf8(a.Str().c_str()) + "]";
            out += "\n";
        }
        return out;
    }

    AppEnvironment env;
    souitest::Screen& screen = souitest::Screen::Get();
    std::unique_ptr<IWindowSystem> system;
    TempDir temp;
    std::unique_ptr<SApplication> app;
    pugi::xml_document doc;
    std::unique_ptr<SHostWnd> host;
    SCefWebView* view = nullptr;
    std::vector<Note> notes;
    CString translation;
    int calls = 0;
};

// The same line breaks in both texts: each is shown as a "<br/>" of its own.
const CString kPlain = u"plain\r\ntext\rmore\nend";
const CString kHostile = u"'\"</div>\\\r\n<img src=x onerror=test.Pwned()>\r\u2028</script>\t%s\n&lt;\u2029`${1}`";

TEST_F(PageFragmentsScreenTest, HostileTextsChangeNoFragmentsShape) {
    const std::string plainFile = temp.path() + "/plain.png";
    // a file name holding every character a path may hold but "/"
    const std::string hostileFile = temp.path() + "/h'\"<img src=x onerror=test.Pwned()>\\\r\n\xE2\x80\xA8 %s#?&.png";
    std::ofstream(plainFile) << "x";
    std::ofstream(hostileFile) << "x";

    translation = u"T %s";
    const auto plain = Shapes(Build(kPlain, kPlain, StringHelper::Utf8ToCString(plainFile.c_str())));
    translation = u"T'\"</div><img src=x onerror=test.Pwned()>\\\u2028 %s";
    const auto hostile = Shapes(Build(kHostile, kHostile, StringHelper::Utf8ToCString(hostileFile.c_str())));
    ASSERT_EQ(plain.size(), hostile.size());
    for (const auto& [name, shape] : plain) {
        EXPECT_EQ(hostile.at(name), shape) << name;
        EXPECT_NE(shape.find('['), std::string::npos) << name;  // something shown
    }
    EXPECT_EQ(Count(u"Pwned"), 0) << Dump();
    EXPECT_EQ(Count(u"ScriptError"), 0) << Dump();
}

TEST_F(PageFragmentsScreenTest, HandlersReceiveTheItemsOwnElement) {
    const CString id = u"id'\"<b>\\\u2028&amp;x";
    // the page compares the attributes it reads back with the id itself
    ASSERT_NE(Run(u"SetItemId(" + JsString::Quote(id) + u")", u"IdSet"), nullptr);
    const std::string file = temp.path() + "/face.png";
    std::ofstream(file) << "x";
    translation = u"T %s";
    std::map<std::string, std::string> seen;  // handler: "own", "up", "none" or "-" (no element)
    for (const auto& [name, html] : Build(u"t", id, StringHelper::Utf8ToCString(file.c_str()))) {
        ASSERT_NE(Run(u"Put('" + html + u"')", u"Put"), nullptr) << name;
        const std::size_t before = notes.size();
        ASSERT_NE(Run(u"Fire()", u"Fired"), nullptr) << name;
        for (std::size_t i = before; i < notes.size(); ++i)
            if (notes[i].name == u"Called") {
                const std::string handler = StringHelper::WideToUtf8(notes[i].args[0].Str().c_str());
                const std::string where = StringHelper::WideToUtf8(notes[i].args[1].Str().c_str());
                // the best place any call of the handler found the id
                std::string& best = seen[handler];
                if (best != "own" && (where == "own" || best.empty() || (where == "up" && best != "up"))) best = where;
            }
    }
    EXPECT_EQ(Count(u"ScriptError"), 0) << Dump();
    // Every handler the fragments name was defined and called.
    EXPECT_EQ(seen.size(), 61u) << Dump();
    // The items' own handlers get the element that carries the id.
    for (const char* handler :
         {"MemberItemClick", "SearchMemberItemClick", "TreeItemClick", "ExtDeptItemClick",
          "ShowGroupMemberMenu", "ShowConfMemberMenu", "showCallRecordMenu",
          "onClickCallRecordList", "onClickCallSearchList", "OnBtnCallListNumber", "OnDbClickSubscribe",
          "OnClickEmoticonItem", "ShowEmoticonMenu", "OnBtnSetImgTheme", "OnHistoryAllMsgItemClick",
          "ShowHistoryAllMsgMenu", "HistoryDbClickFile", "HistoryDbClickImg", "HistoryClickVoice", "HistoryClickVideo",
          "OnHistorySearchItemClick", "ShowHistoryImageMenu", "OnHistoryFileItemClick", "ShowHistoryFileMenu",
          "OnClickMsgItem", "ShowImMgrMsgMenu", "ImMgrDbClickFile", "ImMgrDbClickImg", "ImMgrClickVoice",
          "ShowMyFileMenu", "DbClickMyFile"})
        EXPECT_EQ(seen[handler], "own") << handler;
    // Their inner buttons find it on the item around them.
    for (const char* handler : {"HeadClick", "DelSelItemClick", "OnBtnConfRecordMember", "OnClickGroupMember", "onClickRecordHead", "onClickSearchHead",
                                "OnBtnLocationMsg", "OnBtnOpenRemoteVideo", "OnBtnAddDept"})
        EXPECT_EQ(seen[handler], "up") << handler;
}

// Every handler that a list fragment names, as the page that shows it holds the fragment, is a function of
// that page: an element's on... attribute that names none is a click that raises a script error and does
// nothing. The page's own function puts the fragment in where the page rebuilds what it shows (the
// themes: only their pictures are taken); elsewhere the fragment goes into the page's body as it is.
TEST_F(PageFragmentsScreenTest, EveryHandlerAFragmentNamesIsAFunctionOfThePageThatShowsIt) {
    const std::string file = temp.path() + "/face.png";
    std::ofstream(file) << "x";
    translation = u"T %s";
    std::map<std::string, CString> fragments;
    for (const auto& [name, html] : Build(u"t", u"item-1", StringHelper::Utf8ToCString(file.c_str()))) fragments[name] = html;
    const std::vector<std::string> picker = {"picker heads", "picker panes", "picker skeletons", "picker members"};
    const std::vector<std::string> history = {"history messages", "history pictures", "history files", "history search"};
    struct Shown {
        const char* page;
        std::vector<std::string> fragments;
        const char16_t* call = nullptr;  // the page's function taking the fragment; null: into the body
    };
    const Shown shown[] = {
        {"select.html", picker},
        {"groupselect.html", picker},
        {"confselect.html", picker},
        {"forwardselect.html", picker},
        {"memberselect.html", picker},
        {"info.html", {"information card", "group members", "company fields"}},
        {"confrecord.html", {"conference record"}},
        {"conf.6.3.html", {"conference members"}},
        {"callphone.html", {"dial pad", "dial search"}},
        {"calllist.html", {"call list"}},
        {"searchsubscribe.html", {"subscriptions"}},
        {"emoticon.html", {"emoticon tabs", "emoticon panels"}},
        {"set.html", {"themes"}, u"InitThemeList"},
        {"taskbarlist.html", {"window list"}},
        {"history.html", history},
        {"immgr.html", {"message manager", "message manager search"}},
        {"multiselect.html", {"multi-select"}},
        {"myfile.html", {"my files"}},
    };
    // every fragment of the builders has its page
    std::set<std::string> placed;
    for (const Shown& s : shown) placed.insert(s.fragments.begin(), s.fragments.end());
    for (const auto& [name, html] : fragments) EXPECT_TRUE(placed.count(name)) << name << " has no page here";

    // Each element's handlers: the bare names an on... attribute calls, those that are no function of the
    // page listed after the count of such attributes.
    const CString probe =
        u"(function () { var missing = [], count = 0, all = document.getElementsByTagName('*');"
        u"  for (var i = 0; i < all.length; ++i) for (var k = 0; k < all[i].attributes.length; ++k) {"
        u"    var a = all[i].attributes[k]; if (a.name.indexOf('on') !== 0) continue; ++count;"
        u"    var re = /(^|[^\\w$.])([A-Za-z_$][\\w$]*)\\s*\\(/g, m;"
        u"    while ((m = re.exec(a.value)))"
        u"      if (typeof window[m[2]] !== 'function' && missing.indexOf(m[2]) < 0) missing.push(m[2]); }"
        u"  test.Handlers(String(count), missing.join(' ')); })()";
    ASSERT_TRUE(CefAllowLocalFolder(StringHelper::Utf8ToWide(kPages.c_str())));
    for (const Shown& s : shown) {
        const int loads = Count(u"OnLoadEnd");
        ASSERT_TRUE(view->LoadUrl(StringHelper::Utf8ToWide((kPages + s.page).c_str())));
        ASSERT_TRUE(LoopUntil([&] { return Count(u"OnLoadEnd") > loads; }, 30000)) << s.page;
        int handlers = 0;
        for (const std::string& name : s.fragments) {
            SCOPED_TRACE(std::string(s.page) + ": " + name);
            const CString& html = fragments[name];
            const CString put = s.call ? CString(s.call) + u"('" + html + u"')"
                                       : u"(function () { var box = document.createElement('div'); box.innerHTML = '" + html +
                                             u"'; document.body.appendChild(box); })()";
            const Note* answer = Run(put + u";" + probe, u"Handlers");
            ASSERT_NE(answer, nullptr) << Dump();
            ASSERT_GE(answer->args.size(), 2u);
            handlers = std::max(handlers, std::stoi(StringHelper::WideToUtf8(answer->args[0].Str().c_str())));
            EXPECT_EQ(StringHelper::WideToUtf8(answer->args[1].Str().c_str()), "");
        }
        if (!s.call) {
            EXPECT_GT(handlers, 0) << s.page << ": no handler reached the page";
        }
    }
}

// A user's click on a member of the picker's list, through XTEST: the page calls the item's handler with
// the item that carries the id; the list as it looks.
TEST_F(PageFragmentsScreenTest, AClickOnAMemberCallsItsHandlerWithTheItem) {
    souitest::XtestInput input(screen.Name());
    ASSERT_TRUE(input.Ok());
    const CString id = u"u'1\"<b>@kx.test";
    ASSERT_NE(Run(u"SetItemId(" + JsString::Quote(id) + u")", u"IdSet"), nullptr);
    translation = u"No Item";
    std::vector<SelectMemberItem> members;
    for (const char16_t* name : {u"张伟 <Zhang>", u"Li 'Na'", u"Wang \\ Fang"}) {
        SelectMemberItem m;
        m.id = members.empty() ? id : CString(name);
        m.name = name;
        m.position = u"Engineer";
        m.mobile = u"13800000000";
        members.push_back(m);
    }
    ASSERT_NE(Run(u"Put('<ul>" + HtmlListBuilder::MakeOrgMemberList(members) + u"</ul>')", u"Put"), nullptr);
    const Note* rect = Run(u"RectOf('li')", u"Rect");
    ASSERT_NE(rect, nullptr);
    ASSERT_EQ(rect->args.size(), 5u);
    auto number = [](const SStringW& s) { return std::stoi(StringHelper::WideToUtf8(s.Str().c_str())); };
    const RECT win = host->GetWindowRect(), web = view->GetWindowRect();
    const int x = win.left + web.left + number(rect->args[0]) + number(rect->args[2]) / 2;
    const int y = win.top + web.top + number(rect->args[1]) + number(rect->args[3]) / 2;
    const std::size_t before = notes.size();
    input.Click(x, y);
    ASSERT_TRUE(LoopUntil([&] {
        for (std::size_t i = before; i < notes.size(); ++i)
            if (notes[i].name == u"Called" && notes[i].args[0] == u"MemberItemClick") return true;
        return false;
    }, 10000)) << Dump();
    for (std::size_t i = before; i < notes.size(); ++i)
        if (notes[i].name == u"Called") {
            EXPECT_EQ(notes[i].args[0], u"MemberItemClick");
            EXPECT_EQ(notes[i].args[1], u"own");
        }
    // the pointer gone, the item's hover ends and its frame reaches the window: taken again until then
    input.MoveTo(1, 1);
    host->InvalidateRect(MakeRect(0, 0, 1, 1));
    auto shot = [&] {  // after the page's next frames
        const std::size_t drawn = notes.size();
        view->ExecuteJavaScript(souitest::PageDrawnScript(u"test.Drawn()"));
        LoopUntil([&] { return notes.size() > drawn && notes.back().name == u"Drawn"; }, 20000);
        return host->CaptureWindow();
    };
    EXPECT_TRUE(souitest::ComesToMatchReference(shot, "page_fragments_members",
                                                [](const std::function<bool()>& done, int ms) { return LoopUntil(done, ms); }, 20000));
}

}  // namespace
}  // namespace fragments
}  // namespace SOUI
