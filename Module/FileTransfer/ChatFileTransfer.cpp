/*
 * Creates, copies and ends the transfer record that a chat file owns. StartFor ties a new record
 * to its file, CopyFor rebinds a copy to another file, and Finish hands the outcome to the waiting
 * completion.
 */
#include "Module/FileTransfer/ChatFileTransfer.h"

#include "Module/FileTransfer/BaseFile.h"
#include "base/Utility.h"

namespace FTRAN {

ChatFileTransfer::ChatFileTransfer() : Id(Utility::NewGuidString()) {}

ChatFileTransfer::~ChatFileTransfer() { delete Context; }

ChatFileTransfer& ChatFileTransfer::StartFor(BaseFile& file) {
    file.Transfer = std::make_unique<ChatFileTransfer>();
    file.Transfer->File = &file;
    return *file.Transfer;
}

std::unique_ptr<ChatFileTransfer> ChatFileTransfer::CopyFor(BaseFile& target) const {
    auto copy = std::make_unique<ChatFileTransfer>();
    // Overwrites the GUID the constructor made, so the copy keeps the identity of the original.
    copy->Id = Id;
    copy->Direction = Direction;
    copy->Url = Url;
    copy->Path = Path;
    copy->TransferedSize = TransferedSize;
    copy->Progress = Progress;
    copy->Step = Step;
    copy->IsPaused = IsPaused;
    copy->Reserved = Reserved;
    copy->OfflineRequested = OfflineRequested;
    copy->OnlineRequested = OnlineRequested;
    copy->File = &target;
    return copy;
}

void ChatFileTransfer::Finish(int code) {
    // Completion and context move to locals and the members are cleared before the call, so a
    // Finish made from inside the completion finds nothing left to run.
    DoneCallback done = Done;
    AsyContext* context = Context;
    Done.clear();
    Context = nullptr;
    Result result{code, this};
    CompleteRequest(done, context, &result);
}

}  // namespace FTRAN
