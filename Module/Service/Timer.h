#pragma once
// All timers share one hidden window, "TimerWnd", on the user-interface thread. No lock: every caller
// uses the service from that thread.
#include <map>

#include "Module/Service/IModule.h"
#include "Module/Service/ITimer.h"
#include "platform/win32/WindowImpl.h"

class CTimer : public ITimer, public ModuleImpl<CTimer>, public win32::WindowImpl {
public:
    static constexpr int kFirstTimerId = 1024;

    CTimer() = default;
    ~CTimer() override;

    int SetTimer(int intervalMs, TimerDelegate callback, int repeatCount, AsyContext* data) override;
    int ModifyTimer(int intervalMs, int id, TimerDelegate callback, AsyContext* data) override;
    void ResetCount(int id) override;
    void KillTimer(int id) override;
    bool Exists(int id) override;

    // IModule: the window lives from Load to Clear; Clear (or the destructor) removes the timers still armed.
    void Load() override;
    void Clear() override;

protected:
    bool ProcessWindowMessage(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam, LRESULT& result) override;

private:
    struct Record {
        int id;
        int repeatCount;
        int delivered;
        int interval;
        TimerDelegate callback;
        AsyContext* data;
    };
    void OnTick(int id);
    // Removes every record and destroys its data.
    void FreeAll();

    int m_nextId = kFirstTimerId;
    std::map<int, Record> m_timers;
};
