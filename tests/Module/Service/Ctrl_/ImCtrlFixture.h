#pragma once
// The message controller signed in over the real message protocol module on the recording XMPP client,
// the real message store and conversation list in the test's folder, the recording file controller, the
// session's modules, the manual dispatcher and a manual clock; the login's synchronisation is answered
// as a server with nothing to fetch.
#include <string>
#include <vector>

#include "Module/Conversation/ConversationCtrl.h"
#include "Module/Conversation/ConversationStorage.h"
#include "Module/File/FileProto.h"
#include "Module/File/testing/RecordingFileCtrl.h"
#include "Module/Service/Ctrl_/Ctrl_Im.h"
#include "Module/Service/DbManager.h"
#include "Module/Service/Proto_/Proto_Im.h"
#include "Module/Service/Proto_/Proto_Others.h"
#include "Module/Service/Storage_/Storage_Im.h"
#include "base/TimeHelper.h"
#include "tests/Module/Service/Ctrl_/SessionFixture.h"

class ImCtrlFixture : public SessionFixture {
protected:
    void RegisterMoreModules() override {
        RegisterModuleOf<IConversationCtrl, ConversationCtrl>();
        RegisterModuleOf<IConversationStorage, ConversationStorage>();
        RegisterModuleOf<IFileCtrl, RecordingFileCtrl>();
        RegisterModuleOf<IFileProto, FileProto>();
        RegisterModuleOf<IDbManager, DbManager>();
        RegisterModuleOf<IProto_Im, CProto_Im>();
        RegisterModuleOf<IProto_Others, CProto_Others>();
        RegisterStore();
        RegisterModuleOf<ICtrl_Im, CCtrl_Im>();
    }
    // The message store's module (a test may watch the real one through a subclass).
    virtual void RegisterStore() { RegisterModuleOf<IStorage_Im, CStorage_Im>(); }
    void SetUp() override {
        SessionFixture::SetUp();
        ctrl = ModuleSingleton<CCtrl_Im>::s_instance;
        store = GetModule<IStorage_Im>();
        files = ModuleSingleton<RecordingFileCtrl>::s_instance;
        conversations = GetModule<IConversationCtrl>();
        BeforeSignIn();
        SignIn();
        AnswerLevelZero();
        Pump();
        // The store's key: the databases open.
        AnswerResult("getSystemProperty>",
                     "<getSystemProperty><property key='client.secretKey' value='k3y'/></getSystemProperty>");
        Pump();
        AnswerSync();
        viz->ClearSent();
    }
    // Called once the modules are loaded, before the sign-in.
    virtual void BeforeSignIn() {}

    // Answers the synchronisation's waiting requests as a server with nothing to fetch: no unprocessed
    // message, an empty last page, and the history complete.
    void AnswerSync() {
        for (int i = 0; i < 10; ++i) {
            const bool any = AnswerResult("queryArchive", "<queryArchive><count>0</count><archives/></queryArchive>") |
                             AnswerResult("queryRecentArchive", Page("queryRecentArchive", "", "")) |
                             AnswerResult("queryHistoryArchive", Page("queryHistoryArchive", "", ""));
            Pump();
            if (!any) break;
        }
    }
    static std::string Page(const std::string& op, const std::string& key, const std::string& archives) {
        return "<" + op + "><queryContext>" + key + "</queryContext><archives>" + archives + "</archives></" + op + ">";
    }

    // Runs every queue (configuration answers, the store's thread, the UI thread) until nothing moves.
    void Pump() {
        for (int i = 0; i < 20; ++i) {
            rpc->RunReplies();
            const int ran = env.Dispatcher().RunUntilIdle();
            win32::PumpPendingMessages();
            if (ran == 0 && i > 2) break;
        }
    }
    std::vector<ImMsg> Stored(const CString& session) {
        std::vector<ImMsg> msgs;
        store->GetMsgs(session, TimeHelper::kEpoch, msgs, CString(), 0, 1000, false);
        return msgs;
    }
    // The general configuration's next answer, from (name, value) pairs.
    void ServeConfig(const std::vector<std::pair<std::string, std::string>>& pairs) {
        std::string list;
        for (const auto& [name, value] : pairs)
            list += std::string(list.empty() ? "" : ",") + R"({"name":")" + name + R"(","value":")" + value + R"("})";
        rpc->ScriptPost("utils.client.getGeneralConfig", 0, R"({"result":{"properties":[)" + list + "]}}");
    }

    CCtrl_Im* ctrl = nullptr;
    IStorage_Im* store = nullptr;
    RecordingFileCtrl* files = nullptr;
    IConversationCtrl* conversations = nullptr;
};
