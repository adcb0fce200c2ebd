#pragma once
// The update window in a presenter test: every operation a line of `calls` ("CreateView 2 125",
// "Activate", "DoModal", "CloseView", or the page call the window would run, as UpdatePageText writes
// it, with the keys "latestVersion", "downloadFailed", "installReadOnly" and "installFailed" for their
// translations).
// DoModal raises the created signal and returns at once (the test plays the modal run), CloseView
// raises the closed signal once. Raise plays a page event.
#include <string>
#include <vector>

#include "Presenter/UpDate/IUpDateView.h"
#include "Presenter/UpDate/UpdatePageText.h"
#include "base/StringHelper.h"

class RecordingUpDateView : public IUpDateView {
public:
    std::vector<std::string> calls;
    bool closed = false;

    void CreateView(int languageIndex, int dpiPercent) override {
        Record("CreateView " + std::to_string(languageIndex) + " " + std::to_string(dpiPercent));
    }
    void CloseView() override {
        Record("CloseView");
        if (closed) return;
        closed = true;
        SecondSignal.Emit();
    }
    void Reserved() override {}
    void ReleaseView() override {}
    void SetTheme(const ThemeData&, int) override { Record("SetTheme"); }

    void InitUpdateInfo(const UpdateViewInfo& info) override {
        Record(Text(UpdatePageText::InitUpdateInfo(info, u"latestVersion")));
    }
    void UpdateDownloadResult(int failed) override {
        Record(Text(UpdatePageText::DownloadResult(failed, u"downloadFailed")));
    }
    void UpdateDownloadProgress(int percent) override { Record(Text(UpdatePageText::DownloadProgress(percent))); }
    void ShowInstallReadOnly() override { Record(Text(UpdatePageText::InstallRefused(u"installReadOnly"))); }
    void ShowInstallFailed() override { Record(Text(UpdatePageText::InstallFailed(u"installFailed"))); }
    void Activate() override { Record("Activate"); }
    void DoModal(HWND) override {
        Record("DoModal");
        ReadySignal.Emit();  // the dialog is made by its modal run
    }

    void Raise(int code) { EventSignal.Emit(code, nullptr); }
    std::vector<std::string> CallsOf(const std::string& prefix) const {
        std::vector<std::string> out;
        for (const std::string& call : calls)
            if (call.rfind(prefix, 0) == 0) out.push_back(call);
        return out;
    }

private:
    void Record(std::string line) { calls.push_back(std::move(line)); }
    static std::string Text(const CString& text) { return StringHelper::CStringToUtf8(text); }
};
