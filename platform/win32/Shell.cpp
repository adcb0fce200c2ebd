#include "platform/win32/Shell.h"

#include <fnmatch.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "platform/win32/Native.h"
#include "platform/win32/Process.h"
#include "platform/win32/Thread.h"

namespace win32 {
namespace {

std::string Env(const char* name) {
    const char* v = std::getenv(name);
    return v ? std::string(v) : std::string();
}

std::string HomeFolder() {
    std::string home = Env("HOME");
    if (home.empty())
        if (const passwd* pw = ::getpwuid(::getuid())) home = pw->pw_dir ? pw->pw_dir : "";
    return home;
}

std::vector<std::string> SplitList(const std::string& list) {
    std::vector<std::string> out;
    std::stringstream in(list);
    std::string item;
    while (std::getline(in, item, ':'))
        if (!item.empty()) out.push_back(item);
    return out;
}

std::vector<std::string> DataFolders() {
    std::vector<std::string> folders;
    std::string home = Env("XDG_DATA_HOME");
    if (home.empty() && !HomeFolder().empty()) home = HomeFolder() + "/.local/share";
    if (!home.empty()) folders.push_back(home);
    std::string dirs = Env("XDG_DATA_DIRS");
    for (const auto& d : SplitList(dirs.empty() ? "/usr/local/share:/usr/share" : dirs)) folders.push_back(d);
    return folders;
}

std::vector<std::string> ConfigFolders() {
    std::vector<std::string> folders;
    std::string home = Env("XDG_CONFIG_HOME");
    if (home.empty() && !HomeFolder().empty()) home = HomeFolder() + "/.config";
    if (!home.empty()) folders.push_back(home);
    std::string dirs = Env("XDG_CONFIG_DIRS");
    for (const auto& d : SplitList(dirs.empty() ? "/etc/xdg" : dirs)) folders.push_back(d);
    return folders;
}

std::string LowerAscii(std::string s) {
    for (char& c : s)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
    return s;
}

// The MIME type of a file name from the globs2 files: highest weight, then longest pattern.
std::string MimeTypeOf(const std::string& fileName) {
    std::string best;
    int bestWeight = -1;
    std::size_t bestLength = 0;
    std::string lowerName = LowerAscii(fileName);
    for (const auto& folder : DataFolders()) {
        std::ifstream in(folder + "/mime/globs2");
        std::string line;
        while (std::getline(in, line)) {
            if (line.empty() || line[0] == '#') continue;
            auto a = line.find(':');
            auto b = a == std::string::npos ? a : line.find(':', a + 1);
            if (b == std::string::npos) continue;
            int weight = std::atoi(line.substr(0, a).c_str());
            std::string type = line.substr(a + 1, b - a - 1);
            std::string rest = line.substr(b + 1);
            auto c = rest.find(':');
            std::string glob = rest.substr(0, c);
            bool caseSensitive = c != std::string::npos && rest.find("cs", c) != std::string::npos;
            bool hit = caseSensitive ? ::fnmatch(glob.c_str(), fileName.c_str(), 0) == 0
                                     : ::fnmatch(LowerAscii(glob).c_str(), lowerName.c_str(), 0) == 0;
            if (hit && (weight > bestWeight || (weight == bestWeight && glob.size() > bestLength))) {
                best = type;
                bestWeight = weight;
                bestLength = glob.size();
            }
        }
    }
    return best;
}

// The values of `key` in `section` of an INI-style file, split at ";".
std::vector<std::string> DesktopListValue(const std::string& file, const std::string& section, const std::string& key) {
    std::ifstream in(file);
    std::string line, current;
    while (std::getline(in, line)) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (!line.empty() && line[0] == '[') {
            current = line.substr(1, line.find(']') - 1);
            continue;
        }
        if (current != section) continue;
        auto eq = line.find('=');
        if (eq == std::string::npos || line.substr(0, eq) != key) continue;
        std::vector<std::string> out;
        std::stringstream values(line.substr(eq + 1));
        std::string v;
        while (std::getline(values, v, ';'))
            if (!v.empty()) out.push_back(v);
        return out;
    }
    return {};
}

std::string FindDesktopFile(const std::string& id) {
    for (const auto& folder : DataFolders()) {
        std::string path = folder + "/applications/" + id;
        struct stat st;
        if (::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode)) return path;
    }
    return std::string();
}

std::string DefaultDesktopFile(const std::string& mimeType) {
    std::vector<std::string> lists;
    for (const auto& c : ConfigFolders()) lists.push_back(c + "/mimeapps.list");
    for (const auto& d : DataFolders()) lists.push_back(d + "/applications/mimeapps.list");
    for (const char* section : {"Default Applications", "Added Associations"})
        for (const auto& list : lists)
            for (const auto& id : DesktopListValue(list, section, mimeType)) {
                std::string path = FindDesktopFile(id);
                if (!path.empty()) return path;
            }
    for (const auto& d : DataFolders())
        for (const auto& id : DesktopListValue(d + "/applications/mimeinfo.cache", "MIME Cache", mimeType)) {
            std::string path = FindDesktopFile(id);
            if (!path.empty()) return path;
        }
    return std::string();
}

// Splits a desktop entry's Exec value into arguments and puts the file in place of its field code
// (after the others when there is none). The file is always one whole argument.
std::vector<std::string> ExpandExec(const std::string& exec, const std::string& file) {
    std::vector<std::string> argv;
    std::string current;
    bool inQuotes = false, any = false, placed = false;
    for (std::size_t i = 0; i < exec.size(); ++i) {
        char c = exec[i];
        if (inQuotes) {
            if (c == '\\' && i + 1 < exec.size()) current.push_back(exec[++i]);
            else if (c == '"') inQuotes = false;
            else current.push_back(c);
            continue;
        }
        if (c == '"') {
            inQuotes = any = true;
        } else if (c == ' ' || c == '\t') {
            if (any) argv.push_back(current);
            current.clear();
            any = false;
        } else if (c == '%' && i + 1 < exec.size()) {
            char code = exec[++i];
            if (code == 'f' || code == 'F' || code == 'u' || code == 'U') {
                if (!placed) current += file;
                placed = any = true;
            } else if (code == '%') {
                current.push_back('%');
                any = true;
            }
        } else {
            current.push_back(c);
            any = true;
        }
    }
    if (any) argv.push_back(current);
    if (!placed && !argv.empty()) argv.push_back(file);
    return argv;
}

int RemoveTree(const std::string& path) {
    std::error_code ec;
    if (!std::filesystem::exists(std::filesystem::symlink_status(path, ec))) return ERROR_FILE_NOT_FOUND;
    std::filesystem::remove_all(path, ec);
    return ec ? static_cast<int>(ErrorFromErrno(ec.value(), path)) : 0;
}

}  // namespace

bool FindAssociatedCommand(const char16_t* path, std::vector<std::u16string>& argv) {
    argv.clear();
    std::string native = NativePath(path);
    auto cut = native.find_last_of('/');
    std::string type = MimeTypeOf(cut == std::string::npos ? native : native.substr(cut + 1));
    if (type.empty()) return false;
    std::string desktop = DefaultDesktopFile(type);
    if (desktop.empty()) return false;
    auto exec = DesktopListValue(desktop, "Desktop Entry", "Exec");
    if (exec.empty()) return false;
    std::string joined = exec[0];  // an Exec value may itself hold ";"
    for (std::size_t i = 1; i < exec.size(); ++i) joined += ";" + exec[i];
    for (const auto& a : ExpandExec(joined, native)) argv.push_back(WidePath(a));
    return !argv.empty();
}

}  // namespace win32

using namespace win32;

HRESULT SHGetFolderPathW(HWND, int folder, HANDLE, DWORD, char16_t* path) {
    if ((folder & 0xFF) != CSIDL_PERSONAL || !path) return E_FAIL;
    std::string documents = Env("XDG_DOCUMENTS_DIR");
    if (documents.empty()) {
        std::string home = HomeFolder();
        if (home.empty()) return E_FAIL;
        documents = home + "/Documents";
    }
    while (documents.size() > 1 && documents.back() == '/') documents.pop_back();
    std::u16string wide = WidePath(documents);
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
        pos = native.find('/', pos + 1);
        std::string part = native.substr(0, pos);
        if (::mkdir(part.c_str(), 0777) != 0 && errno != EEXIST) return static_cast<int>(ErrorFromErrno(errno, part));
        if (pos == std::string::npos) break;
    }
    return ::stat(native.c_str(), &st) == 0 && S_ISDIR(st.st_mode) ? ERROR_SUCCESS : ERROR_PATH_NOT_FOUND;
}

int SHFileOperationW(SHFILEOPSTRUCTW* op) {
    if (!op || !op->pFrom) return ERROR_INVALID_PARAMETER;
    if (op->wFunc != FO_DELETE) return ERROR_NOT_SUPPORTED;
    int result = 0;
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
    if (v != u"open") return SE_ERR_NOASSOC;
    if (!PathFileExistsW(file)) return ERROR_FILE_NOT_FOUND;
    std::vector<std::u16string> argv;
    if (!FindAssociatedCommand(file, argv)) return SE_ERR_NOASSOC;
    PROCESS_INFORMATION info;
    std::vector<std::u16string> args(argv.begin() + 1, argv.end());
    if (!CreateProcessW(argv[0].c_str(), args, nullptr, &info)) return ERROR_FILE_NOT_FOUND;
    CloseHandle(info.hProcess);
    CloseHandle(info.hThread);
    return 42;
}
