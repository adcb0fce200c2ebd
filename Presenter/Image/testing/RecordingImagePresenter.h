#pragma once
// An image viewer presenter that opens no window: each request is recorded as a line
// ("file <path>", "message <path> <image id>", "session <session id> <image id>", "avatar <user id>",
// "web <index> <url>|<url>…") and as the list it would page through. Put it in place with
// ImagePresenter::SetInstanceForTesting.
#include <vector>

#include "Presenter/Image/ImagePresenter.h"

class RecordingImagePresenter : public ImagePresenter {
public:
    void OpenImageFile(const CString& path) override { opened.push_back(u"file " + path); }
    void OpenMessageImage(const CString& path, const CString& imageId) override {
        opened.push_back(u"message " + path + u" " + imageId);
    }
    void OpenSessionImage(const CString& sessionId, const CString& imageId) override {
        opened.push_back(u"session " + sessionId + u" " + imageId);
    }
    void OpenAvatar(const CString& userId) override { opened.push_back(u"avatar " + userId); }
    void OpenWebImages(const std::vector<CString>& urls, int index) override {
        CString line;
        line.Format(u"web %d ", index);
        for (std::size_t i = 0; i < urls.size(); ++i) line += (i ? u"|" : u"") + urls[i];
        opened.push_back(line);
        webUrls.push_back(urls);
    }

    std::vector<CString> opened;
    std::vector<std::vector<CString>> webUrls;
};
