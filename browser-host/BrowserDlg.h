#pragma once
// A browser window of Tessiv (layout "BrowserLayout"): one web application for the client in the web view
// "Browser", the shadow and watermark layer over it (CShadowDlg), and the bar of the page's downloads along
// its bottom. The window deletes itself when its window is gone. User-interface thread only.
#include <map>
#include <memory>
#include <string>

#include "platform/soui/SHostWnd.h"

namespace tessiv {

class CShadowDlg;
class SCefWebView;

class CBrowserDlg : public SOUI::SHostWnd {
public:
    explicit CBrowserDlg(const std::string& serviceId);
    ~CBrowserDlg() override;

    // Makes the window in the language (0 Simplified Chinese, 1 Traditional Chinese, 2 English) with its
    // browser (blank) and layer, centred and shown.
    virtual void CreateView(int language, int scalePercent);
    // The layer, the browser and the window go; the object deletes itself.
    virtual void DestroyView();
    virtual void SetWatermarkText(const SOUI::SStringW& text);
    virtual void SetWatermarkVisible(bool visible);
    virtual HWND GetHwnd() { return m_hWnd; }

    // The download bar. An engine report of a download (state "0" running, "1" done), by its id: the
    // first one makes its item at the bar's end and shows the bar, the others update it.
    void OnDownloadUpdate(const SOUI::SStringW& state, const SOUI::SStringW& fullPath, const SOUI::SStringW& id,
                          const SOUI::SStringW& percent, const SOUI::SStringW& speed);
    // A click on an item: a finished download's file opens (one that would run is shown in its folder).
    void OnDownloadItemClick(SOUI::SWindow* item);
    // A new item at the end of the bar for the file; null when the template is missing.
    SOUI::SWindow* CreateDownloadItem(SOUI::SWindow* bar, const SOUI::SStringW& fullPath);
    void UpdateDownloadItem(SOUI::SWindow* item, const SOUI::SStringW& state, const SOUI::SStringW& percent,
                            const SOUI::SStringW& speed, const SOUI::SStringW& fullPath);
    // The picture of a file type (extension in lower case), relative to the web folder.
    static SOUI::SStringW GetFileTypeIcon(const SOUI::SStringW& extension);

    const std::string& ServiceId() const { return m_serviceId; }
    SCefWebView* WebView() const { return m_webView; }
    CShadowDlg* Shadow() const { return m_shadow.get(); }
    // The item of a download id (null when none), and the percent it shows (100 once done; -1 for none).
    SOUI::SWindow* DownloadItem(const SOUI::SStringW& id) const;
    int DownloadPercent(const SOUI::SStringW& id) const;

protected:
    bool ProcessWindowMessage(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam, LRESULT& result) override;
    bool _HandleEvent(SOUI::EventArgs* evt) override;
    void OnFinalMessage(HWND hwnd) override;

private:
    void OnInitDialog();
    void InitWebView();
    bool OnWebEvent(SOUI::EventArgs* evt);
    SOUI::SStringW Tr(const char16_t* key) const;

    // What an item of the bar keeps: the percent last shown (100 once done) and its file.
    struct ItemState {
        int percent = 0;
        SOUI::SStringW path;
    };

    std::string m_serviceId;
    std::map<SOUI::SStringW, SOUI::SWindow*> m_downloadItems;  // by download id
    std::map<SOUI::SWindow*, ItemState> m_itemStates;
    SOUI::SStringW m_programFolder;  // without a final separator
    SCefWebView* m_webView = nullptr;
    bool m_initialised = false;
    std::unique_ptr<CShadowDlg> m_shadow;
    int m_language = 0;
    int m_scale = 100;
};

}  // namespace tessiv
