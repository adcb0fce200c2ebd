#include "Module/FileTransfer/CmnFieService.h"

#include <Poco/Net/HTTPResponse.h>

#include "Module/File/Component/FileTransferNew.h"
#include "Module/FileTransfer/FileDigest.h"
#include "Module/Service/DispatchTask.h"
#include "Module/Service/ModuleRegistry.h"
#include "base/Logger.h"
#include "base/StringHelper.h"
#include "base/UrlHelper.h"
#include "common/Utility/HttpHelper.h"

namespace {
constexpr const char* kTag = "FileTransfer";
}  // namespace

CmnFieService::CmnFieService() = default;
CmnFieService::~CmnFieService() = default;

void CmnFieService::Load() {
    if (m_digest) return;
    m_dispatcher = GetModule<ITrdDispatch>();
    m_digest = std::make_unique<FileDigest>(m_dispatcher);
}

void CmnFieService::GetFileDigestAsync(const CString& id, const CString& path, Callback completion,
                                       AsyContext* context) {
    Load();
    m_digest->GetFileDigestAsync(id, path, completion, context);
}

bool CmnFieService::CancelDigest(const CString& id, int value) { return m_digest && m_digest->Cancel(id, value) != 0; }

CString CmnFieService::OffsetQueryAddress(const CString& uploadAddress) {
    CString address = uploadAddress;
    UrlHelper::SetQueryParam(address, u"action", u"getUploadedBytes");
    return address;
}

void CmnFieService::QueryUploadedOffset(const CString& uploadAddress, Callback completion, AsyContext* context) {
    Load();
    const CString address = OffsetQueryAddress(uploadAddress);
    DispatchRequest<UploadedOffsetResult>(m_dispatcher, LogicalThread::Temporary, completion, context,
                                          [address](UploadedOffsetResult& result) {
        CString answer;
        Poco::Net::HTTPResponse response;
        const bool secure = address.Left(5).CompareNoCase(u"https") == 0;
        const bool answered = secure ? HttpHelper::SendPosts(address, CString(), answer, response, kOffsetTimeoutMs)
                                     : HttpHelper::SendPost(address, CString(), answer, response, kOffsetTimeoutMs);
        std::uint64_t bytes = 0;
        if (!answered || response.getStatus() != Poco::Net::HTTPResponse::HTTP_OK ||
            !FileTransferNew::ReadUploadedBytes(StringHelper::CStringToUtf8(answer), bytes) ||
            bytes > static_cast<std::uint64_t>(INT64_MAX)) {
            KLOG_ERROR(kTag, u"no uploaded offset from the file service");
            return;
        }
        result = UploadedOffsetResult{0, static_cast<std::int64_t>(bytes)};
    });
}

bool CmnFieService::GetDownloadUrl(const std::string& answer, CString& id, CString& downloadUrl) {
    return FileTransferNew::ReadUploadAnswer(answer, id, downloadUrl);
}
