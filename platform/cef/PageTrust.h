#pragma once
// Which pages of a browser get the page binding, the same for every backend: the pages the program
// loaded itself (LoadUrl) and the files of the program's web folder in the main frame; in a child frame
// only the frames named when the browser was made, and only below a main page that has the binding.
#include <set>
#include <string>
#include <vector>

namespace cef {

// A file URL for a plain path ("/a b/c.html" -> "file:///a%20b/c.html"); anything with a scheme is kept.
std::u16string ToUrl(const std::u16string& urlOrPath);

class PageTrust {
public:
    PageTrust(const std::u16string& webFolder, std::vector<std::u16string> bindingFrames);

    // A URL the program loads (after ToUrl).
    void AddLoaded(const std::u16string& url);
    // Whether the main frame's page at `url` gets the binding.
    bool MayBind(const std::u16string& url) const;
    // Whether a call of the binding made by a frame is taken: from the main frame at `frameUrl`, or from
    // a child frame of that name while the main frame is at `mainUrl`.
    bool Accepts(bool mainFrame, const std::u16string& frameName, const std::u16string& frameUrl,
                 const std::u16string& mainUrl) const;
    bool IsBindingFrame(const std::u16string& name) const;

    const std::set<std::u16string>& Loaded() const { return m_loaded; }
    const std::u16string& WebFolderUrl() const { return m_webFolder; }
    const std::vector<std::u16string>& BindingFrames() const { return m_frames; }

private:
    std::u16string m_webFolder;  // file URL ending in "/", empty for none
    std::vector<std::u16string> m_frames;
    std::set<std::u16string> m_loaded;
};

}  // namespace cef
