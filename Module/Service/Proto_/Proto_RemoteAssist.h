#pragma once
// The protocol module of remote assistance (see IProto_RemoteAssist). Keeps nothing between messages.
#include <string>

#include "Module/Service/IModule.h"
#include "Module/Service/Proto_/IProto_RemoteAssist.h"
#include "Module/Service/VizRecords.h"

class IVizClient;

class CProto_RemoteAssist : public IProto_RemoteAssist, public ModuleImpl<CProto_RemoteAssist> {
public:
    CProto_RemoteAssist() = default;
    ~CProto_RemoteAssist() override;

    // IModule: finds IVizClient and takes the requests of the remote-assistance namespace.
    void Load() override;

    // IProto_RemoteAssist
    void ReqRemoteAssist(const CString& peer, int flag, const CString& idCode) override;
    void AcceptRemoteAssist(const CString& peer, const CString& ignored, const CString& idCode) override;
    void RefuseRemoteAssist(const CString& peer, const CString& type) override;
    void CancelRemoteAssist(const CString& peer, const CString& type) override;
    void InRemoteAssist(const CString& peer) override;

    // The request text (without id) of one operation to `to`; every value is escaped. `type` is written
    // as an attribute for refuseRemoteAssist and cancelRemoteAssist only, `idCode` as a child for
    // reqRemoteAssist and acceptRemoteAssist only.
    static CString MessageText(const CString& op, const CString& to, const CString& userId, const CString& type,
                               const CString& idCode);

private:
    void Send(const CString& op, const CString& to, const CString& type, const CString& idCode);
    void OnIqRequest(IqRequest* request, const std::string& stanza, int* handled);

    IVizClient* m_viz = nullptr;
};
