/*
 * Reads and writes the settings of one INI file, holding just its path and a 16-byte cipher key.
 * SplitKey turns each name into section and key on the way to the profile functions; string reads
 * go through ReadString and differ in buffer size, and single writes end in SetString, numbers as
 * decimal text. Encrypted values pass through marker, triple-DES and hex when written and back
 * through the same steps when read. Batch gathers values and hands them over in one call at
 * Commit, while EnsureUnicode rewrites the file itself under the profile write lock.
 */
#include "base/IniSettings.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "base/Des.h"
#include "base/StringHelper.h"
#include "base/WinFile.h"
#include "base/text/Encoding.h"
#include "platform/win32/Files.h"
#include "platform/win32/Profile.h"

namespace {
constexpr int kReadSize = 1023;
constexpr int kLongReadSize = 10239;
}  // namespace

// The 16 bytes leave out the literal's terminating zero. Encrypted values thus have a key from the
// start, whether or not SetCipherKey is called.
IniSettings::IniSettings(CString path) : m_path(std::move(path)) { std::memcpy(m_key, kDefaultCipherKey, 16); }

IniSettings::~IniSettings() = default;

// The key applies to later calls only: a value already stored under another key no longer
// deciphers. Nothing locks m_key, so this must not run while another thread uses encrypted values.
bool IniSettings::SetCipherKey(const std::string& key) {
    if (key.size() != sizeof m_key) return false;
    std::memcpy(m_key, key.data(), sizeof m_key);
    return true;
}

void IniSettings::SplitKey(const CString& name, CString& section, CString& key) {
    // Only the first dot splits: "A.B.C" gives section "A" and key "B.C". No dot (-1) and a
    // leading dot (0) both meet the first condition below.
    int dot = name.Find(u'.');
    if (dot <= 0 || dot == name.GetLength() - 1) {
        section = u"Default";
        key = name;
        return;
    }
    section = name.Left(dot);
    key = name.Mid(dot + 1);
}

CString IniSettings::ReadString(const CString& name, const CString& defaultValue, int size) const {
    CString section, key;
    SplitKey(name, section, key);
    // A buffer per call, so that reads from several threads do not share one.
    std::vector<char16_t> buffer(static_cast<std::size_t>(size) + 1, 0);
    // The size passed includes the terminator, so at most size - 1 characters come back, and n
    // counts them without it. GetWholeString relies on this to notice a full buffer.
    DWORD n = GetPrivateProfileStringW(section.GetString(), key.GetString(), defaultValue.GetString(), buffer.data(),
                                       static_cast<DWORD>(size), m_path.GetString());
    return CString(buffer.data(), static_cast<int>(n));
}

CString IniSettings::GetString(const CString& name, const CString& defaultValue) const {
    return ReadString(name, defaultValue, kReadSize);
}

CString IniSettings::GetString(const CString& name) const { return ReadString(name, CString(), kReadSize); }

CString IniSettings::GetLongString(const CString& name, const CString& defaultValue) const {
    return ReadString(name, defaultValue, kLongReadSize);
}

CString IniSettings::GetWholeString(const CString& name, const CString& defaultValue) const {
    // A value that fills the buffer may have been cut: read again with twice the room.
    for (int size = kReadSize + 1;; size *= 2) {
        const int room = std::min(size, kMaxWholeChars + 1);
        CString value = ReadString(name, defaultValue, room);
        // Exactly room - 1 characters may be a whole value or a cut one, so only a shorter result
        // proves it complete. With the first room of 1024, 1022 characters return at once and 1023
        // cause a second read with 2048. The last room, kMaxWholeChars + 1, returns whatever it
        // got, which ends the loop.
        if (value.GetLength() < room - 1 || room > kMaxWholeChars) return value;
    }
}

bool IniSettings::SetString(const CString& name, const CString& value) {
    CString section, key;
    SplitKey(name, section, key);
    return WritePrivateProfileStringW(section.GetString(), key.GetString(), value.GetString(), m_path.GetString()) != FALSE;
}

int IniSettings::GetInt(const CString& name, int defaultValue) const {
    CString section, key;
    SplitKey(name, section, key);
    // The profile function returns an unsigned number; the cast brings negative values back, so a
    // default of -1 arrives as -1 again.
    return static_cast<int>(GetPrivateProfileIntW(section.GetString(), key.GetString(), defaultValue, m_path.GetString()));
}

bool IniSettings::SetInt(const CString& name, int value) { return SetString(name, FormatW(u"%d", value)); }

std::int64_t IniSettings::GetInt64(const CString& name) const {
    CString text = GetString(name, u"d");
    if (text == u"d") return 0;
    const char16_t* p = text.GetString();
    while (*p == u' ' || *p == u'\t' || *p == u'\n' || *p == u'\r' || *p == u'\v' || *p == u'\f') ++p;
    bool negative = false;
    if (*p == u'+' || *p == u'-') negative = *p++ == u'-';
    std::uint64_t value = 0;
    for (; *p >= u'0' && *p <= u'9'; ++p) {
        std::uint64_t next = value * 10 + static_cast<std::uint64_t>(*p - u'0');
        if (next < value || next > static_cast<std::uint64_t>(INT64_MAX) + (negative ? 1 : 0)) {
            value = static_cast<std::uint64_t>(INT64_MAX) + (negative ? 1 : 0);  // saturates like _wtoi64
            break;
        }
        value = next;
    }
    // Negating while still unsigned lets 2^63, the magnitude of INT64_MIN, through without signed
    // overflow.
    return negative ? static_cast<std::int64_t>(0 - value) : static_cast<std::int64_t>(value);
}

bool IniSettings::SetInt64(const CString& name, std::int64_t value) { return SetString(name, FormatW(u"%I64d", value)); }

CString IniSettings::GetEncryptedString(const CString& name, const CString& defaultValue) const {
    CString stored = GetString(name, CString());
    CString result = defaultValue;
    // An empty stored value gives the default, just as an absent key does, so saving an empty
    // string does not read back as empty when the default has text.
    if (!stored.IsEmpty()) {
        std::string digits = StringHelper::CStringToAnsi(stored);
        // Two digits make one byte and an odd last digit is ignored: 17 digits give 8 bytes, read
        // from the first 16.
        int count = static_cast<int>(digits.size() / 2);
        std::vector<unsigned char> cipher(static_cast<std::size_t>(count) + 1, 0);
        StringHelper::HexToBytes(cipher.data(), digits.c_str(), count * 2);
        cipher.resize(static_cast<std::size_t>(count));
        std::vector<unsigned char> plain;
        CDes des;
        des.DecryptEcb3(plain, m_key, cipher.data(), cipher.size());
        std::size_t end = plain.size();
        // The text ends before the last 0x80 byte. The search runs from the back because 0x80 can
        // also be the second byte of a character in code page 936. Without such a byte the whole
        // output is kept.
        for (std::size_t i = plain.size(); i-- > 0;)
            if (plain[i] == 0x80) {
                end = i;
                break;
            }
        std::string text(plain.begin(), plain.begin() + static_cast<std::ptrdiff_t>(end));
        result = StringHelper::AnsiToCString(text.c_str());  // also ends at the first zero byte
    }
    // Takes off the marker that Encrypt appended; the default value passes through here too.
    result.Replace(kMarker, u"");
    return result;
}

bool IniSettings::Encrypt(const CString& value, CString& stored) const {
    // Cleared first, so after a failure the caller holds an empty string and not an old value.
    stored = CString();
    if (value.IsEmpty()) return true;
    std::string ansi = StringHelper::CStringToAnsi(value + kMarker);
    std::vector<unsigned char> cipher;
    CDes des;
    if (!des.EncryptEcb3(cipher, m_key, reinterpret_cast<const unsigned char*>(ansi.data()), ansi.size())) return false;
    std::string hex(cipher.size() * 2, '0');
    // The last argument counts hex digits, not bytes: 24 cipher bytes give 48.
    StringHelper::BytesToHex(hex.data(), cipher.data(), static_cast<int>(hex.size()));
    stored = StringHelper::AnsiToCString(hex.c_str());
    return true;
}

bool IniSettings::SetEncryptedString(const CString& name, const CString& value) {
    CString stored;
    return Encrypt(value, stored) && SetString(name, stored);
}

// Nothing reaches the file before Commit; a batch destroyed without it loses its values. Names are
// kept unsplit and in the order added.
void IniSettings::Batch::SetString(const CString& name, const CString& value) { m_values.emplace_back(name, value); }

void IniSettings::Batch::SetInt(const CString& name, int value) { SetString(name, FormatW(u"%d", value)); }

void IniSettings::Batch::SetInt64(const CString& name, std::int64_t value) { SetString(name, FormatW(u"%I64d", value)); }

bool IniSettings::Batch::SetEncryptedString(const CString& name, const CString& value) {
    CString stored;
    // Enciphered now, under the key of this moment; a later SetCipherKey does not affect values
    // already in the batch.
    if (!m_ini.Encrypt(value, stored)) return false;
    SetString(name, stored);
    return true;
}

bool IniSettings::Batch::Commit() {
    std::vector<win32::ProfileValue> values;
    for (const auto& [name, value] : m_values) {
        CString section, key;
        SplitKey(name, section, key);
        values.push_back({section.GetString(), key.GetString(), value.GetString()});
    }
    // Emptied whatever the outcome of the write, so the batch can be filled again, and after a
    // failure the values must be added anew.
    m_values.clear();
    return win32::WritePrivateProfileValues(values, m_ini.m_path.GetString()) != FALSE;
}

bool IniSettings::EnsureUnicode() {
    // Under the profile write lock, so that a write from another process is neither lost nor mixed in.
    win32::ProfileWriteLock lock(m_path.GetString());
    if (!lock.Held()) return false;
    std::string bytes;
    {
        // This reader lives only in the inner block, so that it is gone before the file is
        // replaced below.
        XQ::WinFile file;
        if (!file.Open(m_path.GetString(), XQ::modeRead | XQ::shareDenyNone)) return false;
        char buffer[65536];
        unsigned done = 0;
        for (;;) {
            if (!file.Read(buffer, sizeof buffer, done)) return false;
            if (done == 0) break;
            bytes.append(buffer, done);
        }
    }
    // Must come before the zero-byte test: UTF-16 stores each ASCII character with a zero byte and
    // would be refused there.
    if (bytes.size() >= 2 && static_cast<unsigned char>(bytes[0]) == 0xFF && static_cast<unsigned char>(bytes[1]) == 0xFE)
        return true;
    // ANSI text has no zero bytes; a file with them is something else and is left alone.
    if (bytes.find('\0') != std::string::npos) return false;
    // The three mark bytes are skipped so that they do not become a character in front of the
    // first section. An empty file takes the ANSI branch and ends up holding only the new mark.
    std::u16string text = bytes.compare(0, 3, "\xEF\xBB\xBF") == 0 ? encoding::Utf8ToUtf16(std::string_view(bytes).substr(3))
                                                                 : encoding::AnsiToUtf16(bytes);
    std::string out = "\xFF\xFE";
    for (char16_t c : text) {
        // Low byte first, to match the mark: U+4E2D is written as 2D 4E.
        out.push_back(static_cast<char>(c & 0xFF));
        out.push_back(static_cast<char>(c >> 8));
    }
    // Written beside the file and moved over it, so a failure leaves the old file whole.
    std::u16string temp = win32::ProfileWriteLock::TempPath(m_path.GetString());
    XQ::WinFile file;
    if (!file.Open(temp.c_str(), XQ::modeCreate | XQ::modeWrite)) return false;
    // Flushed before the move, so that the old file is replaced only once the new content has been
    // written out.
    bool written = file.Write(out.data(), static_cast<unsigned>(out.size())) && file.Flush();
    file.Close();
    if (!written || !MoveFileExW(temp.c_str(), m_path.GetString(), MOVEFILE_REPLACE_EXISTING)) {
        DeleteFileW(temp.c_str());
        return false;
    }
    return true;
}
