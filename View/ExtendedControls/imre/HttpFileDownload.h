#pragma once
// Downloads one picture or file over http or https into a file, through the program's HTTP layer (its
// deadline, body cap and redirect rules): Open, GetStatusCode, SaveToFile, Close. Blocks its caller.
#include <string>

#include "base/CString.h"

class HttpFileDownload {
public:
    // 0 when an answer came; -1 for an address that is not http or https (a file address among them),
    // asked nothing; -2 when no whole answer came.
    int Open(const CString& url);
    // The answer's status; false before an answer.
    bool GetStatusCode(int& code) const;
    // Writes the answer's body: 0 done (an empty body gives an empty file), -1 the file could not be
    // made, -2 nothing to write (no answer), -3 writing failed (the partial file is removed).
    int SaveToFile(const CString& path);
    void Close();

    static constexpr std::size_t kBlockBytes = 8192;

private:
    bool m_open = false;
    int m_status = 0;
    std::string m_body;
};
