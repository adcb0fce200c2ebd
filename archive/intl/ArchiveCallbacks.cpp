/*
 * Answers the engine's callbacks while it opens, extracts and updates archives, and holds the
 * steps around those runs. In extraction the engine asks GetStream for an item's output, writes
 * into it and then calls SetOperationResult, which commits or drops the file; the per-item members
 * carry state between these two calls. In an update, indexes below the kept count mean items of
 * the old archive and the rest mean entries of the new list. Many callbacks end in CheckBreak,
 * which turns a stop request from the progress receiver into E_ABORT for the engine.
 */
#include "archive/intl/ArchiveCallbacks.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "archive/SevenZipLibrary.h"
#include "archive/intl/PropVariant.h"

namespace SevenZip::intl {
namespace {

// Given to the engine as the old index of a new item, which has no counterpart in the old archive.
constexpr std::uint32_t kNotInArchive = 0xFFFFFFFFu;

// The separators are missing from this list because RelativeItemPath has already split the path at
// them.
char16_t SafeNameChar(char16_t c) {
    if (c < 32) return u'_';
    switch (c) {
        case u'"': case u'*': case u':': case u'<': case u'>': case u'?': case u'|': return u'_';
        default: return c;
    }
}

// The string allocated here passes to the engine, which frees it, as usual for a COM
// out-parameter.
HRESULT PasswordAnswer(const CString& password, BSTR* out) {
    if (!out) return E_INVALIDARG;
    *out = AllocBstr(password);
    return *out ? S_OK : E_OUTOFMEMORY;
}

}  // namespace

HRESULT CheckBreak(ProgressCallback* progress) { return progress && progress->OnCheckBreak() ? E_ABORT : S_OK; }

std::optional<CString> RelativeItemPath(const CString& itemPath) {
    if (itemPath.IsEmpty()) return CString(u"[Content]");
    if (IsSeparator(itemPath[0])) return std::nullopt;
    CString relative;
    int start = 0;
    const int n = itemPath.GetLength();
    // For "a//b:c/" the parts are "a", "", "b:c" and "", which gives "a/b_c". Because of <= the
    // loop also runs at start == n, where a trailing separator yields one last empty part that
    // drops out.
    while (start <= n) {
        int end = start;
        while (end < n && !IsSeparator(itemPath[end])) ++end;
        CString part = itemPath.Mid(start, end - start);
        start = end + 1;
        if (part.IsEmpty() || part == u".") continue;
        // One ".." refuses the whole path, even "a/../b", which would stay inside; nothing is
        // folded.
        if (part == u"..") return std::nullopt;
        for (int i = 0; i < part.GetLength(); ++i) part.SetAt(i, SafeNameChar(part[i]));
        if (!relative.IsEmpty()) relative += u'/';
        relative += part;
    }
    return relative;
}

std::optional<CString> ResolveItemPath(const CString& destination, const CString& itemPath) {
    std::optional<CString> relative = RelativeItemPath(itemPath);
    if (!relative) return std::nullopt;
    if (relative->IsEmpty()) return destination;  // "." or "./": the destination itself
    return JoinPath(destination, *relative);
}

ComPtr<IInArchive> OpenInArchive(const SevenZipLibrary& library, const CString& archivePath,
                                 CompressionFormat format, const CString& password) {
    ComPtr<InStreamWrapper> file = InStreamWrapper::OpenFile(archivePath);
    if (!file) return {};
    ComPtr<IInArchive> archive;
    if (!library.CreateObject(HandlerClassId(format), IInArchive::kIid, archive.ReceiveVoid())) return {};
    ComPtr<ArchiveOpenCallback> callback(new ArchiveOpenCallback(password));
    // Compared with S_OK instead of tested with Failed, because a handler can answer S_FALSE, a
    // success code, for a file that is not in its format.
    if (archive->Open(file.Get(), nullptr, callback.Get()) != S_OK) return {};
    return archive;
}

bool WriteArchive(IOutArchive* handler, int level, const CString& archivePath, const std::vector<FileInfo>& items,
                  std::uint32_t keptItems, const CString& password, ProgressCallback* progress) {
    ComPtr<ISetProperties> setProperties;
    if (handler->QueryInterface(ISetProperties::kIid, setProperties.ReceiveVoid()) == S_OK && setProperties) {
        const wchar_t* names[] = {L"x"};
        PropVariant value;
        value.SetUInt32(static_cast<std::uint32_t>(level));
        setProperties->SetProperties(names, &value, 1);  // a level the handler does not take is no failure
    }

    PendingFile pending;
    int fd = pending.Create(NativePath(archivePath));
    if (fd < 0) return false;
    ComPtr<OutStreamWrapper> out(new OutStreamWrapper(fd));
    ComPtr<ArchiveUpdateCallback> callback(new ArchiveUpdateCallback(items, keptItems, archivePath, password, progress));
    // With 3 kept and 2 new items the total is 5: indexes 0 to 2 are copied, 3 and 4 are items[0]
    // and items[1]. The callback's NewItem relies on the same numbering.
    auto total = static_cast<std::uint32_t>(keptItems + items.size());
    HRESULT hr = handler->UpdateItems(out.Get(), total, callback.Get());
    // Reported after a failed update as well, and before the file is renamed into place.
    if (progress) progress->OnDone(archivePath);
    // Closed whatever the update returned, and before Commit, since a write error may show up only
    // at close. The rename happens only if both the update and the close succeeded.
    bool closed = out->Close();
    return hr == S_OK && closed && pending.Commit();
}

HRESULT ArchiveOpenCallback::CryptoGetTextPassword(BSTR* password) { return PasswordAnswer(m_password, password); }

// ---- extraction into files ----

ArchiveExtractCallback::ArchiveExtractCallback(IInArchive* archive, const CString& destination,
                                               const CString& archivePath, const CString& password,
                                               ProgressCallback* progress, OutputBudget* budget)
    : m_archive(archive), m_destination(destination), m_archivePath(archivePath), m_password(password),
      m_progress(progress), m_budget(budget) {}

// A run that stops between GetStream and SetOperationResult leaves an unfinished file, which is
// dropped here.
ArchiveExtractCallback::~ArchiveExtractCallback() { ResetItem(); }

void ArchiveExtractCallback::ResetItem() {
    // Closed explicitly because the engine may still hold a reference, in which case Reset alone
    // would leave the descriptor open.
    if (m_stream) m_stream->Close();
    m_stream.Reset();
    // This also runs after a successful FinishFile, so Discard has to leave a committed file
    // alone.
    m_pending.Discard();
    m_filePath.Empty();
    m_attributes.reset();
    m_lastWriteTime.reset();
    m_size = 0;
}

HRESULT ArchiveExtractCallback::SetTotal(std::uint64_t total) {
    if (m_progress) m_progress->OnStartWithTotal(m_filePath, total);
    return CheckBreak(m_progress);
}

// The byte count is ignored; progress is reported for each written file in SetOperationResult.
HRESULT ArchiveExtractCallback::SetCompleted(const std::uint64_t*) { return CheckBreak(m_progress); }

HRESULT ArchiveExtractCallback::GetStream(std::uint32_t index, ISequentialOutStream** outStream,
                                          std::int32_t askExtractMode) {
    if (!outStream) return E_INVALIDARG;
    *outStream = nullptr;
    ResetItem();

    PropVariant prop;
    HRESULT hr = m_archive->GetProperty(index, kpidPath, &prop);
    // A success code other than S_OK, such as S_FALSE, becomes E_FAIL, or the engine would take
    // the refusal for consent.
    if (hr != S_OK) return Failed(hr) ? hr : E_FAIL;
    CString itemPath;
    if (prop.vt == VT_BSTR) itemPath = BstrToCString(prop.bstrVal);
    else if (prop.vt != VT_EMPTY) return E_FAIL;
    // Only mode 0 writes. In other modes the null stream stands, and SetOperationResult then
    // counts the item neither as written nor as failed.
    if (askExtractMode != 0) return S_OK;

    // The conversions of attributes, folder flag, time and size share this flag, and one check
    // after the last of them refuses the item before anything is created on disk.
    bool bad = false;
    // The variant is reused as an out-parameter, so it is emptied before each read; otherwise an
    // old string could leak or an old value be taken for the new one.
    prop.Clear();
    m_archive->GetProperty(index, kpidAttrib, &prop);
    m_attributes = prop.AsUInt32(&bad);
    prop.Clear();
    if (!m_attributes || !(*m_attributes & kFileAttributeUnixExtension)) {
        // a tar keeps the mode apart: carried as the Unix extension of the attributes
        bool unread = false;
        m_archive->GetProperty(index, kpidPosixAttrib, &prop);
        // It has its own flag, so an unusable mode leaves the attributes as they were and does not
        // refuse the item.
        const std::optional<std::uint32_t> mode = prop.AsUInt32(&unread);
        // The low 16 attribute bits are kept and the mode goes into the upper half: 0644 is 0x1A4
        // and contributes 0x01A40000, which CreationMode shifts down again.
        if (mode && !unread)
            m_attributes = (m_attributes.value_or(0) & 0xFFFF) | kFileAttributeUnixExtension | ((*mode & 0xFFFF) << 16);
        prop.Clear();
    }
    m_archive->GetProperty(index, kpidIsDir, &prop);
    bool isDirectory = prop.AsBool(&bad).value_or(false);
    prop.Clear();
    m_archive->GetProperty(index, kpidMTime, &prop);
    m_lastWriteTime = prop.AsFileTime(&bad);
    prop.Clear();
    m_archive->GetProperty(index, kpidSize, &prop);
    m_size = prop.AsUInt(&bad).value_or(0);
    if (bad) return E_FAIL;

    std::optional<CString> relative = RelativeItemPath(itemPath);
    if (!relative) return E_FAIL;  // refused: it would land outside the destination
    // Checked before any folder or file is created for the item.
    if (m_budget && m_budget->Exceeded()) return kBudgetExceeded;

    // Folders below the destination are opened without following links, so that a link already
    // there cannot lead the item elsewhere.
    int cut = relative->ReverseFind(u'/');
    // For "dir/sub/a.txt" cut is 7, so the folder is "dir/sub" and the name, from position 8, is
    // "a.txt". Without a slash cut is -1: the folder is empty and Mid(0) below takes the whole
    // text.
    CString folder = isDirectory ? *relative : cut < 0 ? CString() : relative->Left(cut);
    int folderFd = OpenFolderBelow(NativePath(m_destination), NativePath(folder));
    if (folderFd < 0) return HResultFromErrno(errno);
    // A directory item ends here without a stream; its attributes and time are not applied.
    if (isDirectory) {
        ::close(folderFd);
        return CheckBreak(m_progress);
    }
    if (relative->IsEmpty()) {
        ::close(folderFd);
        return E_FAIL;  // a file item named as the destination itself
    }
    // Created relative to the open folder, not by its full path, so the folder checked above is
    // the one that receives the file.
    int fd = m_pending.CreateIn(folderFd, NativePath(relative->Mid(cut + 1)), CreationMode());
    // Saved at once, because close may overwrite errno.
    int err = errno;
    ::close(folderFd);
    if (fd < 0) return HResultFromErrno(err);
    m_filePath = JoinPath(m_destination, *relative);
    // There are two references: m_stream keeps one so that FinishFile can reach the descriptor,
    // and Detach hands the other to the engine.
    m_stream = ComPtr<OutStreamWrapper>(new OutStreamWrapper(fd, m_budget));
    *outStream = ComPtr<ISequentialOutStream>(m_stream.Get()).Detach();
    return CheckBreak(m_progress);
}

// The file is created with these permissions, which the umask then reduces: the archive's own
// (without set-id or sticky bits), or read-only for a read-only item.
mode_t ArchiveExtractCallback::CreationMode() const {
    if (!m_attributes) return 0666;
    std::uint32_t attrib = *m_attributes;
    // An upper half of 0x81ED (0100755) gives 0755; the mask also removes the file type bits.
    if (attrib & kFileAttributeUnixExtension) return static_cast<mode_t>((attrib >> 16) & 0777);
    return (attrib & kFileAttributeReadOnly) ? 0444 : 0666;
}

bool ArchiveExtractCallback::FinishFile() {
    int fd = m_stream->Descriptor();
    // Set after the last write, which would otherwise change the time again, and before the
    // rename, so the file appears with its final time. UTIME_OMIT leaves the access time alone.
    if (m_lastWriteTime) {
        timespec times[2] = {{0, UTIME_OMIT}, FromFileTime(*m_lastWriteTime)};
        ::futimens(fd, times);
    }
    bool closed = m_stream->Close();
    return closed && m_pending.Commit();
}

HRESULT ArchiveExtractCallback::SetOperationResult(std::int32_t opRes) {
    bool written = false;
    if (m_stream) {
        // A failed file only sets the flag. The engine still gets the result of CheckBreak, so the
        // run goes on with the next item and the caller learns of the failure from AnyItemFailed.
        if (opRes == 0 && FinishFile()) written = true;
        else m_anyFailed = true;
    }
    if (m_progress) {
        if (written) {
            m_progress->OnProgress(m_archivePath, m_size);
            m_progress->OnFileDone(m_archivePath, m_filePath, m_size);
        } else {
            m_progress->OnDone(m_destination);
        }
    }
    // Comes after the progress calls, which still need m_filePath and m_size.
    ResetItem();
    return CheckBreak(m_progress);
}

HRESULT ArchiveExtractCallback::CryptoGetTextPassword(BSTR* password) { return PasswordAnswer(m_password, password); }

// ---- extraction into memory ----

MemExtractCallback::MemExtractCallback(IInArchive* archive, std::vector<std::uint8_t>& out, const CString& archivePath,
                                       const CString& password, ProgressCallback* progress, OutputBudget* budget)
    : m_archive(archive), m_out(out), m_archivePath(archivePath), m_password(password), m_progress(progress),
      m_budget(budget) {}

HRESULT MemExtractCallback::SetTotal(std::uint64_t total) {
    if (m_progress) m_progress->OnStartWithTotal(m_archivePath, total);
    return CheckBreak(m_progress);
}

HRESULT MemExtractCallback::GetStream(std::uint32_t index, ISequentialOutStream** outStream,
                                      std::int32_t askExtractMode) {
    if (!outStream) return E_INVALIDARG;
    *outStream = nullptr;
    m_stream.Reset();

    PropVariant prop;
    HRESULT hr = m_archive->GetProperty(index, kpidPath, &prop);
    if (hr != S_OK) return Failed(hr) ? hr : E_FAIL;
    // Only the type of the path is checked; its text plays no part when extracting into memory.
    if (prop.vt != VT_BSTR && prop.vt != VT_EMPTY) return E_FAIL;
    if (askExtractMode != 0) return S_OK;

    bool bad = false;
    prop.Clear();
    m_archive->GetProperty(index, kpidIsDir, &prop);
    bool isDirectory = prop.AsBool(&bad).value_or(false);
    prop.Clear();
    m_archive->GetProperty(index, kpidSize, &prop);
    m_size = prop.AsUInt(&bad).value_or(0);
    if (bad) return E_FAIL;

    // A directory has no bytes, so its stream stays null and the call still succeeds.
    if (!isDirectory) {
        m_stream = ComPtr<COutMemStream>(new COutMemStream(m_out, m_budget));
        *outStream = ComPtr<ISequentialOutStream>(m_stream.Get()).Detach();
    }
    return CheckBreak(m_progress);
}

HRESULT MemExtractCallback::SetOperationResult(std::int32_t opRes) {
    m_stream.Reset();
    // Unlike extraction into files, a bad item ends the run with an error. Nothing here takes back
    // bytes already appended to the vector.
    if (opRes != 0) return E_FAIL;
    if (m_progress) {
        m_progress->OnProgress(m_archivePath, m_size);
        m_progress->OnFileDone(m_archivePath, CString(), m_size);
    }
    return CheckBreak(m_progress);
}

HRESULT MemExtractCallback::CryptoGetTextPassword(BSTR* password) { return PasswordAnswer(m_password, password); }

// ---- writing ----

ArchiveUpdateCallback::ArchiveUpdateCallback(const std::vector<FileInfo>& items, std::uint32_t keptItems,
                                             const CString& archivePath, const CString& password,
                                             ProgressCallback* progress)
    : m_items(items), m_keptItems(keptItems), m_archivePath(archivePath), m_password(password), m_progress(progress) {}

// The result points into the caller's vector, which is held by reference and so must outlive this
// callback and stay unchanged during the update. Null means a kept item or an index past the end;
// testing for kept items first keeps the subtraction from wrapping.
const FileInfo* ArchiveUpdateCallback::NewItem(std::uint32_t index) const {
    if (index < m_keptItems) return nullptr;
    std::size_t i = index - m_keptItems;
    return i < m_items.size() ? &m_items[i] : nullptr;
}

HRESULT ArchiveUpdateCallback::SetTotal(std::uint64_t total) {
    if (m_progress) m_progress->OnStartWithTotal(m_archivePath, total);
    return CheckBreak(m_progress);
}

HRESULT ArchiveUpdateCallback::SetCompleted(const std::uint64_t* completeValue) {
    if (m_progress && completeValue) m_progress->OnProgress(m_archivePath, *completeValue);
    return CheckBreak(m_progress);
}

HRESULT ArchiveUpdateCallback::GetUpdateItemInfo(std::uint32_t index, std::int32_t* newData, std::int32_t* newProps,
                                                 std::uint32_t* indexInArchive) {
    bool kept = index < m_keptItems;
    if (!kept && !NewItem(index)) return E_INVALIDARG;
    // A kept item answers 0, 0 and its own index, so data and properties are copied from the same
    // position in the old archive. A new item answers 1, 1 and no old index.
    if (newData) *newData = kept ? 0 : 1;
    if (newProps) *newProps = kept ? 0 : 1;
    if (indexInArchive) *indexInArchive = kept ? index : kNotInArchive;
    return CheckBreak(m_progress);
}

HRESULT ArchiveUpdateCallback::GetProperty(std::uint32_t index, PROPID propId, PROPVARIANT* value) {
    if (!value) return E_INVALIDARG;
    PropVariant prop;
    // Answered before the index is looked at, so kept and new items alike are never deletion
    // markers.
    if (propId == kpidIsAnti) {
        prop.SetBool(false);
        prop.Detach(value);
        return S_OK;
    }
    // A kept item falls through to an empty value, as does a property the switch does not list;
    // both count as success.
    if (index >= m_keptItems) {
        const FileInfo* item = NewItem(index);
        if (!item) return E_INVALIDARG;
        switch (propId) {
            case kpidPath: prop.SetString(ArchiveItemPath(*item)); break;
            case kpidIsDir: prop.SetBool(item->IsDirectory); break;
            case kpidSize: prop.SetUInt64(item->Size); break;
            case kpidAttrib: prop.SetUInt32(item->Attributes); break;
            case kpidCTime: prop.SetFileTime(item->CreationTime); break;
            case kpidATime: prop.SetFileTime(item->LastAccessTime); break;
            case kpidMTime: prop.SetFileTime(item->LastWriteTime); break;
            default: break;
        }
    }
    prop.Detach(value);
    return CheckBreak(m_progress);
}

HRESULT ArchiveUpdateCallback::GetStream(std::uint32_t index, ISequentialInStream** inStream) {
    if (!inStream) return E_INVALIDARG;
    *inStream = nullptr;
    const FileInfo* item = NewItem(index);
    // Kept items are refused here too, since their data comes from the old archive.
    if (!item) return E_INVALIDARG;
    if (item->IsDirectory) return CheckBreak(m_progress);
    if (item->IsMemory) {
        ComPtr<ISequentialInStream> stream(new MemInStream(item->MemData, item->Size));
        *inStream = stream.Detach();
    } else {
        ComPtr<InStreamWrapper> file = InStreamWrapper::OpenFile(item->FullPath);
        // Nothing may come between OpenFile and this line, or errno could change.
        if (!file) return HResultFromErrno(errno);
        *inStream = ComPtr<ISequentialInStream>(file.Get()).Detach();
    }
    return CheckBreak(m_progress);
}

HRESULT ArchiveUpdateCallback::CryptoGetTextPassword2(std::int32_t* passwordIsDefined, BSTR* password) {
    if (!passwordIsDefined || !password) return E_INVALIDARG;
    *passwordIsDefined = m_password.IsEmpty() ? 0 : 1;
    *password = nullptr;
    // No password is a valid answer: success with the flag at 0 and a null string.
    if (m_password.IsEmpty()) return S_OK;
    return PasswordAnswer(m_password, password);
}

}  // namespace SevenZip::intl
