#pragma once
// Stanzas of the urgent notices as the message service of "kx.test" writes them, for the notice tests.
#include <string>

namespace noticetest {

inline constexpr const char* kService = "xqmessage.kx.test";

// A notice element: "<name>" with its id, title and creation time (none when empty).
inline std::string Notice(const std::string& name, const std::string& id, const std::string& time,
                          const std::string& more = std::string()) {
    std::string xml = "<" + name + "><noticeId>" + id + "</noticeId><title>title " + id + "</title>";
    if (!time.empty()) xml += "<createTime>" + time + "</createTime>";
    return xml + more + "</" + name + ">";
}
inline std::string Item(const std::string& id, const std::string& time) { return Notice("item", id, time); }
inline std::string Reply(const std::string& items) {
    return "<getUrgentNotices><items>" + items + "</items></getUrgentNotices>";
}
inline std::string Push(const std::string& from, const std::string& event, const std::string& ns = "xq:x:notice") {
    return "<message from='" + from + "' to='alice@kx.test/kx' type='headline'><xqEvent xmlns='" + ns + "'>" + event +
           "</xqEvent></message>";
}

}  // namespace noticetest
