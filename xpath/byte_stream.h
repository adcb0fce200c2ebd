#pragma once
// The expression bytes and the tokenizer's cursor. The cursor never passes the terminating NUL, so the
// byte under it at the end is 0.
#include <string>

class byte_stream {
public:
    // A null expression is taken as the empty one.
    explicit byte_stream(const char* expression);
    virtual ~byte_stream() = default;

    byte_stream(const byte_stream&) = delete;
    byte_stream& operator=(const byte_stream&) = delete;

    const std::string& expression() const { return m_bytes; }

protected:
    unsigned char current() const { return static_cast<unsigned char>(m_bytes.c_str()[m_cursor]); }
    // The byte `ahead` places after the cursor, 0 beyond the end.
    unsigned char peek(std::size_t ahead) const {
        return m_cursor + ahead < m_bytes.size() ? static_cast<unsigned char>(m_bytes[m_cursor + ahead]) : 0;
    }
    void advance() {
        if (m_more) {
            ++m_cursor;
            m_more = m_cursor < m_bytes.size();
        }
    }
    bool more() const { return m_more; }
    std::size_t cursor() const { return m_cursor; }

private:
    std::string m_bytes;
    std::size_t m_cursor = 0;
    bool m_more = false;
};
