#pragma once
// One INI file read and written by dotted names ("Section.Key"; see SplitKey), through the profile
// functions: every call opens and closes the file. Reads on one object may run on several threads.
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "base/CString.h"

class IniSettings {
public:
    // The key of the encrypted values unless a setting names another (existing files are enciphered
    // under it, so it stays the default).
    static constexpr char kDefaultCipherKey[] = "tmz-ro-9kpa-wnfq";
    static constexpr const char16_t* kMarker = u"[#~9753108?&*+=~#]";

    explicit IniSettings(CString path = CString());
    ~IniSettings();

    void SetPath(const CString& path) { m_path = path; }
    const CString& GetPath() const { return m_path; }
    // Exactly 16 bytes (K1 then K2); anything else is refused and the key stays.
    bool SetCipherKey(const std::string& key);

    // At most 1022 characters come back; longer values are cut.
    CString GetString(const CString& name, const CString& defaultValue) const;
    CString GetString(const CString& name) const;
    // At most 10238 characters.
    CString GetLongString(const CString& name, const CString& defaultValue) const;
    // The whole value, however long (up to kMaxWholeChars; a longer one is cut there): for values that
    // can exceed the other reads, such as texts the server sends or paths.
    static constexpr int kMaxWholeChars = 1 << 20;
    CString GetWholeString(const CString& name, const CString& defaultValue = CString()) const;
    bool SetString(const CString& name, const CString& value);
    int GetInt(const CString& name, int defaultValue) const;
    bool SetInt(const CString& name, int value);
    // 0 when the key is absent or holds no number.
    std::int64_t GetInt64(const CString& name) const;
    bool SetInt64(const CString& name, std::int64_t value);
    // Triple-DES under the cipher key, stored as upper-case hex; an empty value is stored empty.
    CString GetEncryptedString(const CString& name, const CString& defaultValue) const;
    bool SetEncryptedString(const CString& name, const CString& value);
    // Several values in one rewrite of the file (one fsync and rename however many there are), stored
    // as SetString would store them one by one; a failed write leaves every one as it was.
    class Batch {
    public:
        explicit Batch(IniSettings& ini) : m_ini(ini) {}
        void SetString(const CString& name, const CString& value);
        void SetInt(const CString& name, int value);
        void SetInt64(const CString& name, std::int64_t value);
        // False (nothing added) when the value cannot be enciphered.
        bool SetEncryptedString(const CString& name, const CString& value);
        bool Commit();

    private:
        IniSettings& m_ini;
        std::vector<std::pair<CString, CString>> m_values;
    };
    // Makes the file UTF-16LE with a byte-order mark (which the profile functions need to keep
    // non-ASCII text); a file with the UTF-8 mark is read as UTF-8, any other as ANSI. True when it
    // already was one or was converted; false (file untouched) when it cannot be read, holds zero bytes
    // (not ANSI text), or cannot be rewritten. Profile writes of the file wait while it runs.
    bool EnsureUnicode();

    // Split at the first "."; no ".", or one at either end, gives section "Default" and the whole name.
    static void SplitKey(const CString& name, CString& section, CString& key);

private:
    // The stored form of SetEncryptedString's value; false when it cannot be enciphered.
    bool Encrypt(const CString& value, CString& stored) const;
    CString ReadString(const CString& name, const CString& defaultValue, int size) const;

    CString m_path;
    unsigned char m_key[16];
};
