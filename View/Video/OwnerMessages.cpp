#include "View/Video/OwnerMessages.h"

#include <map>
#include <mutex>

#include "platform/win32/Window.h"

namespace SOUI::detail {
namespace {

struct Records {
    std::mutex mutex;
    std::map<void*, void (*)(void*)> live;  // posted and not taken yet, with how each is freed
};

Records& R() {
    static Records* r = new Records;  // never destroyed: windows may go during the process's exit
    return *r;
}

// A record's window went before it took the record.
void FreeDropped(const MSG& msg) {
    void (*destroy)(void*) = nullptr;
    auto* record = reinterpret_cast<void*>(msg.lParam);
    {
        std::lock_guard<std::mutex> lock(R().mutex);
        auto it = R().live.find(record);
        if (it == R().live.end()) return;
        destroy = it->second;
        R().live.erase(it);
    }
    destroy(record);
}

}  // namespace

void Enter(void* record, void (*destroy)(void*)) {
    static std::once_flag handlers;
    std::call_once(handlers, [] {
        for (UINT message : {kMsgChooserAnswer, kMsgCloseVideo, kMsgSeparateShare})
            win32::SetDroppedMessageHandler(message, &FreeDropped);
    });
    std::lock_guard<std::mutex> lock(R().mutex);
    R().live[record] = destroy;
}

bool Leave(void* record) {
    std::lock_guard<std::mutex> lock(R().mutex);
    return R().live.erase(record) == 1;
}

bool Post(HWND to, UINT message, void* record) {
    // (a null window would make it a message of the thread, which no window frees)
    if (to && ::PostMessageW(to, message, 0, reinterpret_cast<LPARAM>(record))) return true;
    void (*destroy)(void*) = nullptr;
    {
        std::lock_guard<std::mutex> lock(R().mutex);
        auto it = R().live.find(record);
        if (it == R().live.end()) return false;
        destroy = it->second;
        R().live.erase(it);
    }
    destroy(record);
    return false;
}

}  // namespace SOUI::detail
