#pragma once
// The emoticon packages on disk: one folder per package in the account's emoticon folder, named by the
// package id and described by its "meta.json". The controller's component: it reads the installed
// packages, compares them with the server's list, downloads the new and changed ones as ".tar.gz"
// archives through the file controller (plain HTTP), and swaps them in.
//
// An update changes the installed packages only when every download arrived and every archive unpacked
// (checked extraction, the archive limits of base/InputLimits.h) to a folder of its package id holding a
// readable meta.json of that id: then the folders of removed and changed packages are deleted and the
// new ones moved in. Otherwise nothing on disk changes and the answer is -1. Package ids that could
// leave the emoticon folder (separators, "..", absolute paths) are refused.
//
// Called on the user-interface thread; folders are read and archives unpacked on temporary threads
// (dispatcher thread 1); answers come back on the calling thread.
#include <memory>
#include <vector>

#include "Module/Emoticon/EmoticonRecords.h"
#include "Module/File/IFileCtrl.h"
#include "base/AsyContext.h"
#include "base/FastDelegate.h"

class IEmoticonStorage;
class IEmoticonProto;
class ITrdDispatch;

class EmoticonUpdater {
public:
    // (caller's context, result); the context is deleted after the call.
    using Done = fastdelegate::FastDelegate<void(AsyContext*, EmoticonUpdateResult*)>;

    // A meta.json larger than this is not read.
    static constexpr std::int64_t kMaxMetaBytes = 4 << 20;

    EmoticonUpdater(IEmoticonStorage* store, IEmoticonProto* proto, ITrdDispatch* dispatcher, IFileCtrl* files);
    EmoticonUpdater(const EmoticonUpdater&) = delete;
    EmoticonUpdater& operator=(const EmoticonUpdater&) = delete;

    // Reads the emoticon folder: done(null, {0, packages by order}).
    void LoadPackages(Done done);
    // The whole update (see above): done(context, result) with code 0, the server's list version and the
    // packages by order, or code -1 with nothing changed.
    void GetPackages(const EmoticonPackagesRequest& request, Done done, AsyContext* context);

    // ---- readers (any thread; shared with the tests and the fuzz target)
    // Every package folder of `folder` (ending in a separator), sorted by Order (stable).
    static std::vector<LocalEmoticonPackage> ReadFolder(const CString& folder);
    // One package folder (ending in a separator): its meta.json read. False when it is missing, too
    // large or not a JSON object.
    static bool ParsePackagePath(const CString& folder, LocalEmoticonPackage& out);
    // The text of a meta.json of the package in `folder`. Item paths that would leave the folder
    // (absolute, or with a ".." step) are left empty.
    static bool ParseMeta(const CString& text, const CString& folder, LocalEmoticonPackage& out);
    // What the server list asks: `server` keeps the packages to download (new ids, changed versions),
    // `installed` the packages to delete (ids no longer listed, changed versions).
    static void Compare(std::vector<EmoticonPackageInfo>& server, std::vector<LocalEmoticonPackage>& installed);

    struct Update;

private:
    void OnGetPackages(AsyContext* context, void* reply);
    void OnReceived(AsyContext* context, FileResult* result);
    // Unpacks, checks and swaps in on a temporary thread, then answers on this one.
    void Install(std::shared_ptr<Update> update);
    static void InstallPackages(Update& update);

    IEmoticonStorage* m_store;
    IEmoticonProto* m_proto;
    ITrdDispatch* m_dispatcher;
    IFileCtrl* m_files;
};
