#pragma once
// Stream adapters the engine reads and writes through: files (by descriptor) and memory.
#include <sys/types.h>

#include <cstdint>
#include <string>
#include <vector>

#include "archive/SevenZipInterfaces.h"
#include "archive/intl/ComObject.h"
#include "base/CString.h"

namespace SevenZip::intl {

// UTF-8 form of a path for the file system calls.
std::string NativePath(const CString& path);

class InStreamWrapper : public ComObject<IInStream, IStreamGetSize> {
public:
    // Null when the file cannot be opened for reading (errno tells why).
    static ComPtr<InStreamWrapper> OpenFile(const CString& path);
    ~InStreamWrapper() override;

    HRESULT Read(void* data, std::uint32_t size, std::uint32_t* processedSize) override;
    HRESULT Seek(std::int64_t offset, std::uint32_t seekOrigin, std::uint64_t* newPosition) override;
    HRESULT GetSize(std::uint64_t* size) override;

private:
    explicit InStreamWrapper(int fd) : m_fd(fd) {}
    int m_fd;
};

// What an extraction may still write, shared by the streams of all its items.
class OutputBudget {
public:
    explicit OutputBudget(std::uint64_t allowance) : m_left(allowance) {}
    // False, and exceeded from then on, when `bytes` is more than what is left.
    bool Take(std::uint64_t bytes);
    bool Exceeded() const { return m_exceeded; }

private:
    std::uint64_t m_left;
    bool m_exceeded = false;
};

// What a write past the budget answers: the engine stops the extraction.
constexpr HRESULT kBudgetExceeded = E_ABORT;

// Owns the descriptor it is given. With a budget, a write that would pass it writes nothing and fails.
class OutStreamWrapper : public ComObject<IOutStream> {
public:
    explicit OutStreamWrapper(int fd, OutputBudget* budget = nullptr) : m_fd(fd), m_budget(budget) {}
    ~OutStreamWrapper() override { Close(); }

    HRESULT Write(const void* data, std::uint32_t size, std::uint32_t* processedSize) override;
    HRESULT Seek(std::int64_t offset, std::uint32_t seekOrigin, std::uint64_t* newPosition) override;
    HRESULT SetSize(std::uint64_t newSize) override;

    int Descriptor() const { return m_fd; }
    // Later writes fail. False when the data could not be flushed to the file.
    bool Close();

private:
    int m_fd;
    OutputBudget* m_budget;
};

// Reads a block the caller keeps alive while the engine runs.
class MemInStream : public ComObject<IInStream, IStreamGetSize> {
public:
    MemInStream(const void* data, std::uint64_t size) : m_data(static_cast<const std::uint8_t*>(data)), m_size(size) {}

    HRESULT Read(void* data, std::uint32_t size, std::uint32_t* processedSize) override;
    HRESULT Seek(std::int64_t offset, std::uint32_t seekOrigin, std::uint64_t* newPosition) override;
    HRESULT GetSize(std::uint64_t* size) override;

private:
    const std::uint8_t* m_data;
    std::uint64_t m_size;
    std::uint64_t m_pos = 0;
};

// Appends everything written to the caller's vector, within the budget when there is one.
class COutMemStream : public ComObject<ISequentialOutStream> {
public:
    explicit COutMemStream(std::vector<std::uint8_t>& out, OutputBudget* budget = nullptr)
        : m_out(out), m_budget(budget) {}
    HRESULT Write(const void* data, std::uint32_t size, std::uint32_t* processedSize) override;

private:
    std::vector<std::uint8_t>& m_out;
    OutputBudget* m_budget;
};

// Opens the folder `relative` ("/"-separated, "" for the destination itself) below `destination`,
// creating what is missing (modes as the umask leaves them). The destination is the caller's and is
// taken as named; below it no symbolic link is followed: one met on the way fails with ELOOP or
// ENOTDIR. Returns the folder's descriptor, which the caller owns, or -1 with errno set.
int OpenFolderBelow(const std::string& destination, const std::string& relative);

// A new file written under a temporary name beside its target and renamed over the target only when
// complete, so that a failed write neither leaves a partial file nor loses the file it would replace.
// The rename replaces a symbolic link at the target rather than writing through it.
class PendingFile {
public:
    PendingFile() = default;
    ~PendingFile() { Discard(); }
    PendingFile(const PendingFile&) = delete;
    PendingFile& operator=(const PendingFile&) = delete;

    // Creates the temporary file beside `target` (whose folder is taken as named); returns its
    // descriptor, which the caller owns, or -1 with errno set.
    int Create(const std::string& target, mode_t mode = 0666);
    // The same in the open folder `folder` (not taken over) under the name `name`. `mode` is reduced
    // by the umask.
    int CreateIn(int folder, const std::string& name, mode_t mode = 0666);
    // Renames the finished file over the target. False (and the temporary removed) on failure.
    bool Commit();
    // Removes the temporary file, if any.
    void Discard();
    bool Active() const { return !m_temp.empty(); }

private:
    int m_folder = -1;  // our own descriptor of the target's folder while active
    std::string m_name;
    std::string m_temp;
};

}  // namespace SevenZip::intl
