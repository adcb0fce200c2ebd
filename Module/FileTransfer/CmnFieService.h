#pragma once
// The common file service without tokens: digests through the older FileDigest, the uploaded-offset
// query and the reading of upload answers; URL and token operations do nothing, and every status maps
// to error code 9.
#include <memory>

#include "Module/FileTransfer/ICmnFileService.h"
#include "Module/Service/IModule.h"

class FileDigest;

class CmnFieService : public ICmnFileService, public ModuleImpl<CmnFieService> {
public:
    static constexpr int kErrorCode = 9;

    CmnFieService();
    ~CmnFieService() override;

    void AdjUploadUrl(CString&) override {}
    bool AdjDownloadUrl(CString&, const CString&) override { return false; }
    void AppendToken(CString&, const CString&) override {}
    void GetFileDigestAsync(const CString& id, const CString& path, Callback completion, AsyContext* context) override;
    bool CancelDigest(const CString& id, int value) override;
    // Posts an empty body to the address with "action=getUploadedBytes" on a temporary thread, over TLS
    // for an "https" address in any letter case, and reads {"uploadedBytes"} from a 200 answer.
    void QueryUploadedOffset(const CString& uploadAddress, FileUrl::Callback completion, AsyContext* context) override;
    bool GetDownloadUrl(const std::string& answer, CString& id, CString& downloadUrl) override;
    void RequestToken() override {}
    void ResetToken(const CString&) override {}
    int ToErrorCode(int) override { return kErrorCode; }

    // IModule: takes the dispatcher.
    void Load() override;

private:
    std::unique_ptr<FileDigest> m_digest;
    std::unique_ptr<FileUrl> m_offsets;
};
