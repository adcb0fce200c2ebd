/*
 * Keeps notices per room, and tokens that each stand for one user in one room, in memory only.
 * Both stores are bounded by dropping their oldest entries, and one mutex guards them. Lookups
 * return copies, so results stay valid when another thread changes the stores.
 */
#include "tests/server/RoomNotices.h"

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <random>

namespace kxtest {

namespace {

std::size_t Utf8Chars(const std::string& text) {
    // UTF-8 continuation bytes have the form 10xxxxxx and are skipped, so "é" (C3 A9) counts as
    // one character.
    return static_cast<std::size_t>(
        std::count_if(text.begin(), text.end(), [](char c) { return (static_cast<unsigned char>(c) & 0xC0) != 0x80; }));
}

std::string Now() {
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    char text[32];
    std::strftime(text, sizeof text, "%Y-%m-%d %H:%M", &local);
    return text;
}

}  // namespace

std::string RoomNotices::Issue(const std::string& user, const std::string& room) {
    // One generator per thread, so drawing numbers needs no lock.
    static thread_local std::mt19937_64 random{std::random_device{}()};
    char token[33];
    std::snprintf(token, sizeof token, "%016llx%016llx", static_cast<unsigned long long>(random()),
                  static_cast<unsigned long long>(random()));
    std::lock_guard<std::mutex> lock(m_mutex);
    // The map and the order queue must change together, or eviction would miss tokens. Earlier
    // tokens for the same user and room stay valid until they are evicted.
    m_tokens[token] = Holder{user, room};
    m_tokenOrder.push_back(token);
    while (m_tokenOrder.size() > kMaxTokens) {
        m_tokens.erase(m_tokenOrder.front());
        m_tokenOrder.pop_front();
    }
    return token;
}

std::optional<RoomNotices::Holder> RoomNotices::Find(const std::string& token) const {
    std::lock_guard<std::mutex> lock(m_mutex);
    const auto it = m_tokens.find(token);
    if (it == m_tokens.end()) return std::nullopt;
    return it->second;
}

bool RoomNotices::Add(const std::string& room, const std::string& user, const std::string& text) {
    // An empty text counts as blank too, since the search finds nothing in it.
    const bool blank = text.find_first_not_of(" \t\r\n") == std::string::npos;
    if (blank || Utf8Chars(text) > kMaxChars) return false;
    std::lock_guard<std::mutex> lock(m_mutex);
    std::deque<Notice>& notices = m_notices[room];
    // Newest first, so the back is the oldest; one removal suffices because each call adds one.
    notices.push_front(Notice{user, text, Now()});
    if (notices.size() > kMaxNotices) notices.pop_back();
    return true;
}

std::vector<RoomNotices::Notice> RoomNotices::List(const std::string& room) const {
    std::lock_guard<std::mutex> lock(m_mutex);
    // Uses find so that asking about an unknown room creates no entry for it.
    const auto it = m_notices.find(room);
    if (it == m_notices.end()) return {};
    return {it->second.begin(), it->second.end()};
}

}  // namespace kxtest
