// Stored messages as the chat view and the three message lists show them, over preloaded transfer
// records, emoticons, cards and chat rooms: one table of messages of every kind through all four
// conversions, then the single item rules (mentions, voice lengths, emoticons, files, read counts,
// fonts, picture states) and the file entries of the history and my files.
#include "Presenter/Base/MessageItems.h"

#include <filesystem>
#include <string>
#include <vector>

#include "Module/Emoticon/testing/InMemoryEmoticons.h"
#include "Module/Service/Ctrl_/testing/RecordingImFilesCtrl.h"
#include "Module/Service/IApp.h"
#include "Presenter/Base/AudioPlayer.h"
#include "Presenter/Base/EmoticonSet.h"
#include "Presenter/Base/FileEntries.h"
#include "Presenter/Base/TimeTexts.h"
#include "platform/sound/testing/FakePlayer.h"
#include "tests/Presenter/Base/CommonCallFixture.h"
#include "tests/support/TempDir.h"

namespace {

namespace fs = std::filesystem;

// Bob is the other person throughout: the From of received messages and the To of sent ones. The
// room address appears in FromAs, To or SessionId, so a message from Bob counts as room talk only
// where a case puts the room there.
constexpr const char16_t* kBob = u"bob@kx.test";
constexpr const char16_t* kRoom = u"r1@xqconference.kx.test";

// "Type{key=value;…}" of each item, keys in the item's order.
std::vector<std::string> DisplayTexts(const std::vector<ImItem>& items) {
    // The expected strings in the tests list the keys sorted by character code, capitals ahead of
    // small letters, for example Id before length in a shortvideo. A new expectation has to follow
    // that order, because the texts are compared whole.
    std::vector<std::string> out;
    for (const ImItem& item : items) {
        std::string text = U(item.GetType()) + "{";
        // The type already stands in front of the brace, so its own field is left out. A field
        // that is present but empty prints as "Key=;" and an absent one prints nothing, which lets
        // a test tell the two apart.
        for (const auto& [key, value] : item.GetFields())
            if (key != u"Type") text += U(key) + "=" + U(value) + ";";
        out.push_back(text + "}");
    }
    return out;
}

// The tests read state 0 as not started, 1 as preparing, 3 as running and 4 as ended. The result
// matters for state 4, where 0 is success and 1, 2 and 3 are different failures. The default total
// is 1 because a total of 0 is a case of its own, a size not known yet.
ImFileInfo Transfer(int state, int result, const std::string& path = std::string(), std::int64_t done = 0,
                    std::int64_t total = 1) {
    ImFileInfo info;
    info.State = state;
    info.Result = result;
    info.Path = W(path);
    info.TransferSize = done;
    info.TotalSize = total;
    return info;
}

class MessageItemsTest : public CommonCallFixture {
protected:
    // Both controllers are registered before the base SetUp runs. Emoticons() dereferences the
    // instance without creating it, so the emoticon table is filled only at the end, when the
    // instance exists.
    void SetUp() override {
        RegisterModuleOf<ICtrl_Im, RecordingImFilesCtrl>();
        RegisterModuleOf<IEmoticonCtrl, InMemoryEmoticons>();
        CommonCallFixture::SetUp();
        // The emoticon set is static state shared by all tests. It is released before this test's
        // files are written and again in TearDown, so that no test works with paths from another
        // test's folder.
        EmoticonSet::Release();
        const std::string smiley = env.dir / "App/res/smiley/";
        fs::create_directories(smiley + "base");
        fs::create_directories(smiley + "emoji");
        // The codes "/aa" and "aab" overlap on purpose: in "/aab" the first takes the first three
        // characters and the second the last three. The order matters as well, since one test
        // takes the path of "/wx" from the first entry of the set.
        TempDir::Write(smiley + "base/config.xml",
                       "<icons><icon id=\"微笑\" encoding=\"/wx\" src=\"wx.png\"/>"
                       "<icon id=\"aa\" encoding=\"/aa\" src=\"aa.png\"/>"
                       "<icon id=\"aab\" encoding=\"aab\" src=\"aab.png\"/></icons>");
        // The picture is an empty file whose name carries the code point. It is the same character
        // as the \U0001F600 in the message texts.
        TempDir::Write(smiley + "emoji/U+1F600.png", "");
        // These two cards give the labels and senders expected below, and the user's own name is
        // also what a mention of the user is matched against. An address without a card, such as
        // the ghost in the first test, is shown as an unknown user.
        Card(kMe, {{u"name", u"", u"我自己"}});
        Card(kBob, {{u"name", u"", u"鲍勃"}});
        // This is the sole stored emoticon. An item with another id, such as e9 below, finds no
        // entry and falls back to its text.
        Emoticons().items = {{u"e1", u"p1", u"笑脸", 0, u"/pk/e1.png", u""}};
    }
    // The audio player is a singleton, so a clip started in one test would still count as playing
    // in the next. Several tests use the message id "m1", and their voice items would then show
    // Play instead of Normal.
    void TearDown() override {
        EmoticonSet::Release();
        AudioPlayer::DestroyInstance();
        CommonCallFixture::TearDown();
    }

    RecordingImFilesCtrl& Im() { return *ModuleSingleton<RecordingImFilesCtrl>::s_instance; }
    InMemoryEmoticons& Emoticons() { return *ModuleSingleton<InMemoryEmoticons>::s_instance; }

    // A file of a few bytes in the test's folder.
    std::string File(const std::string& name) {
        TempDir::Write(dir / name, "bytes");
        return dir / name;
    }
    // The session is the sender's address, or Bob's when there is no sender. A message from the
    // user therefore lands in a session with the user's own address, and tests of sent messages
    // must set To and SessionId themselves afterwards.
    static ImMsg Msg(const CString& id, const CString& from, std::vector<ImItem> items) {
        ImMsg msg;
        msg.Id = id;
        msg.From = from;
        msg.To = kMe;
        msg.SessionId = from.IsEmpty() ? CString(kBob) : from;
        msg.CItems = std::move(items);
        return msg;
    }
    std::string Image(const char* name) const { return U(GetAppPaths().rootFolder) + "res/image/" + name; }

    TempDir dir;
    // As a fixture member the backend exists before SetUp and is destroyed after TearDown, so it
    // outlives the audio player that TearDown destroys.
    sound::testing::FakePlayerBackend player;
};

TEST_F(MessageItemsTest, EveryKindOfMessageInTheChatViewAndTheThreeLists) {
    StartUi("");
    // The files really exist on disk, because the conversions check for them: a finished transfer
    // whose file is missing is shown as not started.
    const std::string thumb = File("thumb.png"), full = File("full.png"), news = File("news.jpg"),
                      preview = File("preview.jpg");
    // The records cover a finished picture (n1), a finished one whose file was never written (n3),
    // a failed file (f1) and a running video (v1). For the video 3 of 7 bytes give 300 / 7 = 42.8,
    // cut to the progress 42 expected below.
    Im().files = {{u"n1", Transfer(4, 0, news)},      {u"n3", Transfer(4, 0, dir / "deleted.jpg")},
                  {u"img1", Transfer(4, 0, full)},    {u"f1", Transfer(4, 3, "", 3, 7)},
                  {u"v1", Transfer(3, 0, "", 3, 7)}};
    // Thumbnails are a table of their own under the same ids. With img1 in both tables the test
    // can see which picture a view takes, and the preview of the video v1 comes from here rather
    // than from its transfer.
    Im().thumbnails = {{u"img1", Transfer(4, 0, thumb)}, {u"v1", Transfer(4, 0, preview)}};
    // Only m5 has a cached text, and it is the recalled message that comes out with Reedit=True.
    // The other recalled message, m6, has none and gets Reedit=False.
    Im().cachedTexts = {{u"m5", u"原文"}};
    Im().sessionFlags = {{u"m7", 2}};
    CString linkPicture;
    CommonAvatar::GetFixedEntryAvatarPath(FixedEntry::Link, linkPicture);

    // The message carries an error item as well as news, and the news wins in all four
    // conversions. Of the two groups only the first is shown: n9 from the second appears in no
    // expected list.
    ImMsg newsMsg = Msg(u"m1", u"", {{{u"Type", u"Error"}, {u"Text", u"失败"}}});
    newsMsg.NewsItems = {{u"g1", u"", {{{u"Id", u"n1"}, {u"Title", u"标题"}, {u"Desc", u"摘要"}, {u"PicUrl", u"http://p/1"}},
                                       {{u"Id", u"n2"}, {u"Title", u"无图"}},
                                       {{u"Id", u"n3"}, {u"Title", u"删了"}, {u"PicUrl", u"http://p/3"}}}},
                         {u"g2", u"", {{{u"Id", u"n9"}, {u"Title", u"第二组"}}}}};
    // The recalled message still holds its text item "x". None of the expected results contain it,
    // so a recall has to hide content that is still stored.
    ImMsg recalledKnown = Msg(u"m5", kBob, {{{u"Type", u"Text"}, {u"Text", u"x"}}});
    recalledKnown.MsgType = ImMsg::kMsgRecalled;
    ImMsg recalledUnknown = Msg(u"m6", u"ghost@kx.test", {});
    recalledUnknown.MsgType = ImMsg::kMsgRecalled;
    // One item of each kind in a fixed order, which all conversions keep. The text splits into
    // three: "hi", the emoticon "/wx" and the emoji. The voice length is in milliseconds and is
    // shown in seconds, so 12000 becomes 12.
    ImMsg ordinary = Msg(u"m7", kBob,
                         {{{u"Type", u"Text"}, {u"Text", u"hi/wx\U0001F600"}},
                          {{u"Type", u"Image"}, {u"Id", u"img1"}, {u"UserData", u"u1"}, {u"Size", u"100x80"}},
                          {{u"Type", u"Emoticon"}, {u"Id", u"e1"}, {u"Text", u"[笑脸]"}},
                          {{u"Type", u"Voice"}, {u"Id", u"vo1"}, {u"VoiceLength", u"12000"}, {u"IsRead", u"True"}},
                          {{u"Type", u"File"}, {u"Id", u"f1"}, {u"Name", u"a.b.pdf"}, {u"Size", u"7"}},
                          {{u"Type", u"Folder"}, {u"Id", u"d1"}, {u"Name", u"docs"}},
                          {{u"Type", u"shortvideo"}, {u"Id", u"v1"}, {u"length", u"5"}},
                          {{u"Type", u"Function"}, {u"Id", u"fn1"}, {u"Name", u"日程"}, {u"Title", u"会议"}, {u"Desc", u"十点"}},
                          {{u"Type", u"Card"}, {u"Text", u"名片"}}});
    ordinary.SItems = {{{u"Type", u"Font"}, {u"FontSize", u"14px"}}};

    // The three entries differ in how they lack a picture. Without a PicUrl the Path and State are
    // there but empty, while a picture whose file is missing has no Path field at all and the
    // state Before.
    const std::vector<std::string> newsItems = {
        "News{Desc=摘要;Id=n1;Path=" + news + ";State=Success;Title=标题;}",
        "News{Desc=;Id=n2;Path=;State=;Title=无图;}",
        "News{Desc=;Id=n3;State=Before;Title=删了;}",  // finished, but its file is gone
    };
    // These five items look the same in every view. The file f1 ended with result 3, which gives
    // the state Cancel with the reason FileNotFound and forbids continuing. The folder has no
    // transfer record, so it shows zero bytes and Before, has neither Rate nor FailReason, and its
    // Size is empty because the item holds none.
    const std::vector<std::string> tail = {
        "Voice{IsRead=True;State=Normal;VoiceLength=12;}",
        "File{Complete=3;Continue=False;Direct=In;ExpireTime=0;FailReason=FileNotFound;Icon=pdf;IsOffline=True;"
        "IsOnlinePreview=False;Name=a.b.pdf;Rate=0;Size=7;State=Cancel;}",
        "File{Complete=0;Continue=True;Direct=In;ExpireTime=0;Icon=folder;IsOffline=True;IsOnlinePreview=False;"
        "Name=docs;Size=;State=Before;}",
        "shortvideo{Id=v1;length=5;previewpath=" + preview + ";progress=42;}",
        "Function{Desc=十点;Name=日程;Path=" + U(linkPicture) + ";State=;Title=会议;}",
    };
    const std::vector<std::string> text = {"Text{Text=hi;}", "Smiley{Id=微笑;Path=" + U(EmoticonSet::GetBaseEmoticons()[0].path) +
                                                                 ";SmileyType=BaseSmiley;Text=/wx;UserData=微笑;}"};
    // The expected list is put together in message order: text, emoji, the picture and emoticon
    // that differ by view, the common items, then the card. The emoji items come from the
    // conversion itself, so this test checks their place in the list but not their form.
    auto withTail = [&](std::vector<std::string> head, std::vector<std::string> middle, std::vector<std::string> end) {
        std::vector<std::string> items = std::move(head);
        const std::vector<std::string> emoji = DisplayTexts([] {
            std::vector<ImItem> e;
            CommonCall::TextItemToDisplayItems({{u"Text", u"\U0001F600"}}, e);
            return e;
        }());
        items.insert(items.end(), emoji.begin(), emoji.end());
        items.insert(items.end(), middle.begin(), middle.end());
        items.insert(items.end(), tail.begin(), tail.end());
        items.insert(items.end(), end.begin(), end.end());
        return items;
    };
    const std::string thumbImage = "Image{Id=img1;Path=" + thumb + ";Size=100x80;State=Success;UserData=u1;}";
    const std::string emoticon = "Emoticon{Id=e1;PackageId=p1;Path=/pk/e1.png;Text=[笑脸];UserData=;}";

    // The history and the manager list share one expected label, and the forwarding list is held
    // to the same label when the message is offered there.
    struct Case {
        const char* name;
        ImMsg msg;
        int chatKind;
        std::vector<std::string> chatItems;
        int historyKind;  // -1: not offered for forwarding either
        std::string historyLabel;
        std::vector<std::string> historyItems;
        std::vector<std::string> managerItems;
        std::vector<std::string> selectItems;  // empty: refused
    };
    // The item says Resend=true, yet Enable is False because the message has no sender. The user's
    // own error in the row after it says TRUE in capitals and does come out enabled.
    const std::vector<std::string> sendFailed = {"Resend{Enable=False;Text=发送失败;}"};
    // The chat view gives a recalled message only the sender's name and the Reedit flag, while the
    // lists write the full sentence. An error without a sender turns into plain tips in the
    // history, but the user's own error keeps its Resend item. In the ordinary row the manager
    // takes the full picture where the others take the thumbnail, and the history and the manager
    // reduce the emoticon to its text.
    const Case cases[] = {
        {"news before error", newsMsg, 5, newsItems, 3, "图文消息", newsItems, newsItems, newsItems},
        {"sender-less error", Msg(u"m2", u"", {{{u"Type", u"Error"}, {u"Text", u"发送失败"}, {u"Resend", u"true"}}}), 4,
         sendFailed, 1, "系统消息", {"Tips{Text=发送失败;}"}, {"Tips{Text=发送失败;}"}, {}},
        {"own error", Msg(u"m3", kMe, {{{u"Type", u"Error"}, {u"Text", u"超时"}, {u"Resend", u"TRUE"}}}), 4,
         {"Resend{Enable=True;Text=超时;}"}, 2, "系统消息", {"Resend{Enable=True;Text=超时;}"},
         {"Resend{Enable=True;Text=超时;}"}, {}},
        {"tips", Msg(u"m4", u"", {{{u"Type", u"Text"}, {u"Text", u"欢迎"}}}), 2, {"Tips{Text=欢迎;}"}, 1, "系统消息",
         {"Tips{Text=欢迎;}"}, {"Tips{Text=欢迎;}"}, {}},
        {"red packet", Msg(u"m4b", kBob, {{{u"Type", u"RedPacket"}, {u"Text", u"红包"}}}), 2, {"Tips{Text=红包;}"}, 1,
         "系统消息", {"Tips{Text=红包;}"}, {"Tips{Text=红包;}"}, {}},
        {"recalled, known sender", recalledKnown, 3, {"Tips{Reedit=True;Text=鲍勃;}"}, 1, "系统消息",
         {"Tips{Text=鲍勃 已撤回一条消息;}"}, {"Tips{Text=鲍勃 已撤回一条消息;}"}, {}},
        {"recalled, unknown sender", recalledUnknown, 3, {"Tips{Reedit=False;Text=未知用户;}"}, 1, "系统消息",
         {"Tips{Text=未知用户 已撤回一条消息;}"}, {"Tips{Text=未知用户 已撤回一条消息;}"}, {}},
        {"ordinary", ordinary, 0, withTail(text, {thumbImage, emoticon}, {"Card{}"}), 0, "鲍勃",
         withTail(text, {thumbImage, "Text{Text=[笑脸];}"}, {"Text{Text=名片;}"}),
         withTail(text, {"Image{Id=img1;Path=" + full + ";Size=100x80;State=Success;UserData=u1;}", "Text{Text=[笑脸];}"},
                  {"Text{Text=名片;}"}),
         withTail(text, {thumbImage, emoticon}, {"Text{Text=名片;}"})},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ChatItem chat;
        // The three conversions for showing return 1 for every row. Only the one for forwarding
        // may turn a message down.
        EXPECT_EQ(CommonCall::ImToChatItem(c.msg, chat), 1);
        EXPECT_EQ(chat.kind, c.chatKind);
        EXPECT_EQ(chat.msgId, c.msg.Id);
        EXPECT_EQ(chat.dateTime, c.msg.DateTime);
        EXPECT_EQ(DisplayTexts(chat.items), c.chatItems);

        HistoryItem history;
        EXPECT_EQ(CommonCall::ImToHistoryItem(c.msg, history), 1);
        EXPECT_EQ(history.kind, c.historyKind);
        EXPECT_EQ(U(history.label), c.historyLabel);
        EXPECT_EQ(history.time, CommonCall::FormatImTime(c.msg.DateTime, 0));
        // Tips, kind 1, belong to nobody, so the flag needs another kind as well as the user as
        // sender. The own error has kind 2 and is marked as the user's.
        EXPECT_EQ(history.isSelf, c.msg.From == kMe && c.historyKind != 1 ? 1 : 0);
        EXPECT_EQ(DisplayTexts(history.items), c.historyItems);

        ManagerItem manager;
        EXPECT_EQ(CommonCall::ImToManagerItem(c.msg, manager), 1);
        EXPECT_EQ(U(manager.label), c.historyLabel);
        EXPECT_EQ(DisplayTexts(manager.items), c.managerItems);
        EXPECT_FALSE(manager.avatar.avatar.path.IsEmpty());

        SelectItem select;
        // The label is preset so that a refusal can be shown to leave the item alone. A conversion
        // that filled fields first and refused afterwards would fail the checks in the else
        // branch.
        select.label = u"untouched";
        const int offered = CommonCall::ImToSelectItem(c.msg, select);
        EXPECT_EQ(offered, c.selectItems.empty() ? 0 : 1);
        if (offered) {
            EXPECT_EQ(U(select.label), c.historyLabel);
            EXPECT_EQ(DisplayTexts(select.items), c.selectItems);
        } else {
            EXPECT_EQ(select.label, u"untouched");
            EXPECT_TRUE(select.msgId.IsEmpty());
        }
    }

    // the ordinary message's own fields
    ChatItem chat;
    // The ordinary message is converted once more because the loop's results are gone. Its flag 2
    // comes from the session flags set for m7, and it shows no read state because it was received.
    CommonCall::ImToChatItem(ordinary, chat);
    EXPECT_EQ(U(chat.label), "鲍勃");
    EXPECT_EQ(chat.isReceived, 1);
    EXPECT_EQ(chat.flag, 2);
    EXPECT_EQ(chat.showReadState, 0);
    EXPECT_EQ(DisplayTexts(chat.formatItems), std::vector<std::string>{"Font{Size=14;}"});
    HistoryItem history;
    CommonCall::ImToHistoryItem(ordinary, history);
    EXPECT_EQ(DisplayTexts(history.formatItems), std::vector<std::string>{"Font{Size=14;}"});
    // the lists' avatars: news and system entries their fixed pictures, people their own
    ManagerItem newsEntry, systemEntry;
    // The news message has no sender and the recalled one comes from Bob. The first must get the
    // group notice picture, and the second must get a different one.
    CommonCall::ImToManagerItem(newsMsg, newsEntry);
    CommonCall::ImToManagerItem(recalledKnown, systemEntry);
    EXPECT_EQ(U(newsEntry.avatar.avatar.path), Image("icon_groupnotice.png"));
    EXPECT_NE(systemEntry.avatar.avatar.path, newsEntry.avatar.avatar.path);
    // the history's pictures
    std::vector<HistoryImageRecord> images;
    // Only the Image item yields a record, although the message also holds an emoticon and a video
    // with a preview. The path is the thumbnail, not the full picture.
    CommonCall::ImToHistoryImageItems(ordinary, images);
    ASSERT_EQ(images.size(), 1u);
    EXPECT_EQ(images[0].msgId, u"m7");
    EXPECT_EQ(images[0].id, u"img1");
    EXPECT_EQ(U(images[0].path), thumb);
}

TEST_F(MessageItemsTest, MentionsCountOnlyInChatRoomsAndEverybodyOnlyAsAWholeWord) {
    // After the token for everybody a Latin letter or a digit makes a longer word and cancels the
    // mention, while Chinese text directly behind it does not. Nothing is asked of the character
    // in front, so "me@all" counts. The user's name must match whole: a space inside it breaks the
    // match.
    const struct {
        const char16_t* from;
        const char16_t* fromAs;
        const char16_t* text;
        bool atMe;
    } cases[] = {
        {kBob, kRoom, u"hi @all", true},
        {kBob, kRoom, u"@All, look", true},
        {kBob, kRoom, u"@allen look", false},  // a longer word only begins with the token
        {kBob, kRoom, u"@all2", false},
        {kBob, kRoom, u"@all你好", true},
        {kBob, kRoom, u"@所有人", true},
        {kBob, kRoom, u"@全体成员请看", true},
        {kBob, kRoom, u"@我自己你好", true},  // names are often followed directly by text
        {kBob, kRoom, u"@我 自己", false},
        {kBob, kRoom, u"me@all", true},
        {kBob, kRoom, u"mail @", false},
        {kBob, kRoom, u"@al", false},
        {kBob, kBob, u"@all", false},  // a one-to-one conversation never
        {kMe, kRoom, u"@all", false},  // nor the user's own message
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(U(c.text));
        // The image item in front carries "@all" too. The rows expecting false would fail if text
        // outside Text items were searched.
        ImMsg msg = Msg(u"m", c.from, {{{u"Type", u"Image"}, {u"Text", u"@all"}}, {{u"Type", u"Text"}, {u"Text", c.text}}});
        msg.FromAs = c.fromAs;
        EXPECT_EQ(msg.IsAtMe(), c.atMe);
        ChatItem chat;
        CommonCall::ImToChatItem(msg, chat);
        EXPECT_EQ(chat.isAtMe, c.atMe ? 1 : 0);
        // The message before it has no items and mentions nobody. The list counts as a mention as
        // soon as one message in it does, not just the first.
        EXPECT_EQ(CommonCall::HasAtMeIm({Msg(u"x", kBob, {}), msg}), c.atMe);
    }
}

TEST_F(MessageItemsTest, SingleItemsTheirNumbersAndStates) {
    Im().files = {{u"fa", Transfer(1, 0)},           {u"fb", Transfer(3, 0, "", 3, 7)}, {u"fc", Transfer(4, 0)},
                  {u"fd", Transfer(4, 1)},           {u"fe", Transfer(4, 2)},          {u"ff", Transfer(0, 0)},
                  {u"vz", Transfer(3, 0, "", 5, 0)}};
    // These three records need a flag that Transfer() does not set: a file still offered by the
    // other side, one sent over a direct connection, and an upload.
    Im().files[u"fp"] = Transfer(3, 0);
    Im().files[u"fp"].IsRemote = true;
    Im().files[u"fl"] = Transfer(4, 0);
    Im().files[u"fl"].IsOnline = true;
    Im().files[u"fu"] = Transfer(3, 0, "", 1, 2);
    Im().files[u"fu"].IsUpload = true;
    // The expected text has two forms. Items other than files are compared in full, while files
    // use a short summary that leaves out Complete when 0, IsOffline when True and Direct when In.
    // The voice lengths are cut and not rounded: 900 ms gives 0 and 1000 ms gives 1. A missing or
    // unreadable length gives 0.
    const struct {
        ImItem item;
        const char* expected;
    } cases[] = {
        {{{u"Type", u"Voice"}, {u"VoiceLength", u"900"}}, "Voice{IsRead=;State=Normal;VoiceLength=0;}"},
        {{{u"Type", u"Voice"}, {u"VoiceLength", u"1000"}}, "Voice{IsRead=;State=Normal;VoiceLength=1;}"},
        {{{u"Type", u"Voice"}, {u"VoiceLength", u"12x00"}}, "Voice{IsRead=;State=Normal;VoiceLength=0;}"},
        {{{u"Type", u"Voice"}}, "Voice{IsRead=;State=Normal;VoiceLength=0;}"},
        {{{u"Type", u"Emoticon"}, {u"Id", u"e9"}, {u"Text", u"[旧]"}, {u"UserData", u"d"}}, "Text{Text=[旧];UserData=d;}"},
        {{{u"Type", u"File"}, {u"Id", u"fa"}}, "Prepare Continue=True"},
        {{{u"Type", u"File"}, {u"Id", u"fb"}}, "Transfer Continue=True Complete=3"},
        {{{u"Type", u"File"}, {u"Id", u"fc"}}, "Success Continue=True"},
        {{{u"Type", u"File"}, {u"Id", u"fd"}}, "Cancel Continue=True FailReason=FileRemoved"},
        {{{u"Type", u"File"}, {u"Id", u"fe"}}, "Cancel Continue=True FailReason=Canceled"},
        {{{u"Type", u"File"}, {u"Id", u"ff"}}, "Before Continue=True"},
        {{{u"Type", u"File"}, {u"Id", u"fp"}}, "PeerSend Continue=False"},
        {{{u"Type", u"File"}, {u"Id", u"fl"}}, "Success Continue=False IsOffline=False"},
        {{{u"Type", u"File"}, {u"Id", u"fu"}}, "Transfer Continue=True Complete=1 Direct=Out"},
        {{{u"Type", u"shortvideo"}, {u"Id", u"vz"}}, "shortvideo{Id=vz;length=;previewpath=;progress=0;}"},  // no size yet
        {{{u"Type", u"shortvideo"}, {u"Id", u"vn"}}, "shortvideo{Id=vn;length=;previewpath=;}"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.expected);
        ImMsg msg = Msg(u"m1", kBob, {c.item});
        ChatItem chat;
        CommonCall::ImToChatItem(msg, chat);
        // The count is asserted because the code below indexes the first item.
        ASSERT_EQ(chat.items.size(), 1u);
        if (c.item.GetType() != u"File") {
            EXPECT_EQ(DisplayTexts(chat.items)[0], c.expected);
            continue;
        }
        const ImItem& file = chat.items[0];
        std::string got = U(file.GetField(u"State")) + " Continue=" + U(file.GetField(u"Continue"));
        // Complete holds the bytes done and not a percentage: 3 of 7 bytes give 3 here, while the
        // progress of a video with the same numbers is 42.
        if (file.GetField(u"Complete") != u"0") got += " Complete=" + U(file.GetField(u"Complete"));
        if (file.HasField(u"FailReason")) got += " FailReason=" + U(file.GetField(u"FailReason"));
        if (file.GetField(u"IsOffline") != u"True") got += " IsOffline=" + U(file.GetField(u"IsOffline"));
        if (file.GetField(u"Direct") != u"In") got += " Direct=" + U(file.GetField(u"Direct"));
        EXPECT_EQ(got, c.expected);
    }

    // a voice clip playing now
    const std::string clip = File("clip.wav");
    // Playing is matched by the message id. The voice items in the loop above belong to "m1" as
    // well and expect Normal, so the clip may start only after the loop.
    ASSERT_TRUE(AudioPlayer::GetInstance()->Play(u"m1", W(clip), u""));
    ChatItem playing;
    CommonCall::ImToChatItem(Msg(u"m1", kBob, {{{u"Type", u"Voice"}, {u"VoiceLength", u"3000"}}}), playing);
    EXPECT_EQ(DisplayTexts(playing.items)[0], "Voice{IsRead=;State=Play;VoiceLength=3;}");

    // overlapping emoticon codes: no empty text in between, unlike the split of typed text
    std::vector<ImItem> runs;
    // Counting from 0, "/aa" covers characters 1 to 3 and "aab" covers 2 to 4. Both are reported
    // although they share two letters, and the plain text goes on at character 5 with "!".
    CommonCall::TextItemToDisplayItems({{u"Text", u"x/aab!"}}, runs);
    std::vector<std::string> types;
    for (const ImItem& run : runs) types.push_back(U(run.GetType()) + ":" + U(run.GetText()));
    EXPECT_EQ(types, (std::vector<std::string>{"Text:x", "Smiley:/aa", "Smiley:aab", "Text:!"}));
}

TEST_F(MessageItemsTest, ReadCountsOfSentMessagesAndFontSizes) {
    // The room has five members including the user. A sent message that nobody has read yet
    // therefore counts four unread, since the sender is not counted.
    GroupInfo room;
    room.Id = kRoom;
    room.Users = {u"a@kx.test", u"b@kx.test", u"c@kx.test", u"d@kx.test", kMe};
    Groups().AddGroup(room);
    // A stored -1 means unread by everyone, and the number of people is worked out from the
    // receiver: 1 for a person, 4 for the room. For a room that is not known it stays -1. The
    // value -2 turns the read state off and is passed on, and an id without a record, such as
    // "none", counts as read.
    Im().readDetails = {{u"one", -1}, {u"room", -1}, {u"gone", -1}, {u"read", 0}, {u"off", -2}};
    const struct {
        const char16_t* id;
        const char16_t* from;
        const char16_t* to;
        const char16_t* session;
        int show, count;
    } cases[] = {
        {u"one", kMe, kBob, kBob, 1, 1},
        {u"room", kMe, kRoom, kRoom, 1, 4},
        {u"gone", kMe, u"r9@xqconference.kx.test", u"r9@xqconference.kx.test", 1, -1},  // an unknown room
        {u"read", kMe, kBob, kBob, 1, 0},
        {u"off", kMe, kBob, kBob, 0, -2},
        {u"none", kMe, kBob, kBob, 1, 0},
        {u"one", kBob, kMe, kBob, 0, 0},  // received
        {u"one", kMe, kMe, kMe, 0, 0},    // to oneself
        {u"one", kMe, u"news@dururodi.kx.test", u"news@dururodi.kx.test", 0, 0},  // a public account
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(U(c.id) + " " + U(c.session));
        ImMsg msg = Msg(c.id, c.from, {{{u"Type", u"Text"}, {u"Text", u"t"}}});
        // Msg() addresses everything to the user, so the receiver and the session are replaced
        // here. Otherwise each row sent by the user would look like a message to oneself.
        msg.To = c.to;
        msg.SessionId = c.session;
        ChatItem chat;
        CommonCall::ImToChatItem(msg, chat);
        EXPECT_EQ(chat.showReadState, c.show);
        EXPECT_EQ(chat.unreadCount, c.count);
    }
    // This is the message "one" that showed one unread reader above. With receipts off, both
    // values drop to 0. The switch stays off for the rest of the test, so the rows that need it
    // come first.
    Im().receiptsOn = false;
    ChatItem off;
    ImMsg sent = Msg(u"one", kMe, {{{u"Type", u"Text"}, {u"Text", u"t"}}});
    sent.To = sent.SessionId = kBob;
    CommonCall::ImToChatItem(sent, off);
    EXPECT_EQ(off.showReadState, 0);
    EXPECT_EQ(off.unreadCount, 0);

    // An empty size gives no font item at all, while one that cannot be read gives an item with an
    // empty Size. Only "14px" leaves a number, 14.
    const struct {
        const char16_t* fontSize;
        std::vector<std::string> items;
    } fonts[] = {
        {u"14px", {"Font{Size=14;}"}}, {u"1", {"Font{Size=;}"}}, {u"", {}}, {u"bigpx", {"Font{Size=;}"}},
    };
    for (const auto& f : fonts) {
        SCOPED_TRACE(U(f.fontSize));
        ImMsg msg = Msg(u"m", kBob, {{{u"Type", u"Text"}, {u"Text", u"t"}}});
        // The Layout item has a FontSize too. Its 9px must not show up, because only the Font item
        // describes the font.
        msg.SItems = {{{u"Type", u"Font"}, {u"FontSize", f.fontSize}}, {{u"Type", u"Layout"}, {u"FontSize", u"9px"}}};
        ChatItem chat;
        CommonCall::ImToChatItem(msg, chat);
        EXPECT_EQ(DisplayTexts(chat.formatItems), f.items);
        HistoryItem history;
        CommonCall::ImToHistoryItem(msg, history);
        EXPECT_EQ(DisplayTexts(history.formatItems), f.items);
    }
}

TEST_F(MessageItemsTest, PictureStatesOfImagesAndLinkCards) {
    const std::string upload = File("up.png"), local = File("local.png");
    Im().files = {{u"i1", Transfer(3, 0)}, {u"i2", Transfer(4, 2)}, {u"i3", Transfer(4, 0, dir / "gone.png")},
                  {u"i4", Transfer(1, 0, upload)}};
    Im().files[u"i4"].IsUpload = true;
    // This copies the table, so it has to come after the upload flag is set on i4. A later change
    // to the files would not reach the thumbnails.
    Im().thumbnails = Im().files;  // the chat view shows thumbnails, link cards their pictures
    // An upload in state 1 already counts as Transfer for a picture. Without a record, as for i5
    // and i6, the LocalPath decides, and only when its file exists. A link card with a PicUrl
    // follows the same states, and i9 without a record is Before.
    const struct {
        ImItem item;
        const char* state;
        std::string path;
    } cases[] = {
        {{{u"Type", u"Image"}, {u"Id", u"i1"}}, "Transfer", ""},
        {{{u"Type", u"Image"}, {u"Id", u"i2"}}, "Cancel", ""},
        {{{u"Type", u"Image"}, {u"Id", u"i3"}}, "Before", ""},  // finished, then deleted
        {{{u"Type", u"Image"}, {u"Id", u"i4"}}, "Transfer", upload},  // an upload shows its own file
        {{{u"Type", u"Image"}, {u"Id", u"i5"}, {u"LocalPath", W(local)}}, "Success", local},
        {{{u"Type", u"Image"}, {u"Id", u"i6"}, {u"LocalPath", W(dir / "no.png")}}, "Before", ""},
        {{{u"Type", u"Function"}, {u"Id", u"i1"}, {u"PicUrl", u"http://p"}}, "Transfer", ""},
        {{{u"Type", u"Function"}, {u"Id", u"i2"}, {u"PicUrl", u"http://p"}}, "Cancel", ""},
        {{{u"Type", u"Function"}, {u"Id", u"i3"}, {u"PicUrl", u"http://p"}}, "Before", ""},
        {{{u"Type", u"Function"}, {u"Id", u"i9"}, {u"PicUrl", u"http://p"}}, "Before", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(U(c.item.GetType()) + " " + U(c.item.GetId()));
        ChatItem chat;
        CommonCall::ImToChatItem(Msg(u"m", kBob, {c.item}), chat);
        ASSERT_EQ(chat.items.size(), 1u);
        EXPECT_EQ(U(chat.items[0].GetField(u"State")), c.state);
        EXPECT_EQ(U(chat.items[0].GetField(u"Path")), c.path);
    }
}

// ---- file entries

TEST_F(MessageItemsTest, PercentTextsDisplayStatesAndUsability) {
    // The text is at least two characters wide, so 0 is written with a leading space. Parts of a
    // percent are cut off: 1 of 1000 is 0.1 and becomes " 0". A total of 0 and a negative amount
    // also give " 0", so neither a division by zero nor a negative number is ever shown.
    const struct {
        std::int64_t done, total;
        const char* percent;
    } percents[] = {{0, 7, " 0"}, {3, 7, "42"}, {7, 7, "100"}, {5, 0, " 0"}, {-3, 7, " 0"}, {1, 1000, " 0"}};
    for (const auto& p : percents) {
        SCOPED_TRACE(p.percent);
        EXPECT_EQ(U(CommonCall::GetPercentText(Transfer(3, 0, "", p.done, p.total))), p.percent);
    }

    // The display state is 0 for a file the other side still offers, 1 while preparing, 2 while
    // running, 3 when done, 4 when failed and 5 when not started. An offered file that has ended
    // shows 3 or 4 like the others, but stays unusable. Of the two failures tested without a flag,
    // result 3 makes the file unusable and result 1 does not.
    const struct {
        bool lan, peer;
        int state, result;
        int display;
        bool usable;
    } states[] = {
        {false, true, 3, 0, 0, false},  {false, true, 4, 0, 3, false}, {false, true, 4, 2, 4, false},
        {false, false, 1, 0, 1, true},  {false, false, 2, 0, 1, true}, {false, false, 3, 0, 2, true},
        {false, false, 4, 0, 3, true},  {false, false, 4, 3, 4, false}, {false, false, 4, 1, 4, true},
        {false, false, 0, 0, 5, true},  {true, false, 4, 0, 3, false},
    };
    for (const auto& s : states) {
        SCOPED_TRACE(std::to_string(s.lan) + std::to_string(s.peer) + " " + std::to_string(s.state) + "/" +
                     std::to_string(s.result));
        ImFileInfo info = Transfer(s.state, s.result);
        info.IsOnline = s.lan;
        info.IsRemote = s.peer;
        EXPECT_EQ(CommonCall::GetTransferDisplayState(info), s.display);
        EXPECT_EQ(info.IsUsable(), s.usable);
    }
}

TEST_F(MessageItemsTest, KindTextsAndIconsByExactExtension) {
    const std::string folder = env.dir / "App/res/image/fileicon/";
    fs::create_directories(folder);
    TempDir::Write(folder + "config.xml",
                   "<icons><icon ext=\"PDF\" icon=\"upper.png\"/><icon ext=\"pdf\" icon=\"pdf.png\"/>"
                   "<icon ext=\"pdf\" icon=\"second.png\"/></icons>");
    // Only the part after the last dot counts, and it is compared with its case: "Pdf" matches
    // neither "PDF" nor "pdf" and gets the unknown icon. Of two entries for "pdf" the first wins.
    // A folder ignores its name. The icon files themselves are not written, so the paths are
    // returned without the files being there.
    const struct {
        const char16_t* type;
        const char16_t* name;
        const char* kind;
        const char* icon;
    } cases[] = {
        {u"File", u"a.b.pdf", "pdf", "pdf.png"}, {u"File", u"R.PDF", "PDF", "upper.png"},
        {u"File", u"R.Pdf", "Pdf", "unknown.png"}, {u"File", u"README", "", "unknown.png"},
        {u"File", u"end.", "", "unknown.png"},    {u"Folder", u"x.pdf", "folder", "folder.png"},
        {u"MsgFile", u"m.pdf", "pdf", "pdf.png"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(U(c.name));
        const ImItem item{{u"Type", c.type}, {u"Name", c.name}};
        EXPECT_EQ(U(CommonCall::GetFileKindText(item)), c.kind);
        EXPECT_EQ(U(CommonCall::GetFileIconPath(item)), folder + c.icon);
    }
    // The lookups above have already used the configuration. That the icon is unknown once the
    // file is removed shows that the list is not kept from earlier calls.
    fs::remove(folder + "config.xml");
    EXPECT_EQ(U(CommonCall::GetFileIconPath({{u"Name", u"a.pdf"}})), folder + "unknown.png");
}

TEST_F(MessageItemsTest, HistoryFilesAndMyFilesFromTheirTransfers) {
    // The offered file and the direct one both stand at 1 of 4 bytes, so each has 25 percent. They
    // differ only in the flag, which decides the display state and whether the entry is listed.
    ImFileInfo offered = Transfer(3, 0, "", 1, 4);
    offered.IsRemote = true;
    ImFileInfo lan = Transfer(3, 0, "", 1, 4);
    lan.IsOnline = true;
    Im().files = {{u"f1", Transfer(3, 0, "", 3, 7)}, {u"f2", offered}, {u"f3", lan}};
    // The offered file f2 is not listed, yet its entry is filled like the others. For f9 there is
    // no transfer record, so the percentage stays the plain "0" and does not get the padded form
    // with a space.
    const struct {
        const char16_t* id;
        bool listed;
        int display, isOffline, notLanOrPeer;
        const char* percent;  // of the history entry and of a refreshed my-files entry
    } cases[] = {
        {u"f1", true, 2, 1, 1, "42"},
        {u"f2", false, 0, 1, 0, "25"},
        {u"f3", true, 2, 0, 0, "25"},
        {u"f9", true, 5, 1, 1, "0"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(U(c.id));
        ImMsg msg = Msg(u"m1", kBob, {{{u"Type", u"File"}, {u"Id", c.id}, {u"Name", u"r.txt"}, {u"Size", u"700"},
                                       {u"FileId", u"srv1"}}});
        HistoryFileItem history;
        EXPECT_EQ(CommonCall::ImToHistoryFileItem(msg, history), c.listed);
        EXPECT_EQ(history.displayState, c.display);
        EXPECT_EQ(history.isOffline, c.isOffline);
        EXPECT_EQ(U(history.percent), c.percent);
        EXPECT_EQ(U(history.sender), "鲍勃");
        // The size comes from the message item, which says 700, and not from the transfer, whose
        // total is 7 or 4 bytes in these cases.
        EXPECT_EQ(history.size, 700);
        ASSERT_EQ(history.items.size(), 1u);
        EXPECT_EQ(U(history.items[0].GetField(u"ExpireTime")), "0");

        MyFileItem mine;
        EXPECT_EQ(CommonCall::ImToFileEntry(msg, mine), c.listed);
        EXPECT_EQ(mine.displayState, c.display);
        EXPECT_EQ(mine.isOffline, c.isOffline);
        EXPECT_EQ(mine.notLanOrPeer, c.notLanOrPeer);
        EXPECT_EQ(U(mine.percent), "0");  // until its progress is asked for
        EXPECT_EQ(mine.received, 1);
        EXPECT_EQ(U(mine.sessionName), "鲍勃");
        EXPECT_EQ(U(mine.kindText), "txt");
        EXPECT_EQ(mine.size, 700);
        EXPECT_EQ(U(mine.fileId), "srv1");
        EXPECT_EQ(mine.time, msg.DateTime);
        // The refresh finds the transfer again by the entry's file. For f2 it returns false and
        // still sets the percentage to 25, so the return value does not tell whether the text was
        // updated.
        EXPECT_EQ(CommonCall::FillFileItemProgress(mine), c.listed);
        EXPECT_EQ(U(mine.percent), c.display == 5 ? "0" : c.percent);
    }
    // the transfer ends: the entry shows it done
    MyFileItem entry;
    CommonCall::ImToFileEntry(Msg(u"m1", kBob, {{{u"Type", u"File"}, {u"Id", u"f1"}}}), entry);
    // The entry was made while the transfer ran at 3 of 7 bytes, and replacing the record does not
    // change it. Only the refresh below brings state 3 and 100 percent.
    Im().files[u"f1"] = Transfer(4, 0, "", 7, 7);
    EXPECT_TRUE(CommonCall::FillFileItemProgress(entry));
    EXPECT_EQ(entry.displayState, 3);
    EXPECT_EQ(U(entry.percent), "100");

    // a message without content items: only its own fields
    MyFileItem empty;
    EXPECT_FALSE(CommonCall::ImToFileEntry(Msg(u"m2", kMe, {}), empty));
    EXPECT_EQ(empty.msgId, u"m2");
    EXPECT_EQ(empty.received, 0);
    EXPECT_TRUE(empty.fileItemId.IsEmpty());
    // The state is still 0 here, while a file without a transfer record gets 5. Without a content
    // item the conversion stops before it looks at transfers.
    EXPECT_EQ(empty.displayState, 0);
}

}  // namespace
