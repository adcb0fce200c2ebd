// FileHelper's folder packing lives with the archive engine so the base library does not depend on it.
#include "archive/FolderPacker.h"
#include "base/FileHelper.h"

namespace FileHelper {

bool CompressFolder(const CString& sourceFolder, const CString& archivePath) {
    if (sourceFolder.IsEmpty() || archivePath.IsEmpty()) return false;
    // The packer runs in-process and its result is the archive's, not merely that something started.
    return FolderPacker::Pack(archivePath, sourceFolder);
}

}  // namespace FileHelper
