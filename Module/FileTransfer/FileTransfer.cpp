#include "Module/FileTransfer/FileTransfer.h"

#include "Module/File/Component/FileTransferNew.h"
#include "Module/Service/ITrdDispatch.h"
#include "Module/Service/ModuleRegistry.h"
#include "base/Logger.h"

namespace {

constexpr const char* kTag = "FileTransfer";

// The caller's completion and context, carried through the engine.
class RelayContext : public AsyContext {
public:
    RelayContext(IFileTransfer::Callback completion, AsyContext* caller) : m_completion(completion), m_caller(caller) {}
    ~RelayContext() override { delete m_caller; }

    static void OnDone(AsyContext* context, const TransferResult* result) {
        auto* relay = static_cast<RelayContext*>(context);
        FileTransferDone done;
        done.result = result && result->code == 0 ? 0 : -1;
        if (!relay->m_completion.empty()) relay->m_completion(relay->m_caller, &done);
    }

private:
    IFileTransfer::Callback m_completion;
    AsyContext* m_caller;
};

}  // namespace

FileTransfer::FileTransfer() = default;
FileTransfer::~FileTransfer() = default;

void FileTransfer::Load() { m_engine = std::make_unique<FileTransferNew>(GetModule<ITrdDispatch>()); }

bool FileTransfer::Upload(const CString& id, const CString& localPath, const CString& url, std::uint64_t offset,
                          Callback completion, AsyContext* context) {
    if (!m_engine) Load();
    if (m_engine->IsRunning(id)) KLOG_ERROR(kTag, u"upload file is existed : id = %s", id);
    KLOG_INFO(kTag, u"upload file : id = %s", id);
    TransferRequest request{id, localPath, url, offset};
    return m_engine->Upload(request, FileTransferNew::Callback(&RelayContext::OnDone),
                            new RelayContext(completion, context));
}
