/*
 * Builds resource archives, puts them on the file service and announces them to clients in two
 * ways. Emoticon packages are kept as a ready-made XML list under m_mutex, from which the
 * responder set by Install answers each request. Language packs keep no state here: their list is
 * handed to the JSON-RPC server as a fixed result. In both cases the files are stored before the
 * list that names them is published.
 */
#include "tests/server/ResourcePacks.h"

#include "tests/server/FileService.h"
#include "tests/server/JsonRpcServer.h"
#include "tests/server/TarGz.h"
#include "tests/server/TestComponent.h"
#include "tests/support/GifBytes.h"

namespace kxtest {

namespace {

// The value of attribute `name` in the first element that has it; empty when absent.
std::string AttributeIn(const std::string& stanza, const std::string& name) {
    // The space before the name stops a longer attribute name with the same ending from matching.
    // Both quote styles are tried because XML allows either; the value comes back as written, with
    // entities left undecoded.
    for (const char quote : {'\'', '"'}) {
        const std::string key = " " + name + "=" + quote;
        const auto at = stanza.find(key);
        if (at == std::string::npos) continue;
        const auto begin = at + key.size();
        return stanza.substr(begin, stanza.find(quote, begin) - begin);
    }
    return std::string();
}

}  // namespace

ResourcePacks::ResourcePacks(TestComponent& component, FileService& files, JsonRpcServer& https)
    : m_component(component), m_files(files), m_https(https) {}

void ResourcePacks::Install() {
    // The responder captures this object, so it must live as long as the component may still call
    // it.
    m_component.SetResponder("xqutils", "getPackages",
                             [this](const TestComponent::Request& r) { return PackagesReply(r.stanza); });
}

std::string ResourcePacks::EmoticonArchive(const Emoticon& p) {
    // The id goes into the JSON unescaped, so it must hold no quotes or backslashes. For id "cat"
    // the items are "cat-1" and "cat-2", listed against their order values, one a number and the
    // other a string, so a reader has to cope with both forms and sort for itself.
    const std::string meta = "{\"pId\":\"" + p.id + "\",\"version\":" + std::to_string(p.version) +
                             ",\"order\":" + std::to_string(p.order) + ",\"items\":[{\"id\":\"" + p.id +
                             "-1\",\"content\":\"[" + p.id + " one]\",\"order\":2,\"src\":\"1.png\",\"thumbnailSrc\":\"1s.png\"},"
                             "{\"id\":\"" + p.id + "-2\",\"content\":\"[" + p.id +
                             " two]\",\"order\":\"1\",\"src\":\"2.png\",\"thumbnailSrc\":\"2s.png\"}]}";
    // real pictures (GIFs under the names the package gives): a red and a blue sticker, a green icon
    const std::string one = GifBytes(60, 60, {{"red", 0}}), two = GifBytes(60, 60, {{"blue", 0}});
    return TarGz({{p.id + "/meta.json", meta}, {p.id + "/panel_small.png", GifBytes(24, 24, {{"lime", 0}})},
                  {p.id + "/1.png", one}, {p.id + "/1s.png", one}, {p.id + "/2.png", two}, {p.id + "/2s.png", two}});
}

void ResourcePacks::ServeEmoticons(const std::string& listVersion, const std::vector<Emoticon>& packages,
                                   const std::vector<std::pair<std::string, std::string>>& archives) {
    std::string elements;
    for (const Emoticon& p : packages) {
        const std::string file = "emoticon-" + p.id + "-" + std::to_string(p.version);
        std::string archive = EmoticonArchive(p);
        // A replacement is chosen before the upload, so the size listed below is that of the bytes
        // really served. If an id occurs twice in archives, the last one wins.
        for (const auto& [id, bytes] : archives)
            if (id == p.id) archive = bytes;
        m_files.PutPublicFile(file, archive);
        elements += "<package id='" + p.id + "' version='" + std::to_string(p.version) +
                    "' creationDate='2030-01-02T03:04:05.000Z' size='" + std::to_string(archive.size()) + "' url='" +
                    m_files.DownloadUrl(file, "") + "'/>";
    }
    // Locked only for the swap, after all uploads: a request meanwhile still gets the old version
    // with the old elements, never a mix. The new list replaces the old one entirely.
    std::lock_guard<std::mutex> lock(m_mutex);
    m_listVersion = listVersion;
    m_packages = elements;
}

std::string ResourcePacks::PackagesReply(const std::string& stanza) const {
    const std::string local = AttributeIn(stanza, "localVersion");
    // Version and elements are read under one lock so that they belong together. With list version
    // "7", a client sending "7" gets isNeedUpdate "false"; any other value, or none, gets "true".
    // The packages are included either way.
    std::lock_guard<std::mutex> lock(m_mutex);
    return "<getPackages version='" + m_listVersion + "' isNeedUpdate='" +
           (local == m_listVersion ? "false" : "true") + "'>" + m_packages + "</getPackages>";
}

void ResourcePacks::ServeLangPacks(const std::vector<LangPack>& packs) {
    std::string list;
    for (const LangPack& p : packs) {
        const std::string file = "lang-" + p.id + "-" + p.version;
        m_files.PutPublicFile(file, TarGz(p.files));
        // The comma goes in before every entry but the first; no packs at all give an empty
        // langConfig array.
        if (!list.empty()) list += ",";
        list += "{\"id\":\"" + p.id + "\",\"version\":\"" + p.version + "\",\"fileId\":\"" + file + "\",\"url\":\"" +
                m_files.DownloadUrl(file, "") + "\"}";
    }
    m_https.SetResult("utils.client.getLangConfig", "{\"langConfig\":[" + list + "]}");
}

}  // namespace kxtest
