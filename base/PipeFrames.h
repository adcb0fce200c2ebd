#pragma once
// The frames of the browser-host pipes (docs/browser-host-pipes.md): each message is a 4-byte length
// (unsigned, little-endian) followed by that many bytes of UTF-8 JSON text. Both ends use this header;
// it depends on nothing but the standard library.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

// The length prefix and the text, as one write.
inline std::string EncodePipeFrame(std::string_view text) {
    const auto length = static_cast<std::uint32_t>(text.size());
    std::string frame;
    frame.reserve(4 + text.size());
    for (int i = 0; i < 4; ++i) frame.push_back(static_cast<char>((length >> (8 * i)) & 0xFF));
    frame.append(text);
    return frame;
}

// Reassembles messages from the stream's bytes as they come, in whatever pieces. A message longer than
// the bound is skipped (its bytes read and dropped, never held) and reported; the next one is read as
// usual. Holds at most the bound plus the length prefix.
class PipeFrameReader {
public:
    explicit PipeFrameReader(std::size_t maxMessageBytes) : m_max(maxMessageBytes) {}

    // Calls message(std::string&&) for each whole message and oversized(std::uint32_t length) for each
    // message over the bound, in stream order.
    template <class Message, class Oversized>
    void Feed(const char* data, std::size_t size, Message&& message, Oversized&& oversized) {
        while (size > 0) {
            if (m_headerBytes < 4) {
                m_length |= static_cast<std::uint32_t>(static_cast<unsigned char>(*data)) << (8 * m_headerBytes);
                ++data;
                --size;
                if (++m_headerBytes < 4) continue;
                m_skipping = m_length > m_max;
                if (m_skipping) oversized(m_length);
                else m_text.reserve(std::min<std::size_t>(m_length, kReserveStep));
                if (m_length == 0) Finish(message);
                continue;
            }
            const std::size_t take = std::min<std::size_t>(size, m_length - m_got);
            if (!m_skipping) m_text.append(data, take);
            m_got += static_cast<std::uint32_t>(take);
            data += take;
            size -= take;
            if (m_got == m_length) Finish(message);
        }
    }

    // Bytes of an unfinished message held now.
    std::size_t Pending() const { return m_text.size(); }

private:
    static constexpr std::size_t kReserveStep = 64 * 1024;  // more only as the bytes come

    template <class Message>
    void Finish(Message& message) {
        if (!m_skipping) message(std::move(m_text));
        m_text = std::string();
        m_headerBytes = 0;
        m_length = 0;
        m_got = 0;
        m_skipping = false;
    }

    std::size_t m_max;
    std::string m_text;
    int m_headerBytes = 0;
    std::uint32_t m_length = 0;
    std::uint32_t m_got = 0;
    bool m_skipping = false;
};
