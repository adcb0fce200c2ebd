/*
 * Builds the picker's tabs and turns a choice in its window into a result for the opener's
 * callback. The tabs are built when the page has loaded; later changes rebuild them at once while
 * the picker is open, and otherwise set flags that ShowPicker acts on. The collection tab is
 * filled in rounds: it first goes out without pictures, then a timer tick leads to a file query,
 * which either starts downloads or publishes the pictures. When the last pending download has
 * ended, a new round begins.
 */
#include "Presenter/Emoticon/EmoticonPresenter.h"

#include <pugixml.hpp>

#include "Module/Emoticon/IEmoticonCtrl.h"
#include "Module/File/IFileCtrl.h"
#include "Module/Service/IApp.h"
#include "Module/Service/IData_UserSession.h"
#include "Module/Service/ITimer.h"
#include "Module/Service/ModuleRegistry.h"
#include "Module/Service/ViewRegistry.h"
#include "Presenter/Chat/ChatEmoticonPicker.h"
#include "Presenter/Base/DesktopHelpers.h"
#include "Presenter/Base/LivePresenterSet.h"
#include "Presenter/Base/ServerOptions.h"
#include "base/FileHelper.h"
#include "base/Logger.h"
#include "base/StringHelper.h"
#include "base/Utility.h"
#include "platform/win32/Files.h"

namespace {

// Made by the first GetInstance and deleted by DestroyInstance; being a plain pointer, it is not
// destroyed by itself at process exit.
EmoticonPresenter* g_emoticonPresenter = nullptr;

constexpr char16_t kCollectType[] = u"chatImg";

// File names are appended directly to this, so the root folder must end with a separator.
CString Root() { return GetAppPaths().rootFolder; }

// The collection's tab, empty; `loading` while its pictures are fetched.
EmoticonTabItem CollectionTab(bool loading) {
    return EmoticonTabItem{EmoticonPresenter::kCollectionTab, 60, 60, loading, true, Root() + u"res/image/icon_face_favorite.png", {}};
}

// A transfer has ended: with success, or failed.
bool Ended(const FileInfo& file) { return file.Process.Finished || file.Process.Error != 0; }

}  // namespace

EmoticonPresenter* EmoticonPresenter::GetInstance() {
    // The pointer is set after the constructor has returned, so code that runs during construction
    // must not call GetInstance.
    if (!g_emoticonPresenter) g_emoticonPresenter = new EmoticonPresenter;
    return g_emoticonPresenter;
}

void EmoticonPresenter::DestroyInstance() {
    delete g_emoticonPresenter;
    g_emoticonPresenter = nullptr;
}

EmoticonPresenter::EmoticonPresenter() {
    m_emoticonCtrl = GetModule<IEmoticonCtrl>();
    if (m_emoticonCtrl) {
        m_emoticonCtrl->PackagesLoadedSignal.Connect(this, &EmoticonPresenter::OnPackagesChanged);
        m_emoticonCtrl->PackagesUpdatedSignal.Connect(this, &EmoticonPresenter::OnPackagesChanged);
        m_emoticonCtrl->PackageStateSignal.Connect(this, &EmoticonPresenter::OnCollectionsAnnounced);
        m_emoticonCtrl->CollectionsLoadedSignal.Connect(this, &EmoticonPresenter::OnCollectionsChanged);
        m_emoticonCtrl->CollectionsChangedSignal.Connect(this, &EmoticonPresenter::OnCollectionsChanged);
    }
    m_timer = GetModule<ITimer>();
    m_fileCtrl = GetModule<IFileCtrl>();
    if (m_fileCtrl) m_fileCtrl->Changed.Connect(this, &EmoticonPresenter::OnFileEnded);
    m_view = NewView<IEmoticonView>();
    if (m_view) {
        // The event is connected before CreateView, and the modules are fetched before that,
        // because the page-loaded event runs InitInfo, which reads them.
        m_view->Event.Connect(this, &EmoticonPresenter::OnViewEvent);
        m_view->CreateView(GetLanguageIndex(), GetDpiScalePercent());
    }
    LivePresenterSet::Add(this);
    ChatEmoticonPicker::Set(ChatPicker());
}

// The picker as the chat opens it: the choice handed over in the chat's terms.
IChatEmoticonPicker* EmoticonPresenter::ChatPicker() {
    // Holds a plain pointer to the presenter, which owns the adapter through m_chatPicker and so
    // outlives it.
    class Adapter : public IChatEmoticonPicker {
    public:
        explicit Adapter(EmoticonPresenter* presenter) : m_presenter(presenter) {}
        void Show(int x, int y, DoneFn done) override {
            // The chat's function moves into the presenter's callback slot and stays there until
            // the next ShowPicker replaces it.
            m_presenter->ShowPicker([done = std::move(done)](const EmoticonPickResult& r) { done(ToChosen(r)); }, x, y);
        }

    private:
        static ChosenEmoticon ToChosen(const EmoticonPickResult& r) {
            ChosenEmoticon chosen;
            // Closing without a choice also reaches the chat, as a default ChosenEmoticon.
            if (r.Result != 0) return chosen;
            chosen.kind = r.Kind;
            switch (r.Kind) {
                case EmoticonPickResult::kEmoji:
                case EmoticonPickResult::kSmiley:
                    chosen.id = r.Smiley.name;
                    chosen.text = r.Smiley.code;
                    chosen.path = r.Smiley.path;
                    break;
                case EmoticonPickResult::kPackage:
                    chosen.id = r.Package.Id;
                    chosen.text = r.Package.Content;
                    chosen.path = r.Package.Src;
                    chosen.packageId = r.Package.PackageId;
                    break;
                case EmoticonPickResult::kCollected:
                    // A collected picture is handed over by file id, digest, name and address; no
                    // local path is passed on.
                    chosen.fileId = r.Collection.Id;
                    chosen.digest = r.Collection.Digest;
                    chosen.name = r.Collection.Name;
                    chosen.url = r.Collection.Url;
                    break;
                default: chosen.kind = -1;
            }
            return chosen;
        }
        EmoticonPresenter* m_presenter;
    };
    // Made once and reused, so the destructor can recognise the adapter by its address.
    if (!m_chatPicker) m_chatPicker = std::make_unique<Adapter>(this);
    return m_chatPicker.get();
}

EmoticonPresenter::~EmoticonPresenter() {
    LivePresenterSet::Remove(this);
    // Withdrawn if the chat still holds this adapter; a picker set in its place meanwhile stays.
    // This must come before m_chatPicker is destroyed, or the chat would keep a dangling pointer.
    if (ChatEmoticonPicker::Get() == m_chatPicker.get()) ChatEmoticonPicker::Set(nullptr);
    // The signals are disconnected if the registry still holds this very controller; one that has
    // gone must not be reached through the old pointer. The same holds for the file control below.
    if (m_emoticonCtrl && GetExistingModule<IEmoticonCtrl>() == m_emoticonCtrl) {
        m_emoticonCtrl->PackagesLoadedSignal.Disconnect(this, &EmoticonPresenter::OnPackagesChanged);
        m_emoticonCtrl->PackagesUpdatedSignal.Disconnect(this, &EmoticonPresenter::OnPackagesChanged);
        m_emoticonCtrl->PackageStateSignal.Disconnect(this, &EmoticonPresenter::OnCollectionsAnnounced);
        m_emoticonCtrl->CollectionsLoadedSignal.Disconnect(this, &EmoticonPresenter::OnCollectionsChanged);
        m_emoticonCtrl->CollectionsChangedSignal.Disconnect(this, &EmoticonPresenter::OnCollectionsChanged);
    }
    if (m_fileCtrl && GetExistingModule<IFileCtrl>() == m_fileCtrl)
        m_fileCtrl->Changed.Disconnect(this, &EmoticonPresenter::OnFileEnded);
    if (m_view) {
        m_view->Event.Disconnect(this, &EmoticonPresenter::OnViewEvent);
        m_view->CloseView();  // the window deletes itself
    }
}

// ---- the opener

void EmoticonPresenter::ShowPicker(PickCallback callback, int x, int y) {
    // There is one slot: a second ShowPicker before a choice replaces the first opener's callback,
    // which then gets no result.
    m_callback = std::move(callback);
    // Changes signalled while the picker was closed are caught up before it is shown. Several of
    // them cost one rebuild, as they set the same flag.
    if (m_needsRebuild) {
        InitInfo();
        m_needsRebuild = false;
    }
    if (m_needsSync && m_emoticonCtrl) {
        m_emoticonCtrl->SyncCollections();
        m_needsSync = false;
    }
    m_pickerOpen = true;
    KLOG_INFO("Emoticon", u"show picker at %d,%d", x, y);
    if (m_view) m_view->ShowEmoticons(x, y);
}

// ---- the tabs

void EmoticonPresenter::InitInfo() {
    std::vector<EmoticonTabItem> tabs;
    // The order of the pushes is the order of the tabs handed over: emoji, base, packages,
    // collection.
    tabs.push_back(InitEmojiTab());
    KLOG_INFO("InitEmojiTab", u"Emoji Tab:%d", static_cast<int>(tabs.back().emoticons.size()));
    tabs.push_back(InitBaseTab());
    KLOG_INFO("InitBaseTab", u"Base Tab:%d", static_cast<int>(tabs.back().emoticons.size()));
    InitPackageTabs(tabs);
    const EmoticonCollectSettings* settings = m_emoticonCtrl ? m_emoticonCtrl->GetCollectSettings() : nullptr;
    if (settings && settings->enabled) {
        // A full rebuild forgets earlier failures, so those pictures are tried again. The other
        // callers of InitCollectionTab keep the list, which stops a failing picture from being
        // requested round after round.
        m_failedDownloads.clear();
        tabs.push_back(InitCollectionTab());
        KLOG_INFO("InitCollectionTab", u"Collect Tab:%d", static_cast<int>(tabs.back().emoticons.size()));
    }
    if (m_view) m_view->InitEmoticonInfo(tabs);
}

EmoticonTabItem EmoticonPresenter::InitEmojiTab() {
    EmoticonTabItem tab{kEmojiTab, 32, 32, false, false, Root() + u"res/image/icon_face_emoji.png", {}};
    const CString file = Root() + u"res/smiley/emoji/emoji.xml";
    pugi::xml_document doc;
    const std::string bytes = FileHelper::ReadFileToString(file);
    // A missing or empty file, or one that does not parse, still gives a tab, just without
    // emoticons.
    if (bytes.empty() || !doc.load_buffer(bytes.data(), bytes.size())) {
        KLOG_ERROR("InitEmojiTab", u"Load file error:%s", file);
        return tab;
    }
    const auto& emojis = EmoticonSet::GetEmojisByName();
    for (pugi::xml_node icon : doc.child("icons").children()) {
        // The children may include nodes that are not elements, such as text, which have no
        // encoding to look up.
        if (icon.type() != pugi::node_element) continue;
        const CString code = StringHelper::Utf8ToCString(icon.attribute("encoding").value());
        auto it = emojis.find(code);
        if (it == emojis.end()) continue;  // no picture for it
        // The file sets which emoji appear and in what order; their names and pictures come from
        // the emoji set.
        tab.emoticons.push_back({it->second.name, it->second.path, CString()});
    }
    return tab;
}

EmoticonTabItem EmoticonPresenter::InitBaseTab() {
    EmoticonTabItem tab{kBaseTab, 38, 38, false, false, Root() + u"res/image/icon_face_yellowball.png", {}};
    // The name goes first because it serves as the image id: OnPicked compares the id of a choice
    // with r.name.
    for (const EmoticonRecord& r : EmoticonSet::GetBaseEmoticons()) tab.emoticons.push_back({r.name, r.path, r.code});
    return tab;
}

void EmoticonPresenter::InitPackageTabs(std::vector<EmoticonTabItem>& tabs) {
    if (!m_emoticonCtrl) return;
    std::vector<LocalEmoticonPackage> packages;
    m_emoticonCtrl->GetPackages(packages);
    for (const LocalEmoticonPackage& package : packages) {
        // The package's id serves as the tab id. OnPicked takes a tab id that matches none of the
        // three fixed ones for a package.
        EmoticonTabItem tab{package.Id, 60, 60, false, false, package.PanelIcon, {}};
        for (const EmoticonItem& item : package.Items) tab.emoticons.push_back({item.Id, item.Src, item.Content});
        KLOG_INFO("InitPackageTabs", u"Package Tab:%d", static_cast<int>(tab.emoticons.size()));
        tabs.push_back(std::move(tab));
    }
}

// Starts a loading round and returns the tab still without pictures; these follow through
// UpdateEmoticonTab.
EmoticonTabItem EmoticonPresenter::InitCollectionTab() {
    EmoticonTabItem tab = CollectionTab(true);
    std::vector<EmoticonCollection> collections;
    if (m_emoticonCtrl) m_emoticonCtrl->GetCollections(collections);
    if (collections.empty() || !m_timer) {
        // Without collections or a timer no later update will come, so the tab must not be left as
        // loading.
        tab.loading = false;
        return tab;
    }
    auto* context = LivePresenterSet::Stamp(new CollectionsContext, this);
    context->Collections = std::move(collections);
    // If the timer is refused, the context is still this method's to delete; after a success it is
    // not touched here again.
    if (!m_timer->SetTimer(1, PresenterCompletion(this, &EmoticonPresenter::OnCollectionTimer), 1, context)) delete context;
    return tab;
}

void EmoticonPresenter::OnCollectionTimer(AsyContext* data, TimerTick*) {
    if (!m_fileCtrl) return;
    // The file query gets a context of its own with a copy of the list; the timer's context is
    // just read.
    auto* context = LivePresenterSet::Stamp(new CollectionsContext, this);
    context->Collections = static_cast<CollectionsContext*>(data)->Collections;
    std::vector<CString> ids;
    for (const EmoticonCollection& c : context->Collections) ids.push_back(c.Id);
    m_fileCtrl->GetFiles(ids, PresenterCompletion(this, &EmoticonPresenter::OnCollectionFiles), context);
}

void EmoticonPresenter::OnCollectionFiles(AsyContext* context, FileListResult*) {
    const auto& collections = static_cast<CollectionsContext*>(context)->Collections;
    // Rebuilt from nothing, so entries of an earlier round cannot hold up this one.
    m_pendingDownloads.clear();
    std::vector<FileReceiveRequest> requests;
    for (const EmoticonCollection& c : collections) {
        const FileInfo* file = m_fileCtrl->FindFile(c.Id);
        // A picture the file control does not know is fetched, one in transfer is waited for, and
        // one finished and on disk is ready. One that failed or has vanished from disk is fetched
        // again unless m_failedDownloads lists it. With one unknown, one in transfer and one
        // ready, two are pending and one request is sent.
        bool prepare = false;
        if (!file) prepare = true;
        else if (!Ended(*file)) m_pendingDownloads[c.Id] = true;
        else if (!file->Process.Finished || !PathFileExistsW(file->Path))
            prepare = m_failedDownloads.find(c.Id) == m_failedDownloads.end();
        if (!prepare) continue;
        m_pendingDownloads[c.Id] = true;
        FileReceiveRequest request;
        request.Id = c.Id;
        request.Type = FileInfo::kChatImage;
        request.Url = c.Url;
        request.Digest = c.Digest;
        request.Path = MakeCollectionPath(c.Name);
        requests.push_back(request);
    }
    if (!m_pendingDownloads.empty()) {
        // Sent after the pending map is complete: if a download ended while the map was still
        // being filled, OnFileEnded could find it empty and start a new round too early. No
        // callback is passed, because the Changed signal reports the end.
        for (const FileReceiveRequest& request : requests) m_fileCtrl->Receive(&request, IFileCtrl::FileCallback(), nullptr);
        return;
    }
    EmoticonTabItem tab = CollectionTab(false);
    for (const EmoticonCollection& c : collections) {
        const FileInfo* file = m_fileCtrl->FindFile(c.Id);
        // An unreadable picture gets the error image but keeps its id, so it can still be picked
        // or deleted in the tab.
        const bool readable = file && CommonCall::IsFileReadable(file->Path);
        tab.emoticons.push_back({c.Id, readable ? file->Path : Root() + u"res/image/imageError.png", c.Name});
    }
    if (m_view) m_view->UpdateEmoticonTab(tab);
}

void EmoticonPresenter::OnFileEnded(FileInfo* file) {
    // The signal also reports progress and files unrelated to the picker; transfers still running
    // stop here, and unrelated files at the lookup below.
    if (!file || !Ended(*file)) return;
    auto it = m_pendingDownloads.find(file->Id);
    if (it == m_pendingDownloads.end()) return;
    m_pendingDownloads.erase(it);
    // Remembered so that the next round shows the error image instead of requesting a file still
    // listed as failed.
    if (!file->Process.Finished) m_failedDownloads[file->Id] = true;
    if (!m_pendingDownloads.empty()) return;
    // The last pending download has ended. A new round checks the files again and, with nothing
    // left to fetch, publishes the pictures.
    const EmoticonTabItem tab = InitCollectionTab();
    if (m_view) m_view->UpdateEmoticonTab(tab);
}

CString EmoticonPresenter::MakeCollectionPath(const CString& name) {
    CString file;
    if (name.IsEmpty()) {
        file = Utility::NewGuidString() + u".png";
    } else {
        // a name from the server: one safe file name inside the folder
        file = FileHelper::SafeFileName(name);
        CString title, ext;
        FileHelper::SplitNameAndExt(file, title, ext);
        // "cat" becomes "cat.png", while "cat.gif" stays as it is.
        if (ext.IsEmpty()) file += u".png";
    }
    const CString path = FileHelper::GetUniqueFilePath(CurrentUserOrEmpty().imageTempFolder + file);
    // Takes the name at once: a second picture of the same name gets another path even though the
    // first download has written nothing yet.
    FileHelper::CreateEmptyFile(path);
    return path;
}

// ---- the picker's events

void EmoticonPresenter::OnViewEvent(int code, const EmoticonChoice& choice) {
    switch (code) {
        case IEmoticonView::kPageLoaded: InitInfo(); break;
        case IEmoticonView::kClosed:
            m_pickerOpen = false;
            if (m_view) m_view->HideEmoticons();
            OnPicked(false, CString(), CString());
            break;
        case IEmoticonView::kChosen:
            // The flag is cleared and the window hidden before the callback runs, so a callback
            // that calls ShowPicker again does not have its new picker hidden.
            m_pickerOpen = false;
            if (m_view) m_view->HideEmoticons();
            OnPicked(true, choice.TabId, choice.ImgId);
            break;
        case IEmoticonView::kDelete: DeleteCollection(choice.ImgId); break;
        default: break;
    }
}

void EmoticonPresenter::OnPicked(bool chosen, const CString& tabId, const CString& imgId) {
    if (!m_callback) return;
    EmoticonPickResult result;
    if (chosen) {
        // Set before the lookups: an id that is not found still reports a choice, with the record
        // left at its defaults.
        result.Result = 0;
        if (tabId == kEmojiTab) {
            result.Kind = EmoticonPickResult::kEmoji;
            const auto& emojis = EmoticonSet::GetEmojisByName();
            if (auto it = emojis.find(imgId); it != emojis.end()) result.Smiley = it->second;
        } else if (tabId == kBaseTab) {
            result.Kind = EmoticonPickResult::kSmiley;
            for (const EmoticonRecord& r : EmoticonSet::GetBaseEmoticons())
                if (r.name == imgId) result.Smiley = r;  // the last one of that name
        } else if (tabId == kCollectionTab) {
            result.Kind = EmoticonPickResult::kCollected;
            if (const EmoticonCollection* c = m_emoticonCtrl ? m_emoticonCtrl->FindCollection(imgId) : nullptr)
                result.Collection = *c;
        } else {
            result.Kind = EmoticonPickResult::kPackage;
            // Looked up by the image id alone; the tab id has served just to tell the kind.
            if (const EmoticonItem* item = m_emoticonCtrl ? m_emoticonCtrl->FindEmoticon(imgId) : nullptr)
                result.Package = *item;
        }
    }
    // a copy: the callback may register another
    const PickCallback callback = m_callback;
    callback(result);
}

void EmoticonPresenter::DeleteCollection(const CString& imgId) {
    if (!m_emoticonCtrl) return;
    EmoticonCollectRequest request;
    request.isAdd = false;
    request.FileId = imgId;
    request.Type = kCollectType;
    // No reply function is passed and the tab is not changed here; it follows when a collections
    // signal reaches OnCollectionsChanged.
    m_emoticonCtrl->Collect(request, IEmoticonCtrl::ReplyFn(), nullptr);
}

// ---- the controller's signals

void EmoticonPresenter::OnPackagesChanged() {
    if (m_pickerOpen) InitInfo();
    else m_needsRebuild = true;
}

void EmoticonPresenter::OnCollectionsAnnounced() {
    // Asks for a sync rather than a rebuild, since the tab is renewed when the controller signals
    // changed collections. With the picker closed, the request waits for ShowPicker.
    if (m_pickerOpen && m_emoticonCtrl) m_emoticonCtrl->SyncCollections();
    else m_needsSync = true;
}

void EmoticonPresenter::OnCollectionsChanged() {
    if (m_pickerOpen) {
        // While the picker is open just this tab is replaced, so the others stay as they are.
        const EmoticonTabItem tab = InitCollectionTab();
        if (m_view) m_view->UpdateEmoticonTab(tab);
    } else {
        // The flag asks for a full rebuild, as there is no separate one for the collection tab.
        m_needsRebuild = true;
    }
}
