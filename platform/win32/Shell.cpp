/*
 * Answers the Windows shell calls on a Linux desktop: user folders come from the environment and
 * the XDG settings, folders are created and deleted through the file system, and files and
 * addresses are opened through GIO. ShellExecuteW has TargetUri make a URI, then gives it to the
 * launcher kept under g_launcherMutex or, when that is empty, to LaunchDefaultProgram.
 * ShowInFileManager asks the file manager over the session bus and falls back to ShellExecuteW on
 * the containing folder. The launching functions keep ShellExecute's convention that a result
 * above 32 means success.
 */
#include "platform/win32/Shell.h"

#include <gio/gio.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>

#include "platform/win32/Native.h"
#include "platform/win32/SessionBus.h"
#include "platform/win32/Thread.h"

namespace win32 {
namespace {

std::string Env(const char* name) {
    const char* v = std::getenv(name);
    return v ? std::string(v) : std::string();
}

// HOME wins; the password database is asked only when HOME is unset or empty. Without an entry
// there the result stays empty, which callers must expect.
std::string HomeFolder() {
    std::string home = Env("HOME");
    if (home.empty())
        if (const passwd* pw = ::getpwuid(::getuid())) home = pw->pw_dir ? pw->pw_dir : "";
    return home;
}

}  // namespace

std::string UserConfigHome() {
    std::string home = Env("XDG_CONFIG_HOME");
    if (home.empty() && !HomeFolder().empty()) home = HomeFolder() + "/.config";
    return home;
}

namespace {

// A folder of the user: the environment's `variable`, else its line in user-dirs.dirs
// (XDG_DESKTOP_DIR="$HOME/Desktop"), else `fallback` under the home folder. Empty without a home.
std::string UserFolder(const char* variable, const char* fallback) {
    std::string folder = Env(variable);
    std::string home = HomeFolder();
    if (folder.empty() && !home.empty()) {
        std::ifstream in(UserConfigHome() + "/user-dirs.dirs");
        std::string line;
        // The first usable line ends the search, and at most 1000 lines are read, so a huge file
        // cannot hold the caller up.
        for (int lines = 0; folder.empty() && lines < 1000 && std::getline(in, line); ++lines) {
            std::string prefix = std::string(variable) + "=\"";
            // The size test keeps the opening quote from passing as the closing one: a line that
            // is just the prefix also ends in a quote, and the length given to substr below would
            // wrap around.
            if (line.rfind(prefix, 0) != 0 || line.size() < prefix.size() + 1 || line.back() != '"') continue;
            std::string value = line.substr(prefix.size(), line.size() - prefix.size() - 1);
            // substr(5) drops "$HOME" but keeps the slash: with home "/home/u", "$HOME/Desktop"
            // becomes "/home/u/Desktop". A value that is neither under $HOME nor absolute leaves
            // `folder` empty, so the search goes on and may end at the fallback.
            if (value.rfind("$HOME/", 0) == 0) folder = home + value.substr(5);
            else if (value.rfind('/', 0) == 0) folder = value;
        }
    }
    if (folder.empty() && !home.empty()) folder = home + "/" + fallback;
    while (folder.size() > 1 && folder.back() == '/') folder.pop_back();
    return folder;
}

std::mutex g_launcherMutex;
std::function<std::intptr_t(const std::string&)> g_launcher;

std::string LowerAscii(std::string s) {
    for (char& c : s)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
    return s;
}

// The address to hand over: an http, https, ftp or mailto address as it stands, a local file (a path or
// a file:// URI of one that exists) as its file:// URI. Empty for anything else.
std::string TargetUri(const std::string& target, bool& missingFile) {
    missingFile = false;
    // The lowered scheme serves only the comparison; the address is returned as it was written. A
    // path such as "/tmp/a:b" yields the scheme "/tmp/a", which matches nothing, and so goes on to
    // be treated as a path.
    auto colon = target.find(':');
    std::string scheme = colon == std::string::npos ? std::string() : LowerAscii(target.substr(0, colon));
    if (scheme == "http" || scheme == "https" || scheme == "ftp" || scheme == "mailto") return target;
    std::string path = target;
    if (scheme == "file") {
        gchar* local = g_filename_from_uri(target.c_str(), nullptr, nullptr);
        if (!local) return std::string();
        path = local;
        g_free(local);
    } else if (target.empty() || target[0] != '/') {
        return std::string();
    }
    struct stat st;
    // stat follows links, so a link whose target is gone counts as missing. The flag lets
    // ShellExecuteW answer "file not found" here and "no association" for the other empty results.
    if (::stat(path.c_str(), &st) != 0) {
        missingFile = true;
        return std::string();
    }
    gchar* uri = g_filename_to_uri(path.c_str(), nullptr, nullptr);
    std::string out = uri ? uri : "";
    g_free(uri);
    return out;
}

int RemoveTree(const std::string& path) {
    std::error_code ec;
    // symlink_status looks at a link itself, so a dangling link is still found and deleted.
    // remove_all likewise removes a link and leaves its target alone.
    if (!std::filesystem::exists(std::filesystem::symlink_status(path, ec))) return ERROR_FILE_NOT_FOUND;
    std::filesystem::remove_all(path, ec);
    return ec ? static_cast<int>(ErrorFromErrno(ec.value(), path)) : 0;
}

}  // namespace

}  // namespace win32

using namespace win32;

HRESULT SHGetFolderPathW(HWND, int folder, HANDLE, DWORD, char16_t* path) {
    if (!path) return E_FAIL;
    std::string found;
    // The mask keeps the folder number and drops the flags above it, so a request with
    // CSIDL_FLAG_CREATE gets the same answer; the folder is not created here.
    switch (folder & 0xFF) {
        case CSIDL_PERSONAL: found = UserFolder("XDG_DOCUMENTS_DIR", "Documents"); break;
        case CSIDL_DESKTOP:
        case CSIDL_DESKTOPDIRECTORY: found = UserFolder("XDG_DESKTOP_DIR", "Desktop"); break;
        default: return E_FAIL;
    }
    if (found.empty()) return E_FAIL;
    std::u16string wide = WidePath(found);
    // The caller's buffer is taken to hold MAX_PATH units. A path of exactly that length is
    // refused because its closing zero would not fit.
    if (wide.size() >= MAX_PATH) return E_FAIL;
    std::copy(wide.begin(), wide.end(), path);
    path[wide.size()] = 0;
    return S_OK;
}

DWORD GetTempPathW(DWORD size, char16_t* buffer) {
    std::string temp = Env("TMPDIR");
    if (temp.empty()) temp = "/tmp";
    if (temp.back() != '/') temp += '/';
    std::u16string wide = WidePath(temp);
    // The two results count differently: the size needed includes the closing zero, the length
    // written does not. For a path of 5 units, a size of 5 returns 6 and copies nothing, while a
    // size of 6 copies it and returns 5.
    if (!buffer || wide.size() + 1 > size) return static_cast<DWORD>(wide.size() + 1);
    std::copy(wide.begin(), wide.end(), buffer);
    buffer[wide.size()] = 0;
    return static_cast<DWORD>(wide.size());
}

int SHCreateDirectoryExW(HWND, const char16_t* path, void*) {
    std::string native = NativePath(path);
    while (native.size() > 1 && native.back() == '/') native.pop_back();
    if (native.empty()) return ERROR_PATH_NOT_FOUND;
    struct stat st;
    if (::stat(native.c_str(), &st) == 0) return S_ISDIR(st.st_mode) ? ERROR_ALREADY_EXISTS : ERROR_FILE_EXISTS;
    std::size_t pos = 0;
    for (;;) {
        // Starting at pos + 1 skips the leading slash. "/a/b" gives "/a", then, with no slash
        // left, the whole path, after which the loop ends. Parents that exist already pass as
        // EEXIST.
        pos = native.find('/', pos + 1);
        std::string part = native.substr(0, pos);
        if (::mkdir(part.c_str(), 0777) != 0 && errno != EEXIST) return static_cast<int>(ErrorFromErrno(errno, part));
        if (pos == std::string::npos) break;
    }
    // EEXIST does not prove a directory: a dangling link gives it too. Hence this last look before
    // success is reported.
    return ::stat(native.c_str(), &st) == 0 && S_ISDIR(st.st_mode) ? ERROR_SUCCESS : ERROR_PATH_NOT_FOUND;
}

int SHFileOperationW(SHFILEOPSTRUCTW* op) {
    if (!op || !op->pFrom) return ERROR_INVALID_PARAMETER;
    if (op->wFunc != FO_DELETE) return ERROR_NOT_SUPPORTED;
    int result = 0;
    // pFrom is a list of zero-ended paths closed by an empty one, so a caller with a single path
    // must still end it with two zeros. A failure does not stop the loop: the remaining entries
    // are still deleted, and the first error is returned.
    for (const char16_t* p = op->pFrom; *p; p += std::char_traits<char16_t>::length(p) + 1) {
        int r = RemoveTree(NativePath(p));
        if (r && !result) result = r;
    }
    op->fAnyOperationsAborted = FALSE;
    return result;
}

std::intptr_t ShellExecuteW(HWND, const char16_t* verb, const char16_t* file, const char16_t*, const char16_t*, int) {
    std::u16string v = verb ? verb : u"open";
    for (auto& c : v)
        if (c >= u'A' && c <= u'Z') c = static_cast<char16_t>(c + 32);
    // A null verb means "open", in any ASCII case. Other verbs are refused, and the unnamed
    // parameters (arguments, folder, show mode) have no effect.
    if (v != u"open" || !file) return SE_ERR_NOASSOC;
    bool missing = false;
    std::string uri = TargetUri(NativePath(file), missing);
    if (missing) return ERROR_FILE_NOT_FOUND;
    if (uri.empty()) return SE_ERR_NOASSOC;
    std::function<std::intptr_t(const std::string&)> launcher;
    {
        // The launcher is copied under the lock and called after it is released, so a slow launch
        // blocks nobody and a launcher may itself call SetDefaultProgramLauncherForTesting without
        // a deadlock.
        std::lock_guard<std::mutex> lock(g_launcherMutex);
        launcher = g_launcher;
    }
    return launcher ? launcher(uri) : LaunchDefaultProgram(uri);
}

namespace win32 {

std::intptr_t LaunchDefaultProgram(const std::string& uri) {
    GAppInfo* app = nullptr;
    // A local file is opened by the program for its content type, any other address by the program
    // for its scheme. The test is for lower case, which is how g_filename_to_uri writes the URIs
    // that TargetUri returns.
    if (uri.rfind("file:", 0) == 0) {
        GFile* file = g_file_new_for_uri(uri.c_str());
        if (GFileInfo* info = g_file_query_info(file, G_FILE_ATTRIBUTE_STANDARD_CONTENT_TYPE, G_FILE_QUERY_INFO_NONE,
                                                nullptr, nullptr)) {
            // The type string belongs to `info`, so the program is looked up before `info` is
            // released.
            if (const char* type = g_file_info_get_content_type(info)) app = g_app_info_get_default_for_type(type, FALSE);
            g_object_unref(info);
        }
        g_object_unref(file);
    } else {
        gchar* scheme = g_uri_parse_scheme(uri.c_str());
        if (scheme) app = g_app_info_get_default_for_uri_scheme(scheme);
        g_free(scheme);
    }
    if (!app) return SE_ERR_NOASSOC;
    // A list of one element on the stack, which the launch only reads; there is nothing to free.
    GList uris{const_cast<char*>(uri.c_str()), nullptr, nullptr};
    GAppLaunchContext* context = g_app_launch_context_new();
    gboolean started = g_app_info_launch_uris(app, &uris, context, nullptr);
    g_object_unref(context);
    g_object_unref(app);
    return started ? 42 : ERROR_FILE_NOT_FOUND;
}

// Empty for a null path and for a file GIO cannot query. IsProgramContentType answers false to an
// empty type, so a caller that must tell "unknown" from "not a program" has to test for empty
// first.
std::string DesktopContentType(const char16_t* path) {
    const std::string native = path ? NativePath(path) : std::string();
    if (native.empty()) return std::string();
    std::string type;
    GFile* file = g_file_new_for_path(native.c_str());
    if (GFileInfo* info = g_file_query_info(file, G_FILE_ATTRIBUTE_STANDARD_CONTENT_TYPE, G_FILE_QUERY_INFO_NONE, nullptr,
                                            nullptr)) {
        if (const char* t = g_file_info_get_content_type(info)) type = t;
        g_object_unref(info);
    }
    g_object_unref(file);
    return type;
}

bool IsProgramContentType(const std::string& type) {
    if (type.empty()) return false;
    // scripts, programs and AppImages are kinds of "application/x-executable" (GIO also counts plain text,
    // which scripts are kinds of, so that is not asked)
    if (g_content_type_is_a(type.c_str(), "application/x-executable")) return true;
    // Types tested by name in case the desktop's type database does not derive them from
    // "application/x-executable". A type derived from a listed one counts as well.
    static const char* const kRunners[] = {
        "application/x-sharedlib", "application/x-pie-executable", "application/x-mach-binary",
        "application/x-ms-dos-executable", "application/x-msdownload", "application/x-msdos-program",
        "application/vnd.microsoft.portable-executable", "application/x-ms-ne-executable", "application/x-msi",
        "application/x-ms-shortcut", "application/x-bat", "application/x-desktop", "application/x-java-archive",
        "application/x-java-jnlp-file", "application/x-java", "application/x-shellscript", "application/x-csh",
        "application/x-perl", "application/x-ruby", "application/x-php", "text/x-python", "text/x-lua",
        "application/javascript", "application/ecmascript", "application/vnd.appimage",
        "application/x-iso9660-appimage", "application/vnd.flatpak", "application/vnd.flatpak.ref",
        "application/vnd.flatpak.repo", "application/vnd.snap", "application/vnd.debian.binary-package",
        "application/x-rpm", "application/vnd.android.package-archive"};
    for (const char* runner : kRunners)
        if (g_content_type_is_a(type.c_str(), runner)) return true;
    return false;
}

GDBusConnection* SessionBusIfAny() {
    struct stat st;
    const std::string runtime = Env("XDG_RUNTIME_DIR");
    // g_bus_get_sync may try to start a bus when it finds no address, so it is reached only with
    // an address in the environment or an existing "bus" entry in the runtime folder.
    if (Env("DBUS_SESSION_BUS_ADDRESS").empty() && (runtime.empty() || ::stat((runtime + "/bus").c_str(), &st) != 0))
        return nullptr;
    GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
    // the client ends through its own shutdown, not by GIO's signal when the session bus goes
    if (bus) g_dbus_connection_set_exit_on_close(bus, FALSE);
    return bus;
}

namespace {

// The call below blocks its thread, so this is also the longest wait for a reply before
// ShowInFileManager falls back to opening the folder.
constexpr int kFileManagerTimeoutMs = 3000;

bool AskFileManager(const std::string& path) {
    GDBusConnection* bus = SessionBusIfAny();
    if (!bus) return false;
    bool shown = false;
    if (gchar* uri = g_filename_to_uri(path.c_str(), nullptr, nullptr)) {
        const gchar* items[] = {uri, nullptr};
        // "^as" takes the null-ended `items` array as one argument, "s" the string after it. The
        // call takes over the floating variant, so only the reply is released here. A null reply
        // covers errors and the timeout alike.
        GVariant* reply = g_dbus_connection_call_sync(
            bus, "org.freedesktop.FileManager1", "/org/freedesktop/FileManager1", "org.freedesktop.FileManager1",
            "ShowItems", g_variant_new("(^ass)", items, ""), nullptr, G_DBUS_CALL_FLAGS_NONE, kFileManagerTimeoutMs,
            nullptr, nullptr);
        if (reply) g_variant_unref(reply);
        shown = reply != nullptr;
        g_free(uri);
    }
    g_object_unref(bus);
    return shown;
}

}  // namespace

std::intptr_t ShowInFileManager(const char16_t* path) {
    const std::string native = path ? NativePath(path) : std::string();
    if (native.empty() || native[0] != '/') return SE_ERR_NOASSOC;
    if (AskFileManager(native)) return 42;
    const std::size_t slash = native.find_last_of('/');
    // "/a/b.txt" gives "/a". For "/b.txt" the slash is at 0 and the cut would leave nothing, hence
    // the root.
    const std::string folder = slash == 0 ? std::string("/") : native.substr(0, slash);
    gchar* uri = g_filename_to_uri(folder.c_str(), nullptr, nullptr);
    if (!uri) return SE_ERR_NOASSOC;
    const std::string folderUri = uri;
    g_free(uri);
    const std::u16string wide(folderUri.begin(), folderUri.end());  // a URI is ASCII
    // Going through ShellExecuteW keeps its check that the folder exists and its use of a launcher
    // set by tests.
    return ::ShellExecuteW(nullptr, u"open", wide.c_str(), nullptr, nullptr, SW_SHOWNORMAL);
}

// An empty function brings LaunchDefaultProgram back. A ShellExecuteW call that has already copied
// the former launcher still runs it.
void SetDefaultProgramLauncherForTesting(std::function<std::intptr_t(const std::string& uri)> launcher) {
    std::lock_guard<std::mutex> lock(g_launcherMutex);
    g_launcher = std::move(launcher);
}

}  // namespace win32
