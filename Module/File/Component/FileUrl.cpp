/*
 * Asks an upload address how many bytes of a file it already holds and turns the answer into an
 * offset. RequireOffset puts the question into its own copy of the address and hands the work to
 * another thread, where RequireWork posts it and gives the body to ReadOffset. The result starts
 * out as a failure, so a step that gives up only has to return.
 */
#include "Module/File/Component/FileUrl.h"

#include <Poco/Net/HTTPResponse.h>
#include <json/json.h>

#include <limits>
#include <memory>

#include "Module/File/Component/FileTransferNew.h"
#include "Module/Service/DispatchTask.h"
#include "base/Logger.h"
#include "base/StringHelper.h"
#include "base/UrlHelper.h"
#include "common/Utility/HttpHelper.h"
#include "common/Utility/JsonHelper.h"

namespace {
constexpr const char* kFileUrlTag = "file";
}  // namespace

bool FileUrl::ReadOffset(const std::string& body, std::int64_t& offset) {
    std::uint64_t bytes = 0;
    if (FileTransferNew::ReadUploadedBytes(body, bytes)) {
        // The largest count that passes is 9223372036854775807. One more would turn negative in
        // the signed offset, so it is refused and the caller's offset stays untouched.
        if (bytes > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) return false;
        offset = static_cast<std::int64_t>(bytes);
        return true;
    }
    // An object that has the member and still gets here held no readable count, so it is refused.
    // An empty object gives 0, and the upload starts from its first byte.
    Json::Value root;
    if (body.size() > FileTransferNew::kMaxAnswerBytes || !JsonHelper::Parse(body, root) || !root.isObject() ||
        root.isMember("uploadedBytes")) {
        return false;
    }
    offset = 0;
    return true;
}

void FileUrl::RequireOffset(const CString& uploadUrl, Callback completion, AsyContext* context) {
    CString url = uploadUrl;
    UrlHelper::SetQueryParam(url, u"action", u"getUploadedBytes");
    DispatchRequest<Result>(m_dispatcher, LogicalThread::Temporary, completion, context,
                            [url](Result& result) { RequireWork(url, result); });
}

void FileUrl::RequireWork(const CString& url, Result& result) {
    CString answer;
    Poco::Net::HTTPResponse response;
    const bool secure = url.Left(5).CompareNoCase(u"https") == 0;
    const bool sent = secure ? HttpHelper::SendPosts(url, CString(), answer, response, kTimeoutMs)
                             : HttpHelper::SendPost(url, CString(), answer, response, kTimeoutMs);
    if (!sent || response.getStatus() != Poco::Net::HTTPResponse::HTTP_OK) {
        KLOG_ERROR(kFileUrlTag, u"require offset failure : status = %d", static_cast<int>(response.getStatus()));
        return;
    }
    std::int64_t offset = 0;
    if (!ReadOffset(StringHelper::CStringToUtf8(answer), offset)) {
        KLOG_ERROR(kFileUrlTag, u"require offset failure : the answer is not an offset");
        return;
    }
    result.code = 0;
    result.offset = offset;
}
