#pragma once
// The company's resource packs: emoticon packages and language packs, each a ".tar.gz" on the file
// service that downloads without a token (the client fetches them over plain HTTP). The utilities
// service lists the emoticon packages ("getPackages", namespace "xq:viz:emoticon": "isNeedUpdate" when
// the client's version differs from the list's), and the JSON-RPC "utils.client.getLangConfig" lists
// the language packs.
#include <mutex>
#include <string>
#include <utility>
#include <vector>

namespace kxtest {

class TestComponent;
class FileService;
class JsonRpcServer;

class ResourcePacks {
public:
    struct Emoticon {
        std::string id;
        int version = 1;
        int order = 0;
    };
    struct LangPack {
        std::string id, version;
        std::vector<std::pair<std::string, std::string>> files;  // (name, JSON text)
    };

    ResourcePacks(TestComponent& component, FileService& files, JsonRpcServer& https);
    // Answers "getPackages" from the current list (empty at first, version "0").
    void Install();

    // The package's archive: "<id>/meta.json" ("pId", "version", "order" and two items "<id>-1" with
    // order 2 and "<id>-2" with order 1), "<id>/panel_small.png" and the items' pictures (60 x 60, the
    // first red, the second blue).
    static std::string EmoticonArchive(const Emoticon& package);
    // Puts each package's archive on the file service as "emoticon-<id>-<version>" and lists them under
    // `listVersion`; an `archive` of the test's own replaces a package's (by id).
    void ServeEmoticons(const std::string& listVersion, const std::vector<Emoticon>& packages,
                        const std::vector<std::pair<std::string, std::string>>& archives = {});
    // Puts each pack on the file service as "lang-<id>-<version>" and lists them (in place of the list of
    // fixtures/jsonrpc.json).
    void ServeLangPacks(const std::vector<LangPack>& packs);

private:
    std::string PackagesReply(const std::string& stanza) const;

    TestComponent& m_component;
    FileService& m_files;
    JsonRpcServer& m_https;
    mutable std::mutex m_mutex;
    std::string m_listVersion = "0";
    std::string m_packages;  // the <package/> elements
};

}  // namespace kxtest
