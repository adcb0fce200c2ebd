/*
 * Copies the shared base fields between any two file kinds; the target's dynamic type and Session
 * stay unchanged.
 */
#include "Module/FileTransfer/ServerFile.h"

void ServerFile::CopyTo(ServerFile* target) const {
    if (!target) return;
    target->FileId = FileId;
    target->Name = Name;
    target->Url = Url;
    target->Extra = Extra;
    target->Flag = Flag;
    target->Size = Size;
    target->Date = Date;
}
