#pragma once
// The organisation service's packages, as both updaters fetch and read them: each URL gets the
// file-service token and is downloaded into the temporary folder as "<GUID>.tar.gz"; an archive is
// unpacked (checked extraction: no entry outside its folder, the archive limits of base/InputLimits.h)
// into the folder of the same name, its top-level files are read as UTF-8 text, and the archive with
// everything unpacked from it is removed afterwards.
#include <functional>
#include <memory>
#include <vector>

#include "Module/Service/DispatchTask.h"
#include "base/CString.h"

class IFileTransfer;
class IOrgStorage;
class IOrgProto;
namespace FTRAN {
class IFileTokenService;
}

namespace OrgPackages {

// What the two updaters work with; none of it owned.
struct Services {
    IOrgStorage* store = nullptr;
    IOrgProto* proto = nullptr;
    ITrdDispatch* dispatcher = nullptr;
    FTRAN::IFileTokenService* tokens = nullptr;
    IFileTransfer* transfer = nullptr;
};

// The signed-in account's XMPP domain (the JIDs of package members end with it); empty without a session.
CString AccountDomain();

// A package file larger than this is skipped (the JSON reader would refuse it anyway).
constexpr std::int64_t kMaxFileBytes = 64 << 20;

struct Downloaded {
    int code = -1;                 // 0 when the token came and every download answered 2xx, whole
    std::vector<CString> archives;  // the packages that arrived, in completion order
};
using DownloadDone = std::function<void(Downloaded&)>;

// User-interface thread. `done` runs once on it, after every download has ended (at once for an empty
// list, or when the token fails). On a failure the archives that arrived are removed before `done`.
void Download(FTRAN::IFileTokenService* tokens, IFileTransfer* transfer, std::vector<CString> urls, DownloadDone done);

// The URL with the token: "&token=" when it holds a "?", else "?token=".
CString WithToken(const CString& url, const CString& token);

// Any thread: unpacks the archive and hands each regular file at its top level (sub-folders are not
// entered) to `each` as text; a file that cannot be read or is empty is skipped. False when the archive
// did not unpack. The archive and what was unpacked from it are removed in every case.
bool ReadFiles(const CString& archive, const std::function<void(const CString& text)>& each);

// Removes archives (and anything unpacked from them) that will not be read.
void Remove(const std::vector<CString>& archives);

// The context of each request an updater's run makes: it keeps the run alive until the request has
// ended, answered or dropped by its module (which deletes the context either way), so that a run whose
// request is never answered (a module shut down under it) is freed rather than lost.
template <class Run>
struct Hold : AsyContext {
    explicit Hold(std::shared_ptr<Run> held) : run(std::move(held)) {}
    std::shared_ptr<Run> run;
};

// work(*run) on the updaters' thread (5), then then(*run) on the user-interface thread; false (nothing
// runs) when the dispatcher refused the step. The step holds the run.
template <class Run, class Work, class Then>
bool Post(ITrdDispatch* dispatcher, std::shared_ptr<Run> run, Work work, Then then) {
    struct Step {
        std::shared_ptr<Run> run;
    };
    return DispatchTask(
               dispatcher, LogicalThread::OrgUpdater, std::make_unique<Step>(Step{std::move(run)}),
               [work](Step& s) { work(*s.run); }, LogicalThread::UI, [then](Step& s) { then(*s.run); }) != 0;
}

}  // namespace OrgPackages
