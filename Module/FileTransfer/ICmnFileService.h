#pragma once
// What the older stack's transfer controllers share about files on the file service: digests, the
// bytes an interrupted upload already left there, the answer of a finished upload, and (in the variant
// with tokens) URL rewriting and the token. User-interface thread; completions come back to it.
#include <string>

#include "Module/File/Component/FileUrl.h"
#include "base/AsyContext.h"
#include "base/CString.h"
#include "base/CallbackMap.h"

class ICmnFileService {
public:
    using Callback = CallbackMap::Callback;  // (caller's context, result record*)

    virtual void AdjUploadUrl(CString& address) = 0;
    // True when the address can be fetched now; false when it waits for a token (task `id` is then
    // started when one comes).
    virtual bool AdjDownloadUrl(CString& address, const CString& id) = 0;
    // Appends a query parameter ("name=value"; empty: nothing).
    virtual void AppendToken(CString& address, const CString& param) = 0;
    // The file digest (FileDigest) under the caller's id; the completion gets a DigestResult.
    virtual void GetFileDigestAsync(const CString& id, const CString& path, Callback completion, AsyContext* context) = 0;
    // True when a digest of that id was running; it ends cancelled with `value`.
    virtual bool CancelDigest(const CString& id, int value) = 0;
    // Asks the file service how much of the upload it holds (FileUrl).
    virtual void QueryUploadedOffset(const CString& uploadAddress, FileUrl::Callback completion, AsyContext* context) = 0;
    // Reads an upload's answer {"id", "downloadURL"}; false when it is not a JSON object.
    virtual bool GetDownloadUrl(const std::string& answer, CString& id, CString& downloadUrl) = 0;
    virtual void RequestToken() = 0;
    // The file service refused the token on task `id`'s transfer.
    virtual void ResetToken(const CString& id) = 0;
    // The error code a transfer's end status stands for.
    virtual int ToErrorCode(int status) = 0;

protected:
    virtual ~ICmnFileService() = default;
};
