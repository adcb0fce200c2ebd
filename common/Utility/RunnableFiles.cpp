#include "common/Utility/RunnableFiles.h"

#include <filesystem>
#include <fstream>

#include "base/FileHelper.h"
#include "base/Logger.h"
#include "base/StringHelper.h"
#include "platform/win32/Shell.h"

namespace CommonCall {

bool WouldRunIfOpened(const CString& path) {
    static const char16_t* const kRunnable[] = {
        u"desktop", u"kdesktop", u"sh", u"bash", u"zsh", u"csh", u"ksh", u"fish", u"py", u"pyc", u"pl", u"rb",
        u"php", u"lua", u"tcl", u"js", u"jar", u"jnlp", u"run", u"bin", u"elf", u"so", u"out", u"exe", u"msi",
        u"bat", u"cmd", u"com", u"scr", u"vbs", u"wsf", u"ps1", u"lnk", u"url", u"appimage", u"flatpak",
        u"flatpakref", u"snap", u"deb", u"rpm", u"apk", u"pkg", u"app", u"command", u"tool", u"action",
        u"workflow", u"x86_64"};
    CString folder, title, ext;
    FileHelper::SplitPath(path, folder, title, ext);
    ext.TrimLeft(u'.');
    ext.MakeLower();
    for (const char16_t* e : kRunnable)
        if (ext == e) return true;
    namespace fs = std::filesystem;
    std::error_code error;
    const fs::path file = fs::u8path(StringHelper::CStringToUtf8(path));
    const fs::file_status status = fs::status(file, error);
    if (error || !fs::is_regular_file(status)) return false;
    if ((status.permissions() & (fs::perms::owner_exec | fs::perms::group_exec | fs::perms::others_exec)) != fs::perms::none)
        return true;
    // the desktop picks the program by the content type it reads from the name and the first bytes
    const std::string type = win32::DesktopContentType(path);
    if (win32::IsProgramContentType(type)) {
        KLOG_INFO("Open", u"a program by its content type %s:%s", StringHelper::Utf8ToCString(type.c_str()), path);
        return true;
    }
    // a program or a script whatever its name (the desktop may type a file by its first bytes): ELF or
    // "#!" (four bytes read, whatever the file's size)
    char head[4] = {};
    std::ifstream in(file, std::ios::binary);
    in.read(head, sizeof head);
    return (in.gcount() >= 2 && head[0] == '#' && head[1] == '!') ||
           (in.gcount() == 4 && head[0] == 0x7f && head[1] == 'E' && head[2] == 'L' && head[3] == 'F');
}

}  // namespace CommonCall
