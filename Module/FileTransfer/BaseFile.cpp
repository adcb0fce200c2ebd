/*
 * Copies a chat file's fields into another file and turns its stored location into a full path.
 * Clone makes a plain base record and fills it through CopyTo. CopyTo also asks the transfer for a
 * copy bound to the target, so the two files never share one.
 */
#include "Module/FileTransfer/BaseFile.h"

#include "Module/FileTransfer/ChatFileTransfer.h"
#include "Module/Service/IData_UserSession.h"

namespace FTRAN {

BaseFile::BaseFile() = default;

BaseFile::~BaseFile() = default;

std::unique_ptr<BaseFile> BaseFile::Clone() const {
    auto copy = std::make_unique<BaseFile>();
    CopyTo(*copy);
    return copy;
}

void BaseFile::CopyTo(BaseFile& target) const {
    // Without this return, a self-copy would replace the running transfer with a copy that has
    // lost its completion and context.
    if (&target == this) return;
    target.Id = Id;
    target.FileId = FileId;
    target.Name = Name;
    target.Addr = Addr;
    target.Digest = Digest;
    target.Size = Size;
    target.CreateTime = CreateTime;
    target.PathBase = PathBase;
    target.PathRelate = PathRelate;
    target.HasResult = HasResult;
    target.IsSuccess = IsSuccess;
    target.IsOnline = IsOnline;
    target.Direct = Direct;
    target.FailReason = FailReason;
    target.IsExistOnServer = IsExistOnServer;
    // The assignment deletes the transfer the target had, together with its context and without
    // calling its completion.
    target.Transfer = Transfer ? Transfer->CopyFor(target) : nullptr;
}

CString BaseFile::GetFullPath(const CurrentUserInfo& user) const {
    switch (PathBase) {
        case kImageTemp: return user.imageTempFolder + PathRelate;
        case kVoiceTemp: return user.voiceTempFolder + PathRelate;
        case kFileRecv: return user.fileRecvFolder + PathRelate;
        case kHeadLogo: return user.headLogoFolder + PathRelate;
        default: return PathRelate;
    }
}

CString BaseFile::GetFullPath() const { return GetFullPath(GetUserFolders()); }

}  // namespace FTRAN
