#pragma once
// The protocol module of the work-bench applications (see IProto_Application): request texts, the
// reading of replies and pushes, and the silent requests. Keeps only the completions of the requests in
// flight.
#include <string>

#include "Module/Service/IModule.h"
#include "Module/Service/Proto_/IProto_Application.h"
#include "Module/Service/VizRecords.h"

class IAvatarCtrl;
class ITrdDispatch;
class IVizClient;
class TiXmlElement;

class CProto_Application : public IProto_Application, public ModuleImpl<CProto_Application> {
public:
    static constexpr const char* kTag = "AppProto";

    CProto_Application() = default;
    ~CProto_Application() override;

    // IModule: finds IVizClient and listens to its messages, then the avatar service and the dispatcher.
    void Load() override;

    // IProto_Application
    void GetApps(ReplyFn done, AsyContext* context) override;
    void GetAllAppInfos(ReplyFn done, AsyContext* context) override;
    void GetAppNotices(const std::vector<CString>& jids, ReplyFn done, AsyContext* context) override;
    void GetAppNewStates(const std::vector<CString>& jids, ReplyFn done, AsyContext* context) override;
    void ReadApps(const std::vector<CString>& jids) override;
    void SilentRequest(const CString& url, SilentFn done, AsyContext* context) override;

    // One app element. `notice`, when given (the full-information reply), also gets the application's
    // notice and the record its isNew. The spellings come from the pinyin module when there is one.
    static AppInfo ReadApp(const TiXmlElement& app, AppNotice* notice = nullptr);
    // A silent request's 2xx body: true (result 0 and the members) when it is one JSON object.
    static bool ReadSilentAnswer(const std::string& body, SilentResult& result);

private:
    enum class Reply { Apps, AllAppInfos, Notices, NewStates };
    class ReplyContext;

    void Send(Reply kind, const CString& type, const CString& body, ReplyFn done, AsyContext* context);
    void OnReply(AsyContext* context, void* argument);
    void ReadLists(const TiXmlElement* list, bool full, AppLists& lists);
    std::vector<AppInfo> ReadPushedApps(const TiXmlElement& event);
    void OnMessage(StanzaHead* head, TiXmlElement* stanza, const CString& text);
    static void RunSilentRequest(const CString& url, SilentResult& result);

    IVizClient* m_viz = nullptr;
    CallbackMap m_replies;
    IAvatarCtrl* m_avatars = nullptr;
    ITrdDispatch* m_dispatch = nullptr;
};
