#pragma once
// A token service that answers every caller at once with the token the test set (or a failure).
#include "Module/FileTransfer/IFileTokenService.h"
#include "Module/Service/IModule.h"

class PresetTokenService : public FTRAN::IFileTokenService, public ModuleImpl<PresetTokenService> {
public:
    // An empty token answers -1.
    void SetToken(const CString& token) { m_token = token; }
    int Asked() const { return m_asked; }

    void GetToken(Callback completion, AsyContext* context) override {
        ++m_asked;
        FileTokenResult answer;
        if (!m_token.IsEmpty()) answer = FileTokenResult{0, m_token};
        CompleteRequest(completion, context, &answer);
    }
    void ClearTokens() override { m_token.Empty(); }

private:
    CString m_token = u"preset-token";
    int m_asked = 0;
};
