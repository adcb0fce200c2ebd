#pragma once
// The settings window of a presenter test (Presenter/Base/testing/RecordingView.h): its operations
// recorded as lines ("ShowSetTips 2", "ShowClearProgress 1 0.40", "InitCacheSize 5"), the records of
// InitSetInfo and InitThemeList kept whole.
#include <vector>

#include "Presenter/Base/testing/RecordingView.h"
#include "Presenter/Set/ISetView.h"

class RecordingSetView : public RecordingView<ISetView> {
public:
    // The views made so far (through the registry), oldest first; the test deletes them with DeleteMade.
    static std::vector<RecordingSetView*>& Made();
    static void DeleteMade();
    RecordingSetView();
    ~RecordingSetView() override;

    std::vector<SetInfo> infos;
    std::vector<std::vector<ThemeImage>> themeLists;

    void InitSetInfo(SetInfo info) override;
    void ShowSetTips(int code) override { Record("ShowSetTips " + std::to_string(code)); }
    void ActiveWindow() override { Record("ActiveWindow"); }
    void InitAboutUs(const CString& url) override { Record("InitAboutUs " + Text(url)); }
    void ShowCallTips(int code) override { Record("ShowCallTips " + std::to_string(code)); }
    void ShowClearProgress(int state, double progress) override { Record("ShowClearProgress " + Progress(state, progress)); }
    void ShowCheckProgress(int state, double progress) override { Record("ShowCheckProgress " + Progress(state, progress)); }
    void ShowSetMessageBox(const SetMessageBox& box) override { Record("ShowSetMessageBox " + std::to_string(box.code)); }
    HWND GetHwnd() override { return nullptr; }
    void UpdateTerminateManager(const CString& url) override { Record("UpdateTerminateManager " + Text(url)); }
    void CloseVideo() override { Record("CloseVideo"); }
    void InitThemeList(const std::vector<ThemeImage>& themes) override;
    void InitCacheSize(std::uint64_t size) override { Record("InitCacheSize " + std::to_string(size)); }

private:
    static std::string Progress(int state, double progress);
};
