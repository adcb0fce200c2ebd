#pragma once
// The native emoticon picker (SMILEY::ISmileyView): a top-most tool window whose tab control
// "TabEmoIcons" holds four paging panels ("emoiconview": "ViewDefIcons", "ViewBuildinIcons",
// "ViewCustomizedIcons", "ViewPrivateIcons"), chosen by the check buttons "BtnShowDefEmoIcons",
// "BtnShowBuildInEmoIcons", "BtnShowLargeEmoIcons" and "BtnShowFavoriteEmoIcons". The Show operations
// fill the current panel with pages of cells, each a button of the record's cached picture, fitted and
// centred. A click reports the cell's name and the panel's group; Escape or a focus loss closes without
// a choice. Missing children are skipped. User-interface thread; the object deletes itself when its
// window is gone.
#include <vector>

#include "Presenter/Emoticon/ISmileyView.h"
#include "platform/soui/SHostWnd.h"

namespace SOUI {

class EmoScrollView;
class STabCtrl;

class EmoIconsView : public SHostWnd, public SMILEY::ISmileyView {
public:
    static constexpr int kCellData = 1000;
    static constexpr int kFocusTimer = 1529;
    static constexpr const char16_t* kLayout = u"LAYOUT:EmotionIconsWindowLayout";

    EmoIconsView();
    ~EmoIconsView() override;

    // IView
    void CreateView(int languageIndex, int dpiPercent) override;
    void CloseView() override;
    void Reserved() override {}
    void ReleaseView() override {}
    void SetTheme(const ThemeData&, int) override {}
    void SetWatermarkText(CString) override {}

    // ISmileyView
    void AsyncLoadSmileys(const std::vector<SMILEY::SmileyRecord>& records) override;
    void ShowBuildinSmileys(const std::vector<SMILEY::SmileyRecord>& records) override;
    void ShowEmojiSmileys(const std::vector<SMILEY::SmileyRecord>& records) override;
    void ShowCustomizedSmileys(const std::vector<SMILEY::SmileyRecord>& records) override;
    void ShowFavoriteSmileys(const std::vector<SMILEY::SmileyRecord>& records) override;
    void ShowEmoticons(int x, int y) override;
    void HideEmoticons() override;

    // The window made from a layout in memory in place of the named one (a "SOUI" element).
    void CreateFromLayout(pugi::xml_node soui, int dpiPercent);
    // The page `page` of `rows` x `columns` cells of `width` x `height` over the records, laid out in the
    // container's client area; empty when the page starts beyond the records.
    SStringW MakeViewXml(int page, int rows, int columns, const std::vector<SMILEY::SmileyRecord>& records, int width,
                         int height) const;
    EmoScrollView* GetCurrentPanel() const { return m_current; }
    // The group of the current panel (0 to 3), -1 without one.
    int GetCurrentGroup() const;

    void OnNativeFocus(bool focused) override;

protected:
    bool ProcessWindowMessage(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam, LRESULT& result) override;
    bool OnUnhandledKey(UINT vk, UINT flags) override;
    bool _HandleEvent(EventArgs* evt) override;
    void OnFinalMessage(HWND hwnd) override;

private:
    void OnInitDialog();
    void SelectPanel(int group);
    void ShowSmileys(const std::vector<SMILEY::SmileyRecord>& records, int rows, int columns, int width, int height);

    STabCtrl* m_tabs = nullptr;
    EmoScrollView* m_panels[4] = {nullptr, nullptr, nullptr, nullptr};
    EmoScrollView* m_current = nullptr;
    int m_scale = 100;
    bool m_focused = false;
};

}  // namespace SOUI
