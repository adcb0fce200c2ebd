/*
 * Works out the program's folders and names at start-up from the executable's path, the BasicInfo
 * settings and the Documents folder, and runs the exit sequence. Init fills m_paths in steps that
 * build on one another and registers the module last, which is what lets GetAppPaths find it. Exit
 * first asks for a veto, then starts the exit tasks and announces the end; the built-in task
 * reports back through ExitReady.
 */
#include "Module/Service/MyApp.h"

#include <algorithm>

#include "Module/Service/ModuleRegistry.h"
#include "base/Logger.h"
#include "base/StringHelper.h"
#include "base/TlsTrust.h"
#include "platform/win32/Display.h"
#include "platform/win32/Process.h"
#include "platform/win32/Profile.h"
#include "platform/win32/Shell.h"

namespace {

constexpr DWORD kPathBuffer = 261;
constexpr DWORD kSettingBuffer = 128;

bool IsSeparator(char16_t c) { return c == u'/' || c == u'\\'; }

// The later of the two positions counts, so a path that mixes both separators works: "C:/a\b.exe"
// gives 4.
int LastSeparator(const CString& s) { return std::max(s.ReverseFind(u'/'), s.ReverseFind(u'\\')); }

CString WithSeparator(CString folder) {
    if (folder.IsEmpty() || !IsSeparator(folder[folder.GetLength() - 1])) folder += u'/';
    return folder;
}

// Names are cut to kSettingBuffer - 1 characters; paths get kPathBuffer.
CString ReadBasicInfo(const CString& file, const char16_t* key, const CString& defaultValue, DWORD size = kSettingBuffer) {
    char16_t buffer[kPathBuffer] = {};
    // The size is capped at the buffer's own length, so a larger argument cannot overrun it.
    GetPrivateProfileStringW(u"BasicInfo", key, defaultValue.GetString(), buffer, std::min(size, kPathBuffer), file.GetString());
    return CString(buffer);
}

}  // namespace

void CMyApp::ApplyTlsTrustSetting(const CString& appConfig) {
    // the certificates TLS peers are checked against; without the setting, the system bundle
    const CString caFile = ReadBasicInfo(appConfig, kTlsCaFileName, CString(), kPathBuffer);
    if (caFile.IsEmpty()) return;
    // The current settings are read first so that replacing caFile leaves the other fields as they
    // were.
    TlsTrust trust = GetTlsTrust();
    trust.caFile = StringHelper::CStringToUtf8(caFile);
    SetTlsTrust(trust);
}

void CMyApp::Init(const CString& commandLine) {
    char16_t buffer[kPathBuffer] = {};
    GetModuleFileNameW(nullptr, buffer, kPathBuffer);
    CString exe(buffer);
    m_paths.programFolder = exe.Left(LastSeparator(exe) + 1);
    SetCurrentDirectoryW(m_paths.programFolder.GetString());
    m_paths.commandLine = commandLine;

    // The folder above: cut the program folder's final separator and what follows the one before it.
    const CString& program = m_paths.programFolder;
    // For "D:/app/bin/" n is 10, the text before it is "D:/app/bin", its last separator is at 6,
    // and Left(7) gives "D:/app/". The max keeps a missing separator from passing a negative
    // length.
    int n = LastSeparator(program);
    m_paths.rootFolder = program.Left(LastSeparator(program.Left(std::max(n, 0))) + 1);

    CString appConfig = m_paths.rootFolder + u"config/AppConfig.ini";
    m_paths.autoRunRegKey = ReadBasicInfo(appConfig, u"AutoRunRegKey", kDefaultName);
    // The key name just read is the default here and later names the temp folder, so it has to be
    // read first.
    m_paths.mutexName = ReadBasicInfo(appConfig, u"MutexName", m_paths.autoRunRegKey);
    CString dataDirName = ReadBasicInfo(appConfig, u"AppDataDirName", kDefaultName);
    ApplyTlsTrustSetting(appConfig);

    char16_t documents[MAX_PATH] = {};
    CString documentsFolder;
    if (SHGetFolderPathW(nullptr, CSIDL_PERSONAL, nullptr, 0, documents) == S_OK) {
        documentsFolder = WithSeparator(CString(documents));
    } else {
        // No home to find Documents in: keep the data under the temp folder rather than nowhere.
        char16_t temp[kPathBuffer] = {};
        GetTempPathW(kPathBuffer, temp);
        documentsFolder = WithSeparator(CString(temp));
        KLOG_WARN("App", u"no Documents folder; data goes to %s", documentsFolder);
    }
    m_paths.dataFolder = documentsFolder + dataDirName + u"/";
    m_paths.accountsFolder = m_paths.dataFolder + u"accounts/";
    m_paths.languageFolder = m_paths.rootFolder + u"language/";
    m_paths.smileyFolder = m_paths.rootFolder + u"res/smiley/";
    SHCreateDirectoryExW(nullptr, m_paths.accountsFolder.GetString(), nullptr);
    m_paths.webFolder = m_paths.rootFolder + u"res/web/";

    char16_t temp[kPathBuffer] = {};
    GetTempPathW(kPathBuffer, temp);
    m_paths.tempFolder = CString(temp) + m_paths.autoRunRegKey + u"/";
    SHCreateDirectoryExW(nullptr, m_paths.tempFolder.GetString(), nullptr);

    m_paths.displayScale = 1.0f;
    HDC dc = GetDC(nullptr);
    // 96 dots per inch is a scale of 1.0, so 144 gives 1.5.
    m_paths.displayScale = static_cast<float>(GetDeviceCaps(dc, LOGPIXELSX) / 96.0);
    ReleaseDC(nullptr, dc);

    m_exitTasks.Add({kExitNumberSession, kExitNumberCall}, DependentTaskList::Callback(this, &CMyApp::OnExitTasksEnded), 0);
    RegisterModuleOf<IApp, CMyApp>();
}

void CMyApp::OnExitTasksEnded(int, int*) { ExitReady.Emit(); }

void CMyApp::Exit() {
    int veto = 0;
    QueryExit.Emit(&veto);
    // Any non-zero veto ends the attempt before a task has started, so Exit can be called again
    // later.
    if (veto != 0) return;
    m_exitTasks.Start();
    // Handlers of this signal run with the task list already started; RunUnconditioned follows
    // once they have returned.
    ExitSignal.Emit();
    m_exitTasks.RunUnconditioned();
}

int CMyApp::RegExitTask(const std::vector<int>& awaited, DependentTaskList::Callback callback, int argument) {
    return m_exitTasks.Add(awaited, callback, argument);
}

void CMyApp::UnregExitTask(int id) { m_exitTasks.Remove(id); }

void CMyApp::EndExitTask(int number) { m_exitTasks.End(number); }

const AppPaths& GetAppPaths() {
    // Static, so the returned reference stays valid when no app module is registered yet.
    static const AppPaths kNone;
    IApp* app = GetModule<IApp>();
    return app ? app->GetAppPaths() : kNone;
}
