#pragma once
// The my-files window's presenter (IMyFileView): every file, picture, video and folder the user sent or
// received in chats, split into a received and a sent list, filtered by age (7, 30, 90, 365 days or
// all) and shown in pages of 100; a search by name; the file menu by the transfer's state and its
// actions (save, save as, cancel, open, open the folder, forward through the picker). Shown items are
// kept current from the message controller's change signals.
//
// One presenter for the process. It goes after its window's close event returned, or at logout: the
// window is closed at once and the presenter deleted from a 1 ms timer. User-interface thread only.
#include <array>
#include <map>
#include <vector>

#include "Presenter/Base/MyFileItem.h"
#include "base/AsyContext.h"
#include "base/CString.h"

class IMyFileView;
class ICtrl_UserSession;
class ICtrl_Im;
class ITimer;
struct ImMsg;
struct ImMsgsResult;
struct ImFileInfo;
struct TimerTick;

class MyFilePresenter {
public:
    static constexpr int kPageSize = 100;
    static constexpr int kMaxSearchResults = 100;
    // The periods: 7, 30, 90, 365 days and all.
    static constexpr int kPeriods = 5;

    // Brings the open window to the front, or makes the presenter and its window.
    static void Open();
    static MyFilePresenter* Instance();

    ~MyFilePresenter();
    IMyFileView* GetView() const { return m_view; }

private:
    struct Bucket {
        std::map<int, std::vector<MyFileItem>> received, sent;  // page (from 1) → files
    };

    MyFilePresenter();
    void OnViewCreated();
    void OnViewEvent(int code, void* argument);
    void OnLoggedOut(int reason);
    void OnMessageChanged(const ImMsg& msg);
    // Closes the window and lets the presenter go once the current emission returned.
    void Close();
    void Forget();
    void OnDeleteTimer(AsyContext*, TimerTick*);

    void LoadFiles();
    void OnFilesRead(AsyContext* context, ImMsgsResult* result);
    void FillPeriodPages(const std::vector<MyFileItem>& newestFirst);
    void ShowCurrentPages();
    void TurnPage(int received, int page);
    void RefreshShownItems(const std::vector<CString>& ids);
    void Search(const CString& text);

    const MyFileItem* Find(const CString& msgId) const;
    void ShowFileMenu(const CString& msgId);
    void OnMenuCommand(int command, const CString& msgId);
    void SaveFile(const MyFileItem& file);
    void SaveFileAs(const MyFileItem& file);
    void OpenFile(const MyFileItem& file, bool fromDoubleClick);
    void OpenFolder(const MyFileItem& file);
    // What OpenFileOrFolder answered for the local file; `redownload` false leaves a missing file alone.
    void HandleOpenResult(unsigned result, const MyFileItem& file, const ImFileInfo& info, bool redownload);
    void StartForward(const CString& msgId);
    void ForwardFile(AsyContext* context, TimerTick*);
    void OnForwardDone(AsyContext* context, int result);
    void OnFileDialogResult(const void* result);
    void OnFileActionDone(AsyContext* context, void* result);
    void OnRedownloadDone(AsyContext* context, void* result);
    void ShowTip(int code);

    IMyFileView* m_view = nullptr;
    ICtrl_UserSession* m_session = nullptr;
    ICtrl_Im* m_im = nullptr;
    ITimer* m_timer = nullptr;
    CancelContext* m_pendingLoad = nullptr;
    std::map<CString, MyFileItem> m_allFiles;
    std::array<Bucket, kPeriods> m_buckets;
    int m_sentPage = 1;
    int m_receivedPage = 1;
    int m_period = 0;
    int m_forwardTimer = -1;
    bool m_closed = false;
};
