#pragma once
// Turns the message controller's events into entries of the unread store, or hands them to the chat
// window when their conversation is open there, and plays the new-message sound: once per live message
// that is neither quiet nor muted (unless it mentions the user), once after a whole batch. A batch of
// many conversations enters the store in slices at the ticks of the UI thread's timer; what comes after
// it waits behind them, and a logout or a new sign-in's reset drops what is left. Owns the end of the
// store: deleting this part deletes it. User-interface thread.
#include <set>
#include <vector>

#include "Module/Service/TimerSlices.h"
#include "base/CString.h"

struct ImMsg;
struct ImEvent;
struct SessionReadInfo;
struct BFrdRecord;

class MainIm {
public:
    static constexpr const char16_t* kPlayImSound = u"User_Profile.PlayImSound";
    // Conversations of a batch that enter the store in one step (a step of 50 was ~14 ms of the UI thread,
    // most of it the list's and the popup's rows); as many steps a tick as the budget allows; the ticks'
    // interval and budget.
    static constexpr std::size_t kSliceConversations = 10;
    static constexpr int kSliceIntervalMs = 10;
    static constexpr int kSliceBudgetMs = 2;

    MainIm();
    ~MainIm();
    MainIm(const MainIm&) = delete;
    MainIm& operator=(const MainIm&) = delete;

private:
    void Connect(bool connect);
    void OnLogout(int reason);
    void OnReset();
    void OnBatch(const std::vector<ImEvent>& events);
    void OnBatchDone();
    void EndBatch();
    void OnMessage(const ImMsg& msg, int quiet);
    void Deliver(const ImMsg& msg, int quiet);
    void OnSent(const ImMsg& msg);
    void OnRead(const std::vector<SessionReadInfo>& entries);
    static void Read(const std::vector<SessionReadInfo>& entries);
    void OnFriendRequests(int changed, const std::vector<BFrdRecord>* records);
    void OnFriendRequestsRead(const std::vector<CString>* ids);
    void StoreFriendRequests(const std::vector<BFrdRecord>& records);

    std::set<CString> m_batchSessions;
    TimerSlices m_slices{kSliceIntervalMs, kSliceBudgetMs};
};
