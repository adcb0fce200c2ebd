#pragma once
// The version service's protocol module: the "queryVersion" request and the "clientVersionUpdate" push.
// Keeps nothing but its pending completions; user-interface thread only.
#include <string>

#include "Module/Service/IModule.h"
#include "Module/Service/Proto_/IProto_Update.h"
#include "Module/Service/VizRecords.h"

class IVizClient;
class TiXmlElement;

class CProto_Update : public IProto_Update, public ModuleImpl<CProto_Update> {
public:
    static constexpr int kIqTimeoutMs = 20000;
    static constexpr int kIqSends = 3;

    CProto_Update() = default;
    // Pending completions are dropped without being called.
    ~CProto_Update() override;

    void QueryVersion(const CString& localVersion, ReplyFn completion, AsyContext* context) override;

    // IModule: finds the XMPP door and follows its messages.
    void Load() override;

    // ---- texts and readers (pure; shared with the tests and the fuzz target)
    static CString QueryVersionBody(const CString& localVersion);
    static VersionQueryResult ReadQueryVersion(const IqResult& result);
    // "version", "downloadURL", "downloadSHA256", "extControl" and the "item" texts of "versionLog" of
    // the element.
    static void ReadOffer(const TiXmlElement* element, VersionAnnouncement& offer);
    // A "clientVersionUpdate" push of type "windows" from the version service of `domain`: true and
    // the offer; false for any other message.
    static bool ReadAnnouncement(const StanzaHead& head, TiXmlElement* stanza, const CString& domain,
                                 VersionAnnouncement& offer);

private:
    void OnQueryVersion(AsyContext* context, void* result);
    void OnMessage(StanzaHead* head, TiXmlElement* stanza, const CString& text);

    IVizClient* m_viz = nullptr;
    CallbackMap m_replies;
};
