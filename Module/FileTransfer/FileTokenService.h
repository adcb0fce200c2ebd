#pragma once
// The older stack's token service module: one token for every caller, asked with the older file
// protocol's applyDownloadToken and kept until ClearTokens (a lost connection keeps it). A clear that
// comes while a request is on its way is ignored: the answer brings a fresh token.
#include <memory>

#include "Module/FileTransfer/IFileTokenService.h"
#include "Module/Service/IModule.h"

class DownloadTokenCache;

class FileTokenService : public FTRAN::IFileTokenService, public ModuleImpl<FileTokenService> {
public:
    FileTokenService();
    ~FileTokenService() override;

    void GetToken(Callback completion, AsyContext* context) override;
    void ClearTokens() override;

    // IModule: finds the older file protocol module.
    void Load() override;

private:
    std::unique_ptr<DownloadTokenCache> m_cache;
};
