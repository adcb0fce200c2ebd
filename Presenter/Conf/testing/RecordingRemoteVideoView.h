#pragma once
// The video window of a presenter test (Presenter/Base/testing/RecordingView.h): its operations recorded as
// lines ("ShowMemberVideo 7101 1 <window> 0 Carol", "ShowLocalVideo 0 0 Me", "ShowShareVideo ...",
// "ShowBeside l t r b", "SetVideoName 7101 Carol", "CreateView 0 100", "CloseView"); the keys it lists
// kept as a window keeps them. RaiseKeys plays the window's requests. The views made through the
// registry are kept in Made() until DeleteMade.
#include <algorithm>
#include <cstdint>
#include <vector>

#include "Presenter/Base/testing/RecordingView.h"
#include "Presenter/Conf/IRemoteVideoView.h"

class RecordingRemoteVideoView : public RecordingView<IRemoteVideoView> {
public:
    static std::vector<RecordingRemoteVideoView*>& Made() {
        static std::vector<RecordingRemoteVideoView*> made;
        return made;
    }
    static void DeleteMade() {
        std::vector<RecordingRemoteVideoView*> made;
        made.swap(Made());
        for (RecordingRemoteVideoView* view : made) delete view;
    }
    RecordingRemoteVideoView() { Made().push_back(this); }
    ~RecordingRemoteVideoView() override { std::erase(Made(), this); }

    // The listed keys in the order they came (the local video under -1).
    std::vector<int> keys;

    void ShowMemberVideo(int key, int show, HWND video, int reserved, CString name) override {
        Record("ShowMemberVideo " + std::to_string(key) + " " + std::to_string(show) + " " + Handle(video) + " " +
               std::to_string(reserved) + " " + Text(name));
        List(key, show != 0);
    }
    void ShowLocalVideo(int show, HWND video, CString name) override {
        Record("ShowLocalVideo " + std::to_string(show) + " " + Handle(video) + " " + Text(name));
        List(-1, show != 0 && video);
    }
    void ShowShareVideo(int key, int show, HWND video, CString name, int kind) override {
        Record("ShowShareVideo " + std::to_string(key) + " " + std::to_string(show) + " " + Handle(video) + " " +
               Text(name) + " " + std::to_string(kind));
        List(key, show != 0 && video);
    }
    void ShowBeside(const RECT& r) override {
        Record("ShowBeside " + std::to_string(r.left) + " " + std::to_string(r.top) + " " + std::to_string(r.right) +
               " " + std::to_string(r.bottom));
    }
    bool HasVideo(int key) override { return std::find(keys.begin(), keys.end(), key) != keys.end(); }
    void SetVideoName(int key, CString name) override { Record("SetVideoName " + std::to_string(key) + " " + Text(name)); }

    void RaiseKeys(int code, std::vector<int> listed) { EventSignal.Emit2(code, &listed); }
    void RaiseNoKeys(int code) { EventSignal.Emit2(code, nullptr); }

    static std::string Handle(HWND h) { return std::to_string(reinterpret_cast<std::intptr_t>(h)); }

private:
    void List(int key, bool on) {
        std::erase(keys, key);
        if (on) keys.push_back(key);
    }
};
