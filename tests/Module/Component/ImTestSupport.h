#pragma once
// Stanzas parsed the way the bridge hands them over, and a line dump of a record for comparisons.
#include <tinyxml.h>

#include <ostream>
#include <regex>
#include <string>

#include "Module/Component/ImMsg.h"
#include "Module/IVizClient.h"
#include "base/StringHelper.h"
#include "common/Utility/VizHelper.h"
#include "tests/support/Text.h"

// For GoogleTest's messages.
inline void PrintTo(const ImItem& item, std::ostream* os) {
    *os << "{";
    for (const auto& [name, value] : item.GetFields()) *os << " " << U(name) << "=" << U(value);
    *os << " }";
}

// A message from this client (me@kx.test/kx) to b@kx.test with id "m1".
inline ImMsg OutgoingMessage() {
    ImMsg msg;
    msg.Id = u"m1";
    msg.From = u"me@kx.test";
    msg.FromRs = u"kx";
    msg.To = u"b@kx.test";
    return msg;
}

struct TestStanza {
    explicit TestStanza(const std::string& xml) {
        doc.Parse(xml.c_str(), nullptr, TIXML_ENCODING_UTF8);
        element = doc.RootElement();
        VizHelper::ParseStanzaHead(element, head);
    }
    TiXmlDocument doc;
    TiXmlElement* element = nullptr;
    StanzaHead head;
};

// "key = value" lines in a fixed order; "\n" and "\\" in values are written escaped, and GUIDs as
// "<guid>". DateTime is the UTC text to the millisecond.
inline std::string DumpRecord(const ImMsg& msg) {
    static const std::regex guid("[0-9A-F]{8}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{12}");
    std::string out;
    auto line = [&out](const std::string& key, const CString& value) {
        std::string v;
        for (char c : std::regex_replace(U(value), guid, "<guid>")) {
            if (c == '\n') v += "\\n";
            else if (c == '\\') v += "\\\\";
            else v += c;
        }
        out += key + " = " + v + "\n";
    };
    auto number = [&line](const std::string& key, int value) { line(key, StringHelper::IntToCString(value)); };
    auto items = [&line](const std::string& prefix, const std::vector<ImItem>& list) {
        for (std::size_t i = 0; i < list.size(); ++i) {
            for (const auto& [name, value] : list[i].GetFields()) {
                line(prefix + "[" + std::to_string(i) + "]." + U(name), value);
            }
        }
    };
    line("Id", msg.Id);
    line("From", msg.From);
    line("FromAs", msg.FromAs);
    line("FromRs", msg.FromRs);
    line("To", msg.To);
    line("ToAs", msg.ToAs);
    line("ToRs", msg.ToRs);
    line("SessionId", msg.SessionId);
    line("fromOri", msg.fromOri);
    number("MsgType", msg.MsgType);
    number("NeedAck", msg.NeedAck);
    number("SetRead", msg.SetRead);
    number("SystemNotify", msg.SystemNotify);
    number("ShowInRecent", msg.ShowInRecent);
    line("DateTime", VizHelper::ServerTimeToString(msg.DateTime));
    items("CItems", msg.CItems);
    items("SItems", msg.SItems);
    for (std::size_t i = 0; i < msg.NewsItems.size(); ++i) {
        const std::string prefix = "NewsItems[" + std::to_string(i) + "]";
        line(prefix + ".Id", msg.NewsItems[i].Id);
        line(prefix + ".SType", msg.NewsItems[i].SType);
        items(prefix + ".Items", msg.NewsItems[i].Items);
    }
    return out;
}
