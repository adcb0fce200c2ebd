/*
 * Passes token requests to a cache built once, by Load or by the first GetToken, whichever comes
 * first.
 */
#include "Module/FileTransfer/FileTokenService.h"

#include "Module/File/Component/DownloadTokenCache.h"
#include "Module/FileTransfer/IProto_FileTransfer.h"
#include "Module/Service/ModuleRegistry.h"

// Defined here, where DownloadTokenCache is a complete type, because the unique_ptr member needs
// that to delete it.
FileTokenService::FileTokenService() = default;
FileTokenService::~FileTokenService() = default;

void FileTokenService::Load() {
    // GetToken calls this each time; without the check every request would replace the cache and
    // lose its token.
    if (m_cache) return;
    IProto_FileTransfer* proto = GetModule<IProto_FileTransfer>();
    m_cache = std::make_unique<DownloadTokenCache>(
        proto ? DownloadTokenCache::Request(proto, &IProto_FileTransfer::ApplyDownloadToken) : DownloadTokenCache::Request());
}

void FileTokenService::GetToken(Callback completion, AsyContext* context) {
    Load();
    m_cache->Get(completion, context);
}

void FileTokenService::ClearTokens() {
    if (m_cache && !m_cache->InFlight()) m_cache->Clear();
}
