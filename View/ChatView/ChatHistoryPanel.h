#pragma once
// The history side panel of a conversation view ("WndHistoryRecord" of "ChatViewHistoryLayout"): the
// page "history.html" (in the view's language) in the web view "WebHistoryMsg", over a bar of day
// buttons. Ticking "ChkShowHistory" opens it (the browser made, the page loaded: every opening loads
// it anew) in place of the right-hand panel; unticking closes the browser. The presenter's history
// records become calls of the page's functions, every text in them escaped for its string literal;
// the page's events (taken only from this panel's own web view) and the bar's buttons become chat view
// events. User-interface thread only.
#include <Poco/LocalDateTime.h>

#include <vector>

#include "Presenter/Chat/IChatView.h"
#include "platform/soui/SWindow.h"

namespace SOUI {

class EventArgs;
class SCefWebView;

class ChatHistoryPanel {
public:
    enum Choice { kFirst, kPrevious, kNext, kLast };

    ChatHistoryPanel(SWindow* view, IChatView* frame, const CString& id, int languageIndex);
    ~ChatHistoryPanel();
    ChatHistoryPanel(const ChatHistoryPanel&) = delete;
    ChatHistoryPanel& operator=(const ChatHistoryPanel&) = delete;

    // Builds the panel into the view (unless its layout has one), finds the windows and wires them.
    void Init();
    // The check box as a click: ticked, then the panel opened or closed.
    void Open();
    void OnShowHistory(bool checked);
    bool IsOpen() const;

    void InitHistory(const HistoryViewData& data);
    void UpdateHistoryAllIm(const HistoryDayPage& page);
    void AddHistoryImages(const HistoryImages& images);
    void AddHistoryFiles(const HistoryFiles& files);
    void ReplaceHistoryIm(const HistoryMessageChange& change);
    void ReplaceHistoryImage(const HistoryImageChange& change);
    void ReplaceHistoryFile(const HistoryFileChange& change);
    void InitLocationAllIm(const HistoryLocation& location);
    void LocateHistoryMessage(const CString& messageId);
    void ShowSearchContent(const HistorySearchContent& content);
    void CopyHistorySelection(const HistoryCopyRequest& request);

    // The script with its line breaks as "<br/>", run in the page (nothing without a web view).
    void ExecuteHistoryScript(const CString& script);
    // A page event by its name and arguments.
    void OnPageEvent(const SStringW& name, const std::vector<SStringW>& args);
    // Raises 41 with the chosen day.
    void Navigate(Choice choice);

    const std::vector<Poco::LocalDateTime>& Days() const { return m_days; }
    const Poco::LocalDateTime& CurrentDay() const { return m_current; }
    SCefWebView* WebView() const { return m_web; }
    // The scripts run so far, for tests (kept only while recording).
    void RecordScripts(bool on) { m_recording = on; }
    const std::vector<CString>& Scripts() const { return m_scripts; }

private:
    void Raise(int code, void* argument);
    void RaiseId(int code);
    void RaiseDay(const Poco::LocalDateTime& day);
    void SetButtons();
    SWindow* Find(const char16_t* name) const;

    SWindow* m_view;
    IChatView* m_frame;
    CString m_id;
    int m_languageIndex;
    SWindow* m_panel = nullptr;
    SWindow* m_check = nullptr;
    SCefWebView* m_web = nullptr;
    std::vector<Poco::LocalDateTime> m_days;  // oldest first
    Poco::LocalDateTime m_current;
    bool m_recording = false;
    std::vector<CString> m_scripts;
};

}  // namespace SOUI
