#pragma once
// The older stack's transfer engine module, so far only its upload: the newer engine does the HTTP work.
#include <memory>

#include "Module/FileTransfer/IFileTransfer.h"
#include "Module/Service/IModule.h"

class FileTransferNew;

class FileTransfer : public IFileTransfer, public ModuleImpl<FileTransfer> {
public:
    FileTransfer();
    ~FileTransfer() override;

    bool Upload(const CString& id, const CString& localPath, const CString& url, std::uint64_t offset,
                Callback completion, AsyContext* context) override;

    // IModule: takes the dispatcher for the engine.
    void Load() override;

private:
    std::unique_ptr<FileTransferNew> m_engine;
};
