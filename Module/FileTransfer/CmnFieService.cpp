/*
 * Passes digest requests and uploaded-offset queries to two helpers that share one dispatcher, and
 * reads upload answers through FileTransferNew. The helpers are made by Load or by the first
 * request that needs them.
 */
#include "Module/FileTransfer/CmnFieService.h"

#include "Module/File/Component/FileTransferNew.h"
#include "Module/FileTransfer/FileDigest.h"
#include "Module/Service/ITrdDispatch.h"
#include "Module/Service/ModuleRegistry.h"

CmnFieService::CmnFieService() = default;
CmnFieService::~CmnFieService() = default;

void CmnFieService::Load() {
    // A repeated Load keeps the existing helpers; replacing them would destroy the digest object
    // that earlier requests were given to.
    if (m_digest) return;
    ITrdDispatch* dispatcher = GetModule<ITrdDispatch>();
    m_digest = std::make_unique<FileDigest>(dispatcher);
    m_offsets = std::make_unique<FileUrl>(dispatcher);
}

void CmnFieService::GetFileDigestAsync(const CString& id, const CString& path, Callback completion,
                                       AsyContext* context) {
    Load();
    m_digest->GetFileDigestAsync(id, path, completion, context);
}

// Before the first Load there is no digest to cancel, so the answer is false and nothing is
// created.
bool CmnFieService::CancelDigest(const CString& id, int value) { return m_digest && m_digest->Cancel(id, value) != 0; }

void CmnFieService::QueryUploadedOffset(const CString& uploadAddress, FileUrl::Callback completion,
                                        AsyContext* context) {
    Load();
    m_offsets->RequireOffset(uploadAddress, completion, context);
}

bool CmnFieService::GetDownloadUrl(const std::string& answer, CString& id, CString& downloadUrl) {
    return FileTransferNew::ReadUploadAnswer(answer, id, downloadUrl);
}
