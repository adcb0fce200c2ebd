#pragma once
// An IAvatarCtrl that records the URLs it is given (and every SetAvatar call in order) and answers each
// upload with the outcome the test set: a URL of its own, or a failure. Its pictures are those the test
// puts in `pictures` (GetAvatar answers false for any other id, records each id asked for, and with
// `announce` announces a picture as AvatarChanged the first time, before it returns);
// GetOriginalAvatar answers {-1, ""}.
#include <map>
#include <set>
#include <utility>
#include <vector>

#include "Module/Avatar/IAvatarCtrl.h"
#include "Module/Service/IModule.h"

class RecordingAvatarCtrl : public IAvatarCtrl, public ModuleImpl<RecordingAvatarCtrl> {
public:
    void SetAvatars(const std::vector<std::pair<CString, CString>>& avatars) override {
        for (const auto& [id, url] : avatars) SetAvatar(id, url);
        ++batches;
    }
    void SetAvatar(const CString& id, const CString& url) override {
        calls.emplace_back(id, url);
        if (url.IsEmpty()) urls.erase(id);
        else urls[id] = url;
    }
    void SendAvatar(const CString& path, SendCallback completion, AsyContext* context) override {
        sent.push_back(path);
        CodeAndPath result;
        if (uploads) result = CodeAndPath{0, u"https://files.kx.test/avatar/" + path};
        CompleteRequest(completion, context, &result);
    }

    bool GetAvatar(const CString& id, AvatarEntry& entry) override {
        asked.push_back(id);
        auto it = pictures.find(id);
        if (it == pictures.end()) return false;
        entry = it->second;
        // as the controller announces a stored picture the first time it finds it
        if (announce && announced.insert(id).second) AvatarChanged.Emit(id);
        return true;
    }
    void GetOriginalAvatar(const CString&, SendCallback completion, AsyContext* context) override {
        CodeAndPath result;
        CompleteRequest(completion, context, &result);
    }

    std::map<CString, AvatarEntry> pictures;
    std::vector<CString> asked;  // every GetAvatar, in order
    std::map<CString, CString> urls;
    std::vector<std::pair<CString, CString>> calls;  // every SetAvatar, in order
    std::vector<CString> sent;
    int batches = 0;
    bool uploads = true;
    bool announce = false;  // GetAvatar announces each picture the first time it answers with it
    std::set<CString> announced;
};
