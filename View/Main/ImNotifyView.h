#pragma once
// The unread-message popup: a top-most tool window on "NotificationWindowLayout" that never takes the
// keyboard, placed next to the tray icon (ImNotifyPlacement) while it has rows. In hover mode it hides
// once the pointer has left both the icon and the window (checked every 500 ms); in mode 1 it stays.
// Rows whose picture is not cached yet are drawn again every 200 ms until it is. Closing the window
// deletes the object. User-interface thread.
#include <functional>
#include <vector>

#include "Presenter/Main/IImNotifyView.h"
#include "platform/soui/SHostWnd.h"
#include "platform/soui/SListView.h"

namespace SOUI {

// The popup's rows over the list "lv_imnotify".
class CImNotifyAdapter : public SAdapterBase {
public:
    // `click` gets the session id of a clicked row.
    explicit CImNotifyAdapter(std::function<void(const CString&)> click) : m_click(std::move(click)) {}

    int getCount() override { return static_cast<int>(m_rows.size()); }
    void getView(int position, SWindow* item, pugi::xml_node xmlTemplate) override;

    void AddMessageItem(const std::vector<ImNotifyItem>& items);
    void DeleteMessageItem(const std::vector<ImNotifyItem>& items);
    void UpdateMessageItem(const std::vector<ImNotifyItem>& items);
    // A row is still on the default picture.
    bool HasMissingAvatar() const;
    const ImNotifyItem& Item(int position) const { return m_rows[static_cast<size_t>(position)].item; }

    // The count on the red dot: "%d", "..." above 99.
    static SStringW CountText(int count);

private:
    struct Row {
        ImNotifyItem item;
        int avatarLoaded = 0;
    };
    bool OnItemClick(EventArgs* evt);

    std::vector<Row> m_rows;
    std::function<void(const CString&)> m_click;
    SListView* m_subscribed = nullptr;
};

class ImNotifyView : public SHostWnd, public IImNotifyView {
public:
    static constexpr UINT_PTR kLeaveTimer = 1504;
    static constexpr UINT_PTR kAvatarTimer = 1510;
    static constexpr UINT kLeaveCheckMs = 500;
    static constexpr UINT kAvatarRetryMs = 200;

    ImNotifyView();
    ~ImNotifyView() override;

    // IView
    void CreateView(int languageIndex, int dpiPercent) override;
    void CloseView() override;
    void Reserved() override {}
    // The window deletes the object when it goes.
    void ReleaseView() override {}
    void SetTheme(const ThemeData& theme, int kind) override;
    void SetWatermarkText(CString) override {}

    // IImNotifyView
    void ShowPopup(int show) override;
    void SetKeepShown(int mode) override;
    void UpdateIconRect(const RECT& rect) override;
    void UpdateImNotifyInfo() override;
    void AddMessageItems(const std::vector<ImNotifyItem>& items) override;
    void DeleteMessageItems(const std::vector<ImNotifyItem>& items) override;
    void UpdateMessageItems(const std::vector<ImNotifyItem>& items) override;

    CImNotifyAdapter* Adapter() const { return m_adapter; }
    int RowCount() const { return m_count; }
    int Mode() const { return m_mode; }

protected:
    bool ProcessWindowMessage(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam, LRESULT& result) override;
    bool _HandleEvent(EventArgs* evt) override;
    void OnFinalMessage(HWND hwnd) override;

private:
    void OnInitDialog();
    void Recount();
    void Place();
    void Hide();
    void StartLeaveCheck();
    void StopLeaveCheck();
    void OnLeaveCheck();

    int m_scale = 100;
    int m_mode = 0;
    RECT m_icon{};
    int m_count = 0;
    bool m_leaveCheck = false;
    bool m_closing = false;
    SListView* m_list = nullptr;
    SAutoRefPtr<CImNotifyAdapter> m_adapter;
};

}  // namespace SOUI
