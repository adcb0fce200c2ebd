#pragma once
// The rooms' notices ("群公告") as the company's notices page keeps them: every link to a room's page
// carries a token naming who asked for it, the page lists the room's notices newest first, and the room's
// owner posts new ones there. Bounded: the newest kMaxNotices a room, kMaxTokens live tokens (the oldest
// go first).
#include <cstddef>
#include <deque>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace kxtest {

class RoomNotices {
public:
    static constexpr std::size_t kMaxNotices = 50;
    static constexpr std::size_t kMaxTokens = 1000;
    static constexpr std::size_t kMaxChars = 500;  // of a notice's text

    struct Notice {
        std::string user;  // who posted it (the member's id)
        std::string text;
        std::string time;  // "YYYY-MM-DD HH:MM", local
    };
    struct Holder {
        std::string user;  // the member's id
        std::string room;  // the room's id
    };

    // A new token for `user` looking at `room`.
    std::string Issue(const std::string& user, const std::string& room);
    std::optional<Holder> Find(const std::string& token) const;
    // False when the text is empty (blank) or longer than kMaxChars characters.
    bool Add(const std::string& room, const std::string& user, const std::string& text);
    std::vector<Notice> List(const std::string& room) const;  // newest first

private:
    mutable std::mutex m_mutex;
    std::map<std::string, Holder> m_tokens;
    std::deque<std::string> m_tokenOrder;
    std::map<std::string, std::deque<Notice>> m_notices;  // room -> newest first
};

}  // namespace kxtest
