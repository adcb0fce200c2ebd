#pragma once
// The protocol module of personal contacts (see ILocalContactsProto).
#include <functional>

#include "Module/LocalContacts/ILocalContactsProto.h"
#include "Module/Service/IModule.h"
#include "Module/Service/VizRecords.h"

class IVizClient;
class TiXmlElement;

class LocalContactsProto : public ILocalContactsProto, public ModuleImpl<LocalContactsProto> {
public:
    LocalContactsProto() = default;
    ~LocalContactsProto() override;

    void Load() override;
    void ApplySync(const CString& localVersion, ReplyFn done, AsyContext* context) override;

    // The interface language for error texts: 0 Simplified Chinese, 1 Traditional Chinese, 2 English.
    void SetLanguage(std::function<int()> languageIndex) { m_language = std::move(languageIndex); }

private:
    void OnReply(AsyContext* context, void* argument);
    void OnMessage(StanzaHead* head, TiXmlElement* stanza, const CString& text);

    IVizClient* m_viz = nullptr;
    CallbackMap m_replies;
    std::function<int()> m_language;
};
