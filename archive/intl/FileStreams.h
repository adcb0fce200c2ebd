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

// Owns the descriptor it is given.
class OutStreamWrapper : public ComObject<IOutStream> {
public:
    explicit OutStreamWrapper(int fd) : m_fd(fd) {}
    ~OutStreamWrapper() override { Close(); }

    HRESULT Write(const void* data, std::uint32_t size, std::uint32_t* processedSize) override;
    HRESULT Seek(std::int64_t offset, std::uint32_t seekOrigin, std::uint64_t* newPosition) override;
    HRESULT SetSize(std::uint64_t newSize) override;

    int Descriptor() const { return m_fd; }
    // Later writes fail. False when the data could not be flushed to the file.
    bool Close();

private:
    int m_fd;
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

// Appends everything written to the caller's vector.
class COutMemStream : public ComObject<ISequentialOutStream> {
public:
    explicit COutMemStream(std::vector<std::uint8_t>& out) : m_out(out) {}
    HRESULT Write(const void* data, std::uint32_t size, std::uint32_t* processedSize) override;

private:
    std::vector<std::uint8_t>& m_out;
};

// A new file written under a temporary name beside its target and renamed over the target only when
// complete, so that a failed write neither leaves a partial file nor loses the file it would replace.
class PendingFile {
public:
    PendingFile() = default;
    ~PendingFile() { Discard(); }
    PendingFile(const PendingFile&) = delete;
    PendingFile& operator=(const PendingFile&) = delete;

    // Creates the temporary file (mode 0666 less the umask); returns its descriptor, which the caller
    // owns, or -1 with errno set.
    int Create(const std::string& target);
    // Renames the finished file over the target. False (and the temporary removed) on failure.
    bool Commit();
    // Removes the temporary file, if any.
    void Discard();
    bool Active() const { return !m_temp.empty(); }

private:
    std::string m_target;
    std::string m_temp;
};

}  // namespace SevenZip::intl
