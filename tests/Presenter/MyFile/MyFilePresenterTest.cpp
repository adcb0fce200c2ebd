// The my-files presenter against a recording window (made through the view registry), the recording
// message controller, a scripted session, configuration and picker, and a calendar clock the test sets:
// the periods and pages of both lists, the search, the file menu by the transfer's state, the file
// actions, the forward with the tip after the service's answer, and the presenter's end after its window's.
#include "Presenter/MyFile/MyFilePresenter.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Module/Service/Ctrl_/testing/RecordingImFilesCtrl.h"
#include "Module/Service/ViewRegistry.h"
#include "Module/Service/testing/ScriptedConfigCtrl.h"
#include "Module/Service/testing/ScriptedUserSession.h"
#include "Presenter/MyFile/testing/RecordingMyFileView.h"
#include "Presenter/Select/testing/ScriptedPicker.h"
#include "Presenter/Set/ThemePresenter.h"
#include "base/TimeHelper.h"
#include "platform/win32/WallClock.h"
#include "platform/win32/testing/RunLoop.h"
#include "tests/Presenter/Base/CommonCallFixture.h"

namespace {

constexpr std::int64_t kNow = 1'800'000'000'000'000LL;  // 2027-01-15, UTC
// One day in microseconds, 86,400,000,000. The LL suffix keeps the multiplication in 64 bits, as
// the result does not fit into 32.
constexpr std::int64_t kDay = 86400LL * 1000 * 1000;

// Puts itself in place as the process's wall clock when built and takes itself out when destroyed.
// The clock is held by pointer, so the object has to outlive every piece of code that asks for the
// time.
class FixedClock : public win32::IWallClock {
public:
    FixedClock() { win32::SetWallClock(this); }
    ~FixedClock() override { win32::SetWallClock(nullptr); }
    // The time never moves, so a file's age is exact to the microsecond and the period tests can
    // probe the very edge.
    std::int64_t NowMicros() override { return kNow; }
};

// A transfer record.
ImFileInfo Info(int state, int result = 0, bool online = false, bool remote = false, const CString& path = CString()) {
    ImFileInfo info;
    info.State = state;
    info.Result = result;
    info.IsOnline = online;
    info.IsRemote = remote;
    info.Path = path;
    return info;
}

// Tests raise events on the recording window and compare the strings it recorded. File queries,
// and forwards too, wait in the recording controller until the test answers them, so the state
// before an answer can be checked as well.
class MyFilePresenterTest : public CommonCallFixture {
protected:
    // No window is opened here, so a test can still set configuration or script the picker before
    // it calls Open or Load.
    void SetUp() override {
        RegisterHelperModules();
        RegisterModuleOf<ICtrl_UserSession, ScriptedUserSession>();
        RegisterModuleOf<ICtrl_Im, RecordingImFilesCtrl>();
        RegisterModuleOf<IConfigCtrl, ScriptedConfigCtrl>();
        env.LoadModules<AppEnvironment::Threads::Manual>();
        GetUserFolders().bareJid = kMe;
        GetUserFolders().domain = u"kx.test";
        RegisterView<IMyFileView, RecordingMyFileView>();
    }
    // A closed presenter may still be waiting for its end, so the loop runs once more before the
    // windows it uses are freed. Where the test has already closed it, Instance is null and the
    // delete does nothing.
    void TearDown() override {
        delete MyFilePresenter::Instance();
        Settle();
        ViewRegistry::Instance().Reset();
        RecordingMyFileView::DeleteMade();
        ThemePresenter::DestroyInstance();
        CommonCallFixture::TearDown();
    }
    // The condition never holds, so the message loop runs for its full time limit. Posted work and
    // short timers get their turn in it.
    static void Settle() { win32::RunLoopUntil([] { return false; }, 50); }
    RecordingImFilesCtrl& Im() { return *ModuleSingleton<RecordingImFilesCtrl>::s_instance; }
    ScriptedConfigCtrl& Config() { return *ModuleSingleton<ScriptedConfigCtrl>::s_instance; }
    ScriptedUserSession& Session() { return *ModuleSingleton<ScriptedUserSession>::s_instance; }
    // The newest window made, so after a reopening it is no longer the first one. A window must
    // have been made before this is called.
    RecordingMyFileView& View() { return *RecordingMyFileView::Made().back(); }

    // A file message `age` microseconds old; item id "i" + id.
    static ImMsg File(const std::string& id, bool received, std::int64_t age, const CString& name = u"a.txt",
                      const char16_t* type = u"File") {
        ImMsg msg;
        msg.Id = U16(id);
        msg.SessionId = u"bob@kx.test";
        // The sender alone decides which list a file belongs to: from Bob it is received, from the
        // user's own id it is sent.
        msg.From = received ? CString(u"bob@kx.test") : CString(kMe);
        // The date is counted back from the fixed time and not from the system's, otherwise an age
        // of exactly seven days could not be built.
        msg.DateTime = TimeHelper::ToTime(kNow - age);
        // For message "m" the item is "im" and the file "fm". Transfer records are looked up by
        // the item id, which is why the tests fill files under "im".
        msg.CItems.push_back(ImItem{{u"Type", type}, {u"Id", U16("i" + id)}, {u"Name", name}, {u"FileId", U16("f" + id)}});
        return msg;
    }
    // Opens the window, loads the page and answers the file query with `msgs`.
    void Load(const std::vector<ImMsg>& msgs) {
        // Meant to be called once in a test, since it expects exactly one query so far. A failed
        // ASSERT only leaves this helper, not the test that called it.
        MyFilePresenter::Open();
        View().Raise(IMyFileView::kPageLoaded);
        ASSERT_EQ(Im().fileQueries.size(), 1u);
        Im().AnswerFileQuery(&msgs);
    }
    std::string Last(const std::string& prefix) {
        auto calls = View().CallsOf(prefix);
        // Gives an empty text when there was no such call, so the comparison fails with a readable
        // message instead of reading from an empty list.
        return calls.empty() ? std::string() : calls.back();
    }
    void Raise(int code, int value, int received) {
        // The value is a page or a period, depending on the event, and received picks the list a
        // page change is for. The choice lives only as long as the call.
        MyFilePageChoice choice{value, received};
        View().Raise(code, &choice);
    }
    // The end is not included: prefix "r" from 0 to 3 gives "r0,r1,r2".
    static std::string Ids(const char* prefix, int from, int to) {
        std::string out;
        for (int i = from; i < to; ++i) out += (out.empty() ? "" : ",") + std::string(prefix) + std::to_string(i);
        return out;
    }
    static CString U16(const std::string& s) { return StringHelper::Utf8ToCString(s.c_str()); }

    // As a member it is built before SetUp and destroyed after TearDown, so the presenter sees the
    // fixed time for its whole life.
    FixedClock clock;
};

TEST_F(MyFilePresenterTest, EachListIsPagedByHundredsWithinThePeriod) {
    std::vector<ImMsg> msgs;
    // 101 files make two pages: r0 to r99 on the first and r100 alone on the second.
    for (int i = 0; i < 101; ++i) msgs.push_back(File("r" + std::to_string(i), true, 1000 + i));  // r0 newest
    for (int i = 0; i < 3; ++i) msgs.push_back(File("s" + std::to_string(i), false, 2000 + i));
    // Eight days is just beyond the period of seven days that the window starts with, so this file
    // must not show yet.
    msgs.push_back(File("old", true, 8 * kDay));
    Load(msgs);
    // After the two lists come four numbers: the pages and the current page of the received list,
    // then the same for the sent list. Here that is page 1 of 2 and page 1 of 1.
    EXPECT_EQ(Last("InitMyFileInfo"), "InitMyFileInfo " + Ids("r", 0, 100) + " | s0,s1,s2 2 1 1 1");
    Raise(IMyFileView::kTurnToPage, 5, 1);  // page 5 of 2 shows 2
    EXPECT_EQ(Last("InitMyFileInfo"), "InitMyFileInfo r100 | s0,s1,s2 2 2 1 1");
    Raise(IMyFileView::kNextPage, 0, 1);
    EXPECT_EQ(Last("InitMyFileInfo"), "InitMyFileInfo r100 | s0,s1,s2 2 2 1 1");
    Raise(IMyFileView::kPreviousPage, 0, 1);
    EXPECT_EQ(Last("InitMyFileInfo"), "InitMyFileInfo " + Ids("r", 0, 100) + " | s0,s1,s2 2 1 1 1");
    Raise(IMyFileView::kPreviousPage, 0, 1);  // not below 1
    EXPECT_EQ(Last("InitMyFileInfo"), "InitMyFileInfo " + Ids("r", 0, 100) + " | s0,s1,s2 2 1 1 1");
    // Page 9 is brought down to 1, the sent list's only page, while the received list stays where
    // it was.
    Raise(IMyFileView::kTurnToPage, 9, 0);  // the sent list on its own
    EXPECT_EQ(Last("InitMyFileInfo"), "InitMyFileInfo " + Ids("r", 0, 100) + " | s0,s1,s2 2 1 1 1");
    // the month takes the older file in and starts both lists at page 1 again
    Raise(IMyFileView::kTurnToPage, 2, 1);
    Raise(IMyFileView::kPeriod, 1, 0);
    EXPECT_EQ(Last("InitMyFileInfo"), "InitMyFileInfo " + Ids("r", 0, 100) + " | s0,s1,s2 2 1 1 1");
    Raise(IMyFileView::kTurnToPage, 2, 1);
    // With the older file the received list has 102 entries, still two pages, and the second now
    // holds r100 and old.
    EXPECT_EQ(Last("InitMyFileInfo"), "InitMyFileInfo r100,old | s0,s1,s2 2 2 1 1");
    // An accepted period would have put both lists back to page 1; the received list staying on
    // page 2 shows that the value was dropped altogether.
    Raise(IMyFileView::kPeriod, 7, 0);  // no such period: nothing
    EXPECT_EQ(Last("InitMyFileInfo"), "InitMyFileInfo r100,old | s0,s1,s2 2 2 1 1");
}

TEST_F(MyFilePresenterTest, AFileExactlyAtThePeriodsAgeBelongsToItAndOneMicrosecondOlderDoesNot) {
    // The first two files lie one microsecond apart around the seven-day limit. The third is older
    // than a year and is a sent one, so it also shows the sent list going from empty to filled.
    Load({File("edge", true, 7 * kDay), File("past", true, 7 * kDay + 1), File("yearold", false, 400 * kDay)});
    EXPECT_EQ(Last("InitMyFileInfo"), "InitMyFileInfo edge | - 1 1 0 0");  // an empty list is at page 0
    Raise(IMyFileView::kPeriod, 1, 0);
    EXPECT_EQ(Last("InitMyFileInfo"), "InitMyFileInfo edge,past | - 1 1 0 0");
    // Period 4 takes in even the file of 400 days, which period 1 still left out.
    Raise(IMyFileView::kPeriod, 4, 0);
    EXPECT_EQ(Last("InitMyFileInfo"), "InitMyFileInfo edge,past | yearold 1 1 1 1");
}

TEST_F(MyFilePresenterTest, AResultWithoutAListShowsEmptyListsAndASupersededQueryIsDropped) {
    MyFilePresenter::Open();
    View().Raise(IMyFileView::kPageLoaded);
    View().Raise(IMyFileView::kPageLoaded);  // reloaded: the first query no longer answers
    ASSERT_EQ(Im().fileQueries.size(), 2u);
    const std::vector<ImMsg> first{File("a", true, 10)};
    // Queries are answered in the order they were made, so this list belongs to the first one,
    // which the second page load has replaced.
    Im().AnswerFileQuery(&first);
    EXPECT_TRUE(View().CallsOf("InitMyFileInfo").empty());
    // A null list is not ignored: the window still gets its call, with both lists empty and all
    // page numbers at 0.
    Im().AnswerFileQuery(nullptr);
    EXPECT_EQ(Last("InitMyFileInfo"), "InitMyFileInfo - | - 0 0 0 0");
}

TEST_F(MyFilePresenterTest, SearchFindsNamesHoldingTheTextEarliestMatchFirstAtMostAHundred) {
    // The case of letters does not count. "ABC" stands at position 0 in "ABC.txt" and at 1 in
    // "xabc.doc", so m2 comes before m1 although it is older.
    std::vector<ImMsg> msgs{File("m1", true, 10, u"xabc.doc"), File("m2", true, 20, u"ABC.txt"), File("m3", false, 30, u"zz.txt")};
    for (int i = 0; i < 150; ++i) msgs.push_back(File("n" + std::to_string(i), true, 100 + i, u"note.md"));
    Load(msgs);
    CString text = u"ABC";
    View().Raise(IMyFileView::kSearch, &text);
    EXPECT_EQ(Last("InitMyFileSearch"), "InitMyFileSearch m2,m1");
    text = u"note";
    View().Raise(IMyFileView::kSearch, &text);
    const std::string notes = Last("InitMyFileSearch");
    // A hundred ids are joined by 99 commas, so 50 of the 150 matching names were cut off.
    EXPECT_EQ(std::count(notes.begin(), notes.end(), ','), 99);
    // An empty text finds nothing, although it is contained in every name.
    text.Empty();
    View().Raise(IMyFileView::kSearch, &text);
    EXPECT_EQ(Last("InitMyFileSearch"), "InitMyFileSearch -");
}

TEST_F(MyFilePresenterTest, TheFileMenuFollowsTheTransfersStateAndTheOnlinePreview) {
    // One row for each kind of transfer, with the command ids expected without and with the online
    // preview. A missing record is a case of its own: with the preview on it gives an empty menu,
    // while a record not yet started gives 227.
    struct Case {
        const char* name;
        bool found;
        ImFileInfo info;
        std::string offline, online;
    } cases[] = {
        {"no record", false, Info(0), "221 222 227", ""},
        {"offered by a peer", true, Info(0, 0, false, true), "", ""},
        {"transferring", true, Info(3), "224 227", "224"},
        {"between peers", true, Info(2, 0, true), "224", "224"},
        {"done", true, Info(4, 0), "225 226 227", "227"},
        {"done between peers", true, Info(4, 0, true), "225 226", ""},
        {"failed", true, Info(4, 2), "227", ""},
        {"not started", true, Info(0), "221 222 227", "227"},
    };
    Load({File("m", true, 10)});
    for (bool online : {false, true}) {
        Config().generalConfig[u"onlinePreview.enable"] = online ? u"true" : u"false";
        // This property stays on in both rounds, so the change between them comes from the general
        // setting alone.
        Config().systemProperties[u"custom.desktop.onlinePreview"] = u"true";
        for (const Case& c : cases) {
            // Removes the record of the row before, otherwise the row without a record would find
            // an old one in a later round.
            Im().files.clear();
            if (c.found) Im().files[u"im"] = c.info;
            CString id = u"m";
            View().Raise(IMyFileView::kMenuWanted, &id);
            const std::string& want = online ? c.online : c.offline;
            // An empty menu is still a call, made of the message id alone, so the window learns
            // that there is nothing to show.
            EXPECT_EQ(Last("ShowFileMenu"), "ShowFileMenu m" + (want.empty() ? "" : " " + want)) << c.name << " online " << online;
        }
    }
    const std::size_t menus = View().CallsOf("ShowFileMenu").size();
    CString unknown = u"nope";
    View().Raise(IMyFileView::kMenuWanted, &unknown);
    // For a message that is not in the lists there is no call at all, unlike the empty menu above.
    EXPECT_EQ(View().CallsOf("ShowFileMenu").size(), menus);
}

TEST_F(MyFilePresenterTest, SaveAsProposesOnePlainNameAndDownloadsIntoTheChosenPath) {
    // One file with an extension, one without, one folder, and one whose name carries a path.
    Load({File("t", true, 10, u"report.txt"), File("n", true, 20, u"README"), File("d", true, 30, u"pics", u"Folder"),
          File("h", true, 40, u"../../etc/a.txt")});
    for (const char16_t* id : {u"t", u"n", u"d", u"h"}) {
        MyFileMenuChoice choice{IMyFileView::kSaveAs, id};
        View().Raise(IMyFileView::kMenuCommand, &choice);
    }
    // The first number is 1 for the folder and 0 for files. A file with an extension gets a filter
    // of its own ahead of the general one; README and the folder get only the general one. The
    // item id at the end comes back with the dialog's result and tells which file the answer is
    // for.
    EXPECT_EQ(View().CallsOf("ShowFileDialog"),
              (std::vector<std::string>{"ShowFileDialog 0 report.txt txt Files(*.txt)|*.txt|All Files (*.*)|*.*|| it",
                                        "ShowFileDialog 0 README All Files (*.*)|*.*|| in",
                                        "ShowFileDialog 1 pics All Files (*.*)|*.*|| id",
                                        "ShowFileDialog 0 " + U(FileHelper::SafeFileName(u"../../etc/a.txt")) +
                                            " txt Files(*.txt)|*.txt|All Files (*.*)|*.*|| ih"}));
    // a name from a message is one plain name in the chosen folder
    EXPECT_EQ(View().dialogs.back().fileName.Find(u'/'), -1);
    FileDialogResult cancelled{0, {}, u"it", 0};
    View().Raise(IMyFileView::kDialogResult, &cancelled);
    FileDialogResult chosen{1, {u"/home/me/Downloads/report.txt"}, u"it", 0};
    View().Raise(IMyFileView::kDialogResult, &chosen);
    MyFileMenuChoice save{IMyFileView::kSave, u"t"};
    View().Raise(IMyFileView::kMenuCommand, &save);
    // The two requests are from the chosen path and from the plain save; the cancelled dialog made
    // none.
    ASSERT_EQ(Im().requests.size(), 2u);
    EXPECT_EQ(U(Im().requests[0].Path), "/home/me/Downloads/report.txt");
    EXPECT_EQ(U(Im().requests[0].ItemId), "it");
    EXPECT_TRUE(Im().requests[1].Path.IsEmpty());  // the default place
}

TEST_F(MyFilePresenterTest, OpeningActsByStateAndFetchesAVanishedFileAgainIntoItsPlace) {
    Load({File("m", true, 10)});
    CString id = u"m";
    // A click on a transfer under way stops it, which gives the first expected action, "cancel
    // im".
    Im().files[u"im"] = Info(2);
    View().Raise(IMyFileView::kDoubleClick, &id);
    // A transfer that ended with a non-zero result is taken up again instead of being opened.
    Im().files[u"im"] = Info(4, 2);
    View().Raise(IMyFileView::kDoubleClick, &id);
    Im().files[u"im"] = Info(4, 2, false, true);  // not usable: nothing
    View().Raise(IMyFileView::kDoubleClick, &id);
    // The record says the transfer succeeded, but nothing exists at this path. The presenter then
    // resets the record and downloads again to the same path.
    Im().files[u"im"] = Info(4, 0, false, false, u"/nonexistent/kx-myfiles/a.txt");
    Im().keepReceives = true;
    View().Raise(IMyFileView::kDoubleClick, &id);
    EXPECT_EQ(Im().fileActions, (std::vector<std::string>{"cancel im", "resume im", "reset im"}));
    ASSERT_EQ(Im().requests.size(), 1u);
    EXPECT_EQ(U(Im().requests[0].Path), "/nonexistent/kx-myfiles/a.txt");
    Im().FinishReceive(0);  // still missing after the download: left alone
    // No second reset follows. Without this stop, a file that stays missing would be downloaded
    // over and over.
    EXPECT_EQ(Im().fileActions.size(), 3u);
    // a download that fails for a file gone from the service says so
    Im().files.clear();
    View().Raise(IMyFileView::kDoubleClick, &id);
    // The record must hold its failure before the download is reported as finished, since the tip
    // is chosen from the record when the answer comes.
    Im().files[u"im"] = Info(4, 3);
    Im().FinishReceive(-1);
    EXPECT_EQ(View().CallsOf("ShowFileTips"), std::vector<std::string>{"ShowFileTips 20"});
}

TEST_F(MyFilePresenterTest, ForwardGoesThroughThePickerAndTheTipFollowsTheAnswer) {
    ScriptedPicker picker;
    Load({File("m", true, 10)});
    // Raises the menu command and then lets the loop run, because the picker opens only after the
    // menu's handling has returned.
    auto forward = [&] {
        MyFileMenuChoice choice{IMyFileView::kForward, u"m"};
        View().Raise(IMyFileView::kMenuCommand, &choice);
        EXPECT_TRUE(picker.requests.empty() || Im().forwards.empty());  // not inside the menu's handling
        Settle();
    };
    // With sending switched off, the refusal is shown at once and the picker is never opened.
    Config().systemProperties[u"custom.sendFileEnabled"] = u"false";
    forward();
    EXPECT_EQ(Last("ShowSendFileTips"), "ShowSendFileTips 0");
    EXPECT_TRUE(picker.requests.empty());
    Config().systemProperties[u"custom.sendFileEnabled"] = u"true";
    picker.Cancel();
    forward();
    ASSERT_EQ(picker.requests.size(), 1u);
    EXPECT_EQ(picker.requests[0].mode, SelectMode::Forward);
    EXPECT_EQ(picker.requests[0].maxCount, 10);
    EXPECT_TRUE(Im().forwards.empty());
    picker.Confirm({u"carol@kx.test"});
    forward();
    ASSERT_EQ(Im().forwards.size(), 1u);
    // The request names the conversation the file comes from, Bob's, and not Carol, who was picked
    // to receive it.
    EXPECT_EQ(U(Im().forwards[0].request.SessionId), "bob@kx.test");
    // The one tip counted here is the refusal from the beginning. The forward already sent has
    // shown none, as its answer is still outstanding.
    EXPECT_EQ(View().CallsOf("ShowSendFileTips").size(), 1u);  // nothing before the answer
    Im().AnswerForward(-1);
    EXPECT_EQ(Last("ShowSendFileTips"), "ShowSendFileTips 2");
    picker.Confirm({u"carol@kx.test"});
    forward();
    Im().AnswerForward(0);
    EXPECT_EQ(Last("ShowSendFileTips"), "ShowSendFileTips 1");
}

TEST_F(MyFilePresenterTest, ChangedTransfersUpdateTheirItems) {
    Load({File("a", true, 10), File("b", true, 20)});
    Im().files[u"ia"] = Info(3);
    Im().files[u"ia"].TransferSize = 5;
    Im().files[u"ia"].TotalSize = 10;
    // Three kinds of id: one with a running transfer, one without a record and one that is in no
    // list. The last must produce no update.
    std::vector<CString> shown{u"a", u"b", u"gone"};
    View().Raise(IMyFileView::kItemsShown, &shown);
    EXPECT_EQ(View().CallsOf("UpdateMyFileItem"), (std::vector<std::string>{"UpdateMyFileItem a 2", "UpdateMyFileItem b 5"}));
    Im().files[u"ia"] = Info(4, 0);
    Im().ImChanged.Emit(File("a", true, 10));
    ImMsg text = File("b", true, 20);
    // The message is still listed, but its item is no longer a file, so the change must pass
    // without an update.
    text.CItems[0][u"Type"] = u"Text";
    Im().ImChanged.Emit(text);
    EXPECT_EQ(Last("UpdateMyFileItem"), "UpdateMyFileItem a 3");
    // Two updates from the items shown and one from the finished transfer of "a".
    EXPECT_EQ(View().CallsOf("UpdateMyFileItem").size(), 3u);
}

TEST_F(MyFilePresenterTest, OneWindowThatGoesAfterItsCloseEventOrLogout) {
    MyFilePresenter::Open();
    MyFilePresenter::Open();
    ASSERT_EQ(RecordingMyFileView::Made().size(), 1u);
    EXPECT_EQ(View().CallsOf("Activate").size(), 1u);
    // The second Open brings the window to the front and does not set it up again.
    EXPECT_EQ(View().CallsOf("SetTheme").size(), 1u);
    MyFilePresenter* first = MyFilePresenter::Instance();
    View().Raise(IMyFileView::kClose);
    EXPECT_EQ(View().CallsOf("CloseView").size(), 1u);
    EXPECT_EQ(MyFilePresenter::Instance(), nullptr);
    View().Raise(IMyFileView::kPageLoaded);  // a window gone is no longer answered
    EXPECT_TRUE(Im().fileQueries.empty());
    MyFilePresenter::Open();  // a new one at once, while the old one waits for its end
    ASSERT_EQ(RecordingMyFileView::Made().size(), 2u);
    // The old presenter has not been destroyed yet, so the new one cannot have been given its
    // address and the comparison is reliable.
    EXPECT_NE(MyFilePresenter::Instance(), first);
    // The old presenter ends in here. It must not take the new one with it, which the logout below
    // still has to find open.
    Settle();
    Session().SignOut();
    // This is the second window, so its single close comes from the logout and not from the
    // earlier close event.
    EXPECT_EQ(View().CallsOf("CloseView").size(), 1u);
    EXPECT_EQ(MyFilePresenter::Instance(), nullptr);
    Settle();
}

}  // namespace
