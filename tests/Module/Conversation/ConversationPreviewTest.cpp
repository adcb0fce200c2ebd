// The previews of the conversation list in the three languages, translated by the user interface's own
// translator from the program's resources (as the application installs it).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Module/Conversation/ConversationCtrl.h"
#include "Module/Service/Config.h"
#include "Module/Service/ModuleRegistry.h"
#include "UI/UIApplication.h"
#include "tests/support/AppEnvironment.h"
#include "tests/support/Text.h"

namespace {

// An item is a map from field names to values. Without `field` it has its type alone, which is all
// that the previews with a fixed text need.
ImItem Item(const char16_t* type, const char16_t* field = nullptr, const char16_t* value = nullptr) {
    ImItem item{{ImField::kType, type}};
    if (field) item[field] = value;
    return item;
}

// The session and the sender are the same in each message, so the id and sender of the resulting
// entries can be checked against one constant.
ImMsg Message(std::vector<ImItem> items) {
    ImMsg msg;
    msg.Id = u"m";
    msg.SessionId = u"bob@kx.test";
    msg.From = u"bob@kx.test";
    msg.CItems = std::move(items);
    return msg;
}

// `type` is the type expected of the entry, not of the message. `keepsSender` is false where the
// entry's InnerId is expected to be empty.
struct PreviewCase {
    const char* what;
    ImMsg msg;
    int type;
    const char16_t* cn;
    const char16_t* en;
    const char16_t* tw;
    bool keepsSender = true;
};

std::vector<PreviewCase> Cases() {
    // The text item stays in the message, so the expected preview also shows that a recalled text
    // is not displayed.
    ImMsg recalled = Message({Item(ImType::kText, ImField::kText, u"oops")});
    recalled.MsgType = ImMsg::kMsgRecalled;
    ImMsg news = Message({});
    ImItem article{{ImField::kType, ImType::kNews}, {ImField::kTitle, u"Quarterly results"}};
    // The title of the first article in the first group is the preview. The second article and the
    // second group are there to show that they are passed over.
    news.NewsItems = {ImNews{u"n1", u"", {article, ImItem{{ImField::kTitle, u"second"}}}},
                      ImNews{u"n2", u"", {ImItem{{ImField::kTitle, u"other group"}}}}};
    // The text item must not be used as a substitute: once a message has news items they decide
    // the preview, even when the group is empty and the result is an empty text.
    ImMsg emptyNews = Message({Item(ImType::kText, ImField::kText, u"not shown")});
    emptyNews.NewsItems = {ImNews{u"n1", u"", {}}};
    // A red packet alone gives type 10, but with a text after it type 0, and in both cases the
    // sender is dropped. The "%d" in the unknown type's name must come out unchanged, so the name
    // is not treated as a format. Items that have a text of their own show it alike in the three
    // languages.
    return {
        {"file", Message({Item(ImType::kFile)}), 0, u"[文件]", u"[File]", u"[檔案]"},
        {"message file", Message({Item(ImType::kMsgFile)}), 0, u"[文件]", u"[File]", u"[檔案]"},
        {"folder", Message({Item(ImType::kFolder)}), 0, u"[文件]", u"[File]", u"[檔案]"},
        {"voice", Message({Item(ImType::kVoice)}), 0, u"[语音]", u"[Voice]", u"[語音]"},
        {"short video", Message({Item(ImType::kShortVideo)}), 0, u"[视频]", u"[Video]", u"[視頻]"},
        {"custom", Message({Item(ImType::kCustomMsgType)}), 0, u"[自定义]", u"[Custom]", u"[自定義]"},
        {"image then text, line break kept",
         Message({Item(ImType::kImage), Item(ImType::kText, ImField::kText, u"see\nthis")}), 0, u"[图片]see\nthis",
         u"[Image]see\nthis", u"[圖片]see\nthis"},
        {"emoticon and error texts",
         Message({Item(ImType::kEmoticon, ImField::kText, u"/smile"), Item(ImType::kError, ImField::kText, u"!")}), 0,
         u"/smile!", u"/smile!", u"/smile!"},
        {"function", Message({Item(ImType::kFunction, ImField::kName, u"Approve")}), 0, u"[Approve]", u"[Approve]",
         u"[Approve]"},
        {"recalled", recalled, 10, u"已撤回一条消息", u"has recalled a message.", u"已回收了一則訊息"},
        {"red packet", Message({Item(ImType::kRedPacket)}), 10, u"收到一个红包，请到手机端接收",
         u"Red Packet received,View on phone.", u"收到一个红包，請到手機端查看", false},
        {"red packet then text", Message({Item(ImType::kRedPacket), Item(ImType::kText, ImField::kText, u" ok")}), 0,
         u"收到一个红包，请到手机端接收 ok", u"Red Packet received,View on phone. ok", u"收到一个红包，請到手機端查看 ok",
         false},
        {"unknown type, put in as text", Message({Item(u"Vote %d")}), 0,
         u"当前版本不支持该消息类型[Vote %d]，请升级至最新版本。",
         u"Update to the latest version to view this message[Vote %d].",
         u"當前版本不支持該消息[Vote %d]，請升級至最新版本。"},
        {"type names are case-sensitive", Message({Item(u"image")}), 0,
         u"当前版本不支持该消息类型[image]，请升级至最新版本。", u"Update to the latest version to view this message[image].",
         u"當前版本不支持該消息[image]，請升級至最新版本。"},
        {"news", news, 0, u"Quarterly results", u"Quarterly results", u"Quarterly results"},
        {"news group without articles", emptyNews, 0, u"", u"", u""},
        {"no items", Message({}), 0, u"", u"", u""},
    };
}

class ConversationPreviewTest : public ::testing::Test {
protected:
    // Start calls this too, before a user interface may exist, hence the check. Uninit has to come
    // before the instance is destroyed.
    void TearDown() override {
        if (UIApplication::Exists()) {
            UIApplication::GetInstance()->Uninit();
            UIApplication::DestroyInstance();
        }
    }
    // The user interface up in the language of the setting.
    void Start(const std::string& language) {
        // The order matters. The old user interface goes first, the setting is written before the
        // modules are loaded anew, and the new user interface starts last, on top of them. Without
        // the shutdown and reset, the configuration of the previous language would still be
        // registered.
        TearDown();
        env.WritePublicConfig("[AppInfo]\r\nLanguage=" + language + "\r\n");
        ModuleRegistry::Instance().ShutdownAll();
        ModuleRegistry::Instance().Reset();
        RegisterModuleOf<IConfig, CConfig>();
        env.LoadModules<AppEnvironment::Threads::None>();
        UIApplication::GetInstance()->Init();
    }
    // Both functions ask for the instance when they are called and keep no pointer to it, so they
    // still work after Start has replaced it.
    static ImLocale Locale() {
        return {[] { return UIApplication::GetInstance()->GetLanguageIndex(); },
                [](const CString& key, const CString& context) {
                    return UIApplication::GetInstance()->Translate(key, context);
                }};
    }

    AppEnvironment env;
};

TEST_F(ConversationPreviewTest, PreviewsMatchTheTableInEachLanguage) {
    const std::vector<PreviewCase> cases = Cases();
    for (const char* language : {"CN", "EN", "TW"}) {
        Start(language);
        std::vector<ImMsg> msgs;
        for (const PreviewCase& c : cases) msgs.push_back(c.msg);
        std::vector<ConversationInfo> entries;
        ConversationCtrl::MsgToConversation(msgs, entries, Locale());
        // The messages share one session but are not merged here: each gives its own entry, in
        // input order, so entries[i] belongs to cases[i]. The assertion also guards the indexing
        // below.
        ASSERT_EQ(entries.size(), cases.size());
        for (std::size_t i = 0; i < cases.size(); ++i) {
            const PreviewCase& c = cases[i];
            SCOPED_TRACE(std::string(language) + ": " + c.what);
            // The first letter is enough to pick the column: C, E, and T for the remaining one.
            const char16_t* expected = language[0] == 'C' ? c.cn : language[0] == 'E' ? c.en : c.tw;
            EXPECT_EQ(U(entries[i].Content), U(CString(expected)));
            EXPECT_EQ(entries[i].Type, c.type);
            EXPECT_EQ(entries[i].InnerId, c.keepsSender ? CString(u"bob@kx.test") : CString());
            EXPECT_EQ(entries[i].Id, u"bob@kx.test");
            EXPECT_FALSE(entries[i].IsTop);
        }
    }
}

}  // namespace
