#pragma once
// The emoticon picker's presenter: the process-wide object made at start-up. It builds the picker's
// tabs (emoji from "res/smiley/emoji/emoji.xml", the built-in smileys, one tab per installed package
// and the user's collected emoticons while the server enables collecting), downloads the pictures of
// collected emoticons, hands the user's choice to the opener's callback and deletes a collected
// emoticon on request. The chat is the opener:
//
//   EmoticonPresenter::GetInstance()->ShowPicker([](const EmoticonPickResult& r) { ... }, x, y);
//
// User-interface thread only.
#include <functional>
#include <map>
#include <memory>
#include <vector>

#include "Module/Emoticon/EmoticonRecords.h"
#include "Presenter/Base/EmoticonSet.h"
#include "Presenter/Emoticon/IEmoticonView.h"
#include "base/AsyContext.h"

class IChatEmoticonPicker;
class IEmoticonCtrl;
class IFileCtrl;
class ITimer;
struct FileInfo;
struct FileListResult;
struct TimerTick;

// What the user picked.
struct EmoticonPickResult {
    static constexpr int kEmoji = 0;
    static constexpr int kSmiley = 1;
    static constexpr int kPackage = 2;
    static constexpr int kCollected = 3;

    int Result = -1;  // -1 nothing chosen, 0 an emoticon
    int Kind = 0;
    EmoticonRecord Smiley;          // kEmoji, kSmiley
    EmoticonItem Package;           // kPackage
    EmoticonCollection Collection;  // kCollected
};

class EmoticonPresenter {
public:
    using PickCallback = std::function<void(const EmoticonPickResult&)>;

    static constexpr const char16_t* kEmojiTab = u"id_emoji";
    static constexpr const char16_t* kBaseTab = u"id_base";
    static constexpr const char16_t* kCollectionTab = u"id_collection";

    static EmoticonPresenter* GetInstance();
    // Deletes the process's presenter and its picker (the next GetInstance makes a new one).
    static void DestroyInstance();

    // The opener: keeps the callback (one slot), brings the tabs and the collection up to date when
    // something changed meanwhile, and shows the picker at (x, y).
    void ShowPicker(PickCallback callback, int x, int y);
    // Builds every tab and hands them to the picker.
    void InitInfo();
    bool IsPickerOpen() const { return m_pickerOpen; }
    // Where a collected emoticon's picture goes: the user's image cache folder, its name made safe (a
    // new GUID for an empty name, ".png" added without an extension), unique, reserved with an empty file.
    static CString MakeCollectionPath(const CString& name);

    struct CollectionsContext : AsyContext {
        std::vector<EmoticonCollection> Collections;
    };

private:
    EmoticonPresenter();
    ~EmoticonPresenter();

    IChatEmoticonPicker* ChatPicker();
    EmoticonTabItem InitEmojiTab();
    EmoticonTabItem InitBaseTab();
    void InitPackageTabs(std::vector<EmoticonTabItem>& tabs);
    EmoticonTabItem InitCollectionTab();
    void OnCollectionTimer(AsyContext* context, TimerTick* tick);
    void OnCollectionFiles(AsyContext* context, FileListResult* result);
    void OnFileEnded(FileInfo* file);
    void OnViewEvent(int code, const EmoticonChoice& choice);
    void OnPicked(bool chosen, const CString& tabId, const CString& imgId);
    void DeleteCollection(const CString& imgId);
    void OnPackagesChanged();
    void OnCollectionsAnnounced();
    void OnCollectionsChanged();

    IEmoticonCtrl* m_emoticonCtrl = nullptr;
    ITimer* m_timer = nullptr;
    IFileCtrl* m_fileCtrl = nullptr;
    IEmoticonView* m_view = nullptr;
    std::unique_ptr<IChatEmoticonPicker> m_chatPicker;
    PickCallback m_callback;
    bool m_needsRebuild = false;
    bool m_pickerOpen = false;
    bool m_needsSync = false;
    std::map<CString, bool> m_pendingDownloads;
    std::map<CString, bool> m_failedDownloads;
};
