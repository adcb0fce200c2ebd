#pragma once
// The language packs' controller (see ILangCtrl) over lang.db, the configuration controller's
// getLangConfig and the file controller. A pack is a ".tar.gz" (plain HTTP download) of UTF-8 JSON files,
// each an object whose members other than "version" are language tags mapping text ids to texts. It is
// unpacked with the checked extraction; a pack whose file id could leave the temporary folder is
// refused. A pack applied is remembered under its version, so it is fetched again only when the server
// names another.
#include <map>
#include <memory>

#include "Module/File/IFileCtrl.h"
#include "Module/Lang/ILangCtrl.h"
#include "Module/Lang/ILangStorage.h"
#include "Module/Service/ConfigRecords.h"
#include "Module/Service/IModule.h"
#include "Module/Service/ITimer.h"

class ICtrl_UserSession;
class IConfigCtrl;
class ITrdDispatch;

class LangCtrl : public ILangCtrl, public ModuleImpl<LangCtrl> {
public:
    static constexpr int kCheckIntervalMs = 1800000;
    // A pack file larger than this is not read.
    static constexpr std::int64_t kMaxFileBytes = 16 << 20;

    LangCtrl() = default;
    ~LangCtrl() override;

    void Load() override;
    void Clear() override;

    // ILangCtrl
    const LangEntry* GetText(const CString& id) override;

    // ---- readers (any thread; shared with the tests and the fuzz target)
    // One pack file's text into `parsed` (text id -> entry). False when it is not a JSON object.
    static bool ParsePackFile(const CString& text, std::map<CString, LangEntry>& parsed);
    // Unpacks the archive into its folder and parses every file at its top level, in name order; a file
    // that does not parse ends the reading. True when the archive unpacked and at least the files before
    // a failing one were read (an empty pack counts). The archive and its folders are removed.
    static bool ParseArchive(const CString& archive, std::map<CString, LangEntry>& parsed);

    int TimerId() const { return m_timer; }
    const std::map<CString, LangVersionEntry>& Versions() const { return m_versions; }

private:
    struct Progress;
    class DownloadContext;

    void OnLoadTask(std::intptr_t, int*);
    void OnCheckTask(std::intptr_t, int*);
    void OnVersions(AsyContext* context, ILangStorage::VersionsResult* result);
    void OnLangs(AsyContext* context, ILangStorage::LangsResult* result);
    void OnTimer(AsyContext* data, TimerTick* tick);
    void CheckLangs();
    void OnLangConfig(AsyContext* context, void* reply);
    void OnReceiveLang(AsyContext* context, FileResult* result);
    void Done(const std::shared_ptr<Progress>& progress);
    void OnLoggedOut(int reason);
    void OnDisconnected(int reason);
    void KillTimer();

    ILangStorage* m_store = nullptr;
    IConfigCtrl* m_config = nullptr;
    ICtrl_UserSession* m_session = nullptr;
    IFileCtrl* m_files = nullptr;
    ITrdDispatch* m_dispatcher = nullptr;
    ITimer* m_timers = nullptr;
    int m_loadTask = 0, m_checkTask = 0;
    int m_timer = 0;
    std::map<CString, LangEntry> m_texts;
    std::map<CString, LangVersionEntry> m_versions;  // pack id -> version applied
};
