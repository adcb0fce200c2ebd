#pragma once
// A C run-time stream with text lines, without exceptions. Text streams ("t") hold ANSI text (code
// page 936) and accept "\r\n" line ends on reading; binary streams ("b") hold UTF-16LE text for the
// string calls. Read and Write move raw bytes in both. Not shared between threads.
#include <cstdint>
#include <cstdio>

#include "base/CString.h"
#include "base/FileOpenFlags.h"

namespace XQ {

class StdioFile {
public:
    StdioFile() = default;
    // Wraps a stream opened elsewhere; Close leaves it open, Abort closes it.
    explicit StdioFile(FILE* stream) : m_stream(stream) {}
    virtual ~StdioFile();

    // True when the whole text was written.
    virtual bool WriteString(const char16_t* text);
    // One line without its line end; false at the end of the stream with nothing read, or on an error.
    virtual bool ReadString(CString& line);
    // At most count - 1 characters, up to and including a line feed; null at the end or on an error.
    virtual char16_t* ReadString(char16_t* buffer, int count);
    virtual std::int64_t GetPosition() const;
    virtual std::int64_t GetLength() const;
    virtual bool Open(const char16_t* path, unsigned flags);
    virtual unsigned Read(void* buffer, unsigned count);
    virtual void Write(const void* buffer, unsigned count);
    // Offsets beyond 32 signed bits are refused (-1).
    virtual std::int64_t Seek(std::int64_t offset, unsigned origin);
    virtual void Close();
    virtual void Flush();
    virtual void Abort();

    // The C run-time mode for the open flags ("a+t", "rb", ...).
    static CString ModeFor(unsigned flags);
    FILE* Stream() const { return m_stream; }

private:
    bool ReadWideChar(char16_t& ch);

    bool m_owned = false;
    FILE* m_stream = nullptr;
    bool m_binary = false;
};

}  // namespace XQ
