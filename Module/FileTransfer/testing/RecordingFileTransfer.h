#pragma once
// An IFileTransfer that records each upload and ends it when the test says, with the outcome the test
// chooses; the file is left where it is, so the test can read what would have gone up. Downloads are
// refused at once (result -1) and Cancel is ignored.
//
//   RegisterModuleOf<IFileTransfer, RecordingFileTransfer>();
//   ...                                       // the module under test uploads
//   transfer->Finish(0, true);                // the completion runs, the context is deleted
#include <cstdint>
#include <vector>

#include "Module/FileTransfer/IFileTransfer.h"
#include "Module/Service/IModule.h"

class RecordingFileTransfer : public IFileTransfer, public ModuleImpl<RecordingFileTransfer> {
public:
    struct UploadCall {
        CString id, localPath, url;
        std::uint64_t offset = 0;
        bool finished = false;
    };

    ~RecordingFileTransfer() override;

    bool Upload(const CString& id, const CString& localPath, const CString& url, std::uint64_t offset,
                Callback completion, AsyContext* context) override;
    bool Download(const CString& id, const CString& localPath, const CString& url, std::uint64_t offset, int tag,
                  Callback completion, AsyContext* context) override;
    bool Download(const CString& localPath, const CString& url, Callback completion, AsyContext* context) override;
    bool Download(const CString& url, Callback completion, AsyContext* context) override;
    void Cancel(const CString&, int) override {}

    const std::vector<UploadCall>& Uploads() const { return m_uploads; }
    // Ends upload `index` (0 first); false when there is none or it has ended.
    bool Finish(std::size_t index, bool success);

private:
    struct Waiting {
        Callback completion;
        AsyContext* context = nullptr;
    };
    std::vector<UploadCall> m_uploads;
    std::vector<Waiting> m_waiting;
};
