#pragma once
// The base of the recording doubles of page views (a view interface derived from IPageView): it plays
// the window of a presenter test. Every operation is recorded as a line of text ("CreateView 2 125",
// "CloseView", "SetTheme 1 <picture>", "SetTheme 0 <colour 1> <colour 2>", "SetWatermarkText <text>");
// a double adds its own operations with Record. CreateView raises the created signal as a window does at
// the end of its initialisation (unless `readyOnCreate` is false); CloseView raises the closed signal
// once. Raise plays the page: an event code with its argument.
#include <string>
#include <vector>

#include "Presenter/Base/ThemeImage.h"
#include "base/StringHelper.h"

template <class View>
class RecordingView : public View {
public:
    std::vector<std::string> calls;
    bool readyOnCreate = true;
    bool created = false;
    bool closed = false;

    void CreateView(int languageIndex, int dpiPercent) override {
        Record("CreateView " + std::to_string(languageIndex) + " " + std::to_string(dpiPercent));
        created = true;
        if (readyOnCreate) this->ReadySignal.Emit0();
    }
    void CloseView() override {
        Record("CloseView");
        if (closed) return;
        closed = true;
        this->SecondSignal.Emit0();
    }
    void Reserved() override {}
    void ReleaseView() override { Record("ReleaseView"); }
    void SetTheme(const ThemeData& theme, int kind) override {
        if (kind == kThemeKindColor)
            Record("SetTheme 0 " + std::to_string(theme.colors.color1) + " " + std::to_string(theme.colors.color2));
        else
            Record("SetTheme " + std::to_string(kind) + " " + Text(theme.image.imagePath));
    }
    void SetWatermarkText(CString text) override { Record("SetWatermarkText " + Text(text)); }

    void Raise(int code, void* argument = nullptr) { this->EventSignal.Emit2(code, argument); }
    // The calls that start with `prefix`.
    std::vector<std::string> CallsOf(const std::string& prefix) const {
        std::vector<std::string> out;
        for (const std::string& call : calls)
            if (call.rfind(prefix, 0) == 0) out.push_back(call);
        return out;
    }

protected:
    void Record(std::string line) { calls.push_back(std::move(line)); }
    static std::string Text(const CString& text) { return StringHelper::CStringToUtf8(text); }
};
