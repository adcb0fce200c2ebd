#pragma once
// An unread popup that records what its presenter asks ("ShowPopup 1", "SetKeepShown 0",
// "Add a,b", "Delete a", "Update a:3"), keeps the rows in order, raises ReadySignal in CreateView and
// SecondSignal in CloseView. Registered for IImNotifyView by Register().
#include <string>
#include <vector>

#include "Presenter/Main/IImNotifyView.h"

class RecordingImNotifyView : public IImNotifyView {
public:
    static RecordingImNotifyView* last;  // the newest one made; null once it closed
    static void Register();

    RecordingImNotifyView() { last = this; }
    ~RecordingImNotifyView() override {
        if (last == this) last = nullptr;
    }

    std::vector<std::string> calls;
    std::vector<ImNotifyItem> rows;
    RECT iconRect{};
    int keepShown = 0;
    bool closed = false;

    // The rows as "id:count" in order.
    std::string Rows() const;

    void CreateView(int, int) override;
    void CloseView() override;
    void Reserved() override {}
    void ReleaseView() override {}
    void SetTheme(const ThemeData&, int) override {}
    void ShowPopup(int show) override { calls.push_back("ShowPopup " + std::to_string(show)); }
    void SetKeepShown(int mode) override;
    void UpdateIconRect(const RECT& rect) override { iconRect = rect; }
    void UpdateImNotifyInfo() override { calls.push_back("UpdateImNotifyInfo"); }
    void AddMessageItems(const std::vector<ImNotifyItem>& items) override;
    void DeleteMessageItems(const std::vector<ImNotifyItem>& items) override;
    void UpdateMessageItems(const std::vector<ImNotifyItem>& items) override;
};
