/*
 * Wraps one C stream and moves either raw bytes or text through it. Open turns the flags into a
 * run-time mode and records whether the stream is binary; that record then decides how WriteString
 * and both ReadString calls encode characters. A null stream means closed, and the calls then fail
 * or do nothing. Ownership is kept apart from the stream, so a wrapped stream outlives this object
 * unless Abort is called.
 */
#include "base/StdioFile.h"

#include <climits>
#include <string>

#include "base/text/Encoding.h"
#include "platform/win32/Files.h"

namespace XQ {

StdioFile::~StdioFile() {
    if (m_owned && m_stream) std::fclose(m_stream);
}

// The low two bits hold the access mode. Create with modeNoTruncate and modeReadWrite gives "a+t",
// and plain modeWrite gives "at". With "a" the C run-time puts each write at the end of the file,
// wherever Seek had moved.
CString StdioFile::ModeFor(unsigned flags) {
    unsigned access = flags & 3;
    CString mode;
    if ((flags & modeCreate) || access == modeWrite) {
        mode += ((flags & modeCreate) && !(flags & modeNoTruncate)) ? u'w' : u'a';
        if (access != modeWrite) mode += u'+';
    } else {
        mode += u'r';
        if (access == modeReadWrite) mode += u'+';
    }
    mode += (flags & typeBinary) ? u'b' : u't';
    return mode;
}

bool StdioFile::Open(const char16_t* path, unsigned flags) {
    // The old stream goes first, so a failed Open leaves the object closed rather than on the
    // earlier file.
    Close();
    CString mode = ModeFor(flags);
    FILE* stream = nullptr;
    if (_wfopen_s(&stream, path, mode.GetString()) != 0 || !stream) return false;
    m_stream = stream;
    m_owned = true;
    m_binary = (flags & typeBinary) != 0;
    return true;
}

bool StdioFile::WriteString(const char16_t* text) {
    if (!text || !m_stream) return false;
    std::u16string_view view(text);
    std::string bytes;
    if (m_binary) {
        // Low byte first: "A" (0x0041) is written as 41 00.
        for (char16_t c : view) {
            bytes.push_back(static_cast<char>(c & 0xFF));
            bytes.push_back(static_cast<char>(c >> 8));
        }
    } else {
        bytes = encoding::Utf16ToAnsi(view);
    }
    // An empty text writes nothing and still succeeds, since 0 equals 0.
    return std::fwrite(bytes.data(), 1, bytes.size(), m_stream) == bytes.size();
}

bool StdioFile::ReadWideChar(char16_t& ch) {
    if (m_binary) {
        int lo = std::fgetc(m_stream);
        if (lo == EOF) return false;
        int hi = std::fgetc(m_stream);
        // A single byte left over at the end is dropped and counts as the end of the stream.
        if (hi == EOF) return false;
        ch = static_cast<char16_t>(lo | (hi << 8));
        return true;
    }
    int b = std::fgetc(m_stream);
    if (b == EOF) return false;
    char pair[2] = {static_cast<char>(b), 0};
    std::size_t n = 1;
    // The trail byte must be consumed together with its lead byte, or the next call would take it
    // for a character of its own.
    if (b >= 0x81 && b <= 0xFE) {  // a lead byte of code page 936
        int trail = std::fgetc(m_stream);
        if (trail != EOF) pair[n++] = static_cast<char>(trail);
    }
    std::u16string wide = encoding::AnsiToUtf16(std::string_view(pair, n));
    // False means the end to the callers, so a byte that converts to nothing becomes "?" instead.
    ch = wide.empty() ? u'?' : wide[0];
    return true;
}

bool StdioFile::ReadString(CString& line) {
    line.Empty();
    if (!m_stream) return false;
    // Tells a blank line (true, empty text) from the end of the stream (false, empty text).
    bool any = false;
    if (m_binary) {
        std::u16string text;
        char16_t ch;
        while (ReadWideChar(ch)) {
            any = true;
            if (ch == u'\n') break;
            text.push_back(ch);
        }
        // An error discards the characters gathered so far; the flag is cleared so that it does
        // not fail the next call too.
        if (std::ferror(m_stream)) {
            std::clearerr(m_stream);
            return false;
        }
        if (!text.empty() && text.back() == u'\r') text.pop_back();
        line = CString(std::move(text));
        return any;
    }
    // The bytes are converted as a whole line, which keeps two-byte characters together. Stopping
    // at a line feed byte is sound because trail bytes of code page 936 start at 0x40.
    std::string bytes;
    int c;
    while ((c = std::fgetc(m_stream)) != EOF) {
        any = true;
        if (c == '\n') break;
        bytes.push_back(static_cast<char>(c));
    }
    if (std::ferror(m_stream)) {
        std::clearerr(m_stream);
        return false;
    }
    if (!bytes.empty() && bytes.back() == '\r') bytes.pop_back();
    line = CString(encoding::AnsiToUtf16(bytes));
    return any;
}

// Unlike the other overload, this keeps the line feed and any "\r" before it. A longer line is
// handed out in pieces over several calls.
char16_t* StdioFile::ReadString(char16_t* buffer, int count) {
    if (!m_stream || !buffer || count <= 0) return nullptr;
    int n = 0;
    char16_t ch;
    while (n < count - 1 && ReadWideChar(ch)) {
        buffer[n++] = ch;
        if (ch == u'\n') break;
    }
    buffer[n] = 0;
    if (std::ferror(m_stream)) {
        std::clearerr(m_stream);
        return nullptr;
    }
    // A count of 1 has room for the terminator only, so an empty text is then no sign of the end.
    return n == 0 && count > 1 ? nullptr : buffer;
}

std::int64_t StdioFile::GetPosition() const { return m_stream ? std::ftell(m_stream) : -1; }

std::int64_t StdioFile::GetLength() const {
    if (!m_stream) return -1;
    // The length is found by seeking to the end, so the position is remembered and restored for
    // the next read or write.
    long here = std::ftell(m_stream);
    if (here < 0 || std::fseek(m_stream, 0, SEEK_END) != 0) return -1;
    long length = std::ftell(m_stream);
    if (std::fseek(m_stream, here, SEEK_SET) != 0) return -1;
    return length;
}

unsigned StdioFile::Read(void* buffer, unsigned count) {
    if (!m_stream || !buffer || count == 0) return 0;
    std::size_t n = std::fread(buffer, 1, count, m_stream);
    if (std::ferror(m_stream)) return 0;
    return static_cast<unsigned>(n);
}

void StdioFile::Write(const void* buffer, unsigned count) {
    if (m_stream && buffer) std::fwrite(buffer, 1, count, m_stream);
}

std::int64_t StdioFile::Seek(std::int64_t offset, unsigned origin) {
    // fseek takes a long, which has only 32 bits on some platforms; the check keeps the cast below
    // from changing the offset.
    if (!m_stream || offset > INT_MAX || offset < INT_MIN) return -1;
    int whence = origin == current ? SEEK_CUR : origin == end ? SEEK_END : SEEK_SET;
    if (std::fseek(m_stream, static_cast<long>(offset), whence) != 0) return -1;
    return std::ftell(m_stream);
}

void StdioFile::Close() {
    if (m_owned && m_stream) std::fclose(m_stream);
    m_stream = nullptr;
    m_owned = false;
}

void StdioFile::Flush() {
    if (m_stream) std::fflush(m_stream);
}

void StdioFile::Abort() {
    if (m_stream) std::fclose(m_stream);
    m_stream = nullptr;
    m_owned = false;
}

}  // namespace XQ
