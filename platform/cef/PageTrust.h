#pragma once
// Which pages of a browser get the page binding, the same for every backend and for the web process,
// which checks every call as the browser does: the pages the program loaded itself (LoadUrl), where the
// browser asks for it every page of their origins, and the files of the program's web folder in the main
// frame; in a child frame, below a main page that has the
// binding, only a frame named when the browser was made, and only while its own page is one of the
// program's or of an origin the program put into that frame (AddFrameUrl). Whatever a page names its
// frames, a frame is trusted for what it holds.
#include <map>
#include <set>
#include <string>
#include <vector>

namespace cef {

// The page bridge's script world (out of the pages' reach): the browser's user script hands each frame's
// document the trust there, as an object {name, web, frames, loaded, origins}, before the page's own
// scripts run.
constexpr const char* kBridgeWorld = "kestrix-bridge";

// A file URL for a plain path ("/a b/c.html" -> "file:///a%20b/c.html"); anything with a scheme is kept.
std::u16string ToUrl(const std::u16string& urlOrPath);

// The local files a page's loads may read: the files below the folders the browser names when it starts
// (the web folder and the picture folders), nothing else of the disk. A folder is a plain path; a segment
// "*" in it stands for any one folder name there (the accounts' own folders). A URL is decoded once; an
// escaped "/", a "." or ".." segment, an empty one or a host refuses it.
class LocalFiles {
public:
    explicit LocalFiles(const std::vector<std::string>& folders);
    // One folder more; false (nothing added) for one that is not sound.
    bool Add(const std::string& folder);
    bool MayRead(const std::string& fileUrl) const;
    bool Empty() const { return m_folders.empty(); }

private:
    std::vector<std::vector<std::string>> m_folders;  // each folder's segments
};

class PageTrust {
public:
    PageTrust(const std::u16string& webFolder, std::vector<std::u16string> bindingFrames);

    // A URL the program loads (after ToUrl).
    void AddLoaded(const std::u16string& url);
    // A URL the program loads, whose origin's pages get the binding in the main frame from now on.
    // Nothing for a URL without an origin (file:, data:, ...).
    void AddLoadedOrigin(const std::u16string& url);
    // A URL the program puts into the child frame of that name (through its page): pages of its origin
    // in that frame may call the binding. Nothing for a URL without an origin (file:, data:, ...).
    void AddFrameUrl(const std::u16string& frameName, const std::u16string& url);
    // Whether the main frame's page at `url` gets the binding.
    bool MayBind(const std::u16string& url) const;
    // Whether a frame's page may use the binding: the main frame's at `frameUrl`, or a child frame's,
    // named `frameName`, at `frameUrl` while the main frame is at `mainUrl`.
    bool Accepts(bool mainFrame, const std::u16string& frameName, const std::u16string& frameUrl,
                 const std::u16string& mainUrl) const;
    bool IsBindingFrame(const std::u16string& name) const;

    // "scheme://host[:port]" in lower case, the scheme's default port left out; empty for a URL without
    // a host.
    static std::u16string Origin(const std::u16string& url);

    const std::set<std::u16string>& Loaded() const { return m_loaded; }
    const std::set<std::u16string>& LoadedOrigins() const { return m_loadedOrigins; }
    const std::u16string& WebFolderUrl() const { return m_webFolder; }
    const std::vector<std::u16string>& BindingFrames() const { return m_frames; }
    const std::map<std::u16string, std::set<std::u16string>>& FrameOrigins() const { return m_frameOrigins; }

private:
    std::u16string m_webFolder;  // file URL ending in "/", empty for none
    std::vector<std::u16string> m_frames;
    bool IsOwnPage(const std::u16string& url) const;

    std::set<std::u16string> m_loaded;
    std::set<std::u16string> m_loadedOrigins;
    std::map<std::u16string, std::set<std::u16string>> m_frameOrigins;  // frame name -> origins
};

}  // namespace cef
