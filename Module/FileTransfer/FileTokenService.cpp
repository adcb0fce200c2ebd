#include "Module/FileTransfer/FileTokenService.h"

#include "Module/File/Component/DownloadTokenCache.h"
#include "Module/Service/ModuleRegistry.h"

FileTokenService::FileTokenService() = default;
FileTokenService::~FileTokenService() = default;

void FileTokenService::Load() { m_cache = std::make_unique<DownloadTokenCache>(GetModule<IFileProto>()); }

void FileTokenService::GetToken(Callback completion, AsyContext* context) {
    if (!m_cache) Load();
    m_cache->Get(completion, context);
}

void FileTokenService::ClearTokens() {
    if (m_cache && !m_cache->InFlight()) m_cache->Clear();
}
