/*
 * Fetches the whole answer into memory in Open and writes it out later in SaveToFile, so the disk
 * is not touched until the body is complete. Open succeeds without judging the status, so a caller
 * that wants only good answers checks GetStatusCode before saving.
 */
#include "View/ExtendedControls/imre/HttpFileDownload.h"

#include <Poco/Exception.h>
#include <Poco/Net/HTTPResponse.h>
#include <Poco/String.h>
#include <Poco/URI.h>

#include <algorithm>
#include <cstdio>

#include "base/StringHelper.h"
#include "common/Utility/HttpHelper.h"

int HttpFileDownload::Open(const CString& url) {
    Close();
    try {
        const std::string scheme = Poco::toLower(Poco::URI(StringHelper::CStringToUtf8(url)).getScheme());
        if (scheme != "http" && scheme != "https") return -1;
    } catch (const Poco::Exception&) {
        return -1;
    }
    Poco::Net::HTTPResponse response;
    if (!HttpHelper::GetBytes(url, m_body, response)) {
        m_body.clear();
        return -2;
    }
    m_status = static_cast<int>(response.getStatus());
    m_open = true;
    return 0;
}

bool HttpFileDownload::GetStatusCode(int& code) const {
    if (!m_open) return false;
    code = m_status;
    return true;
}

int HttpFileDownload::SaveToFile(const CString& path) {
    if (!m_open) return -2;
    const std::string file = StringHelper::CStringToUtf8(path);
    FILE* f = std::fopen(file.c_str(), "wb");
    if (!f) return -1;
    bool written = true;
    for (std::size_t at = 0; at < m_body.size() && written; at += kBlockBytes) {
        const std::size_t n = std::min(kBlockBytes, m_body.size() - at);
        written = std::fwrite(m_body.data() + at, 1, n, f) == n;
    }
    // Closing flushes what is still buffered, so a failure here is a failed write too. It stands
    // before the test so that the file is closed even after a short write.
    written = std::fclose(f) == 0 && written;
    if (!written) {
        std::remove(file.c_str());
        return -3;
    }
    return 0;
}

void HttpFileDownload::Close() {
    m_open = false;
    m_status = 0;
    m_body.clear();
}
