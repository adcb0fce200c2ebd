#pragma once
// An ICmnFileService whose digests and offset queries wait until the test answers them, and whose token
// and URL steps are marks the test can read: AppendToken adds "token=<token>", AdjDownloadUrl answers
// `downloadUrlOk` (queuing the id when false), ResetToken counts and queues the id. An upload's answer gives `answerId` and `answerUrl`; ToErrorCode
// gives 1 for a copied transfer and 100 + the status otherwise.
#include <string>
#include <vector>

#include "Module/FileTransfer/FileDigest.h"
#include "Module/FileTransfer/ICmnFileService.h"

class ScriptedCmnFileService : public ICmnFileService {
public:
    struct Digest {
        CString id, path;
        Callback completion;
        AsyContext* context = nullptr;
    };
    struct Offset {
        CString url;
        FileUrl::Callback completion;
        AsyContext* context = nullptr;
    };

    CString token = u"t1";
    bool downloadUrlOk = true;
    CString answerId = u"srv-id", answerUrl = u"https://files/srv-id";
    int resets = 0;
    int tokenRequests = 0;
    std::vector<CString> waitingIds;  // refused downloads and expired tokens, in order
    std::vector<Digest> digests;  // waiting, in order
    std::vector<Offset> offsets;

    ~ScriptedCmnFileService() {
        for (Digest& d : digests) delete d.context;
        for (Offset& o : offsets) delete o.context;
    }

    void AdjUploadUrl(CString& address) override { address += u"&adj=1"; }
    bool AdjDownloadUrl(CString&, const CString& id) override {
        if (!downloadUrlOk) waitingIds.push_back(id);
        return downloadUrlOk;
    }
    void AppendToken(CString& address, const CString& param) override {
        address += (address.Find(u'?') < 0 ? u"?token=" : u"&token=");
        address += token;
        if (!param.IsEmpty()) address += u"&" + param;
    }
    void GetFileDigestAsync(const CString& id, const CString& path, Callback completion, AsyContext* context) override {
        digests.push_back({id, path, completion, context});
    }
    bool CancelDigest(const CString&, int) override { return false; }
    void QueryUploadedOffset(const CString& url, FileUrl::Callback completion, AsyContext* context) override {
        offsets.push_back({url, completion, context});
    }
    bool GetDownloadUrl(const std::string& answer, CString& id, CString& downloadUrl) override {
        if (answer.empty()) return false;
        id = answerId;
        downloadUrl = answerUrl;
        return true;
    }
    void RequestToken() override { ++tokenRequests; }
    void ResetToken(const CString& id) override {
        ++resets;
        waitingIds.push_back(id);
    }
    int ToErrorCode(int status) override { return status == 1 ? 1 : 100 + status; }

    // Answers the oldest waiting digest.
    void AnswerDigest(int code, const CString& digest = u"d1") {
        Digest d = digests.front();
        digests.erase(digests.begin());
        DigestResult r;
        r.code = code;
        r.digest = digest;
        CompleteRequest(d.completion, d.context, &r);
    }
    void AnswerOffset(int code, std::int64_t offset) {
        Offset o = offsets.front();
        offsets.erase(offsets.begin());
        FileUrl::Result r{code, offset};
        CompleteRequest(o.completion, o.context, static_cast<const FileUrl::Result*>(&r));
    }
};
