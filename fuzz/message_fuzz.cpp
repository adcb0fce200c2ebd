// libFuzzer target: any byte string as a received message stanza, as the HTML fragment of a stanza's
// body, as a stored message JSON and as a stored route JSON, through every parser of messages. Beyond
// the sanitizers it checks what callers rely on:
//  - a text that XmlHelper::WithinLimits lets through never nests deeper, nor gives an element more
//    attributes, in TinyXML's tree than the limits it was checked with;
//  - whatever a parser made of the stanza, the rich and custom serializers write a stanza that passes
//    the limits, parses without error and is taken again by the same dialect's parser;
//  - stored JSON reaches a fixed point: after one write and read, writing and reading change nothing;
//  - a route read from JSON writes back to a text that reads back as the same kind of route.
#include <tinyxml.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "Module/ChatSession/Codec/ChatSessionCodec.h"
#include "Module/Component/ImEnvelope.h"
#include "Module/Component/ImHtmlParser.h"
#include "Module/Component/ImJsonParser.h"
#include "Module/Component/ImJsonSerializer.h"
#include "Module/Component/ImPubAccBroadcastParser.h"
#include "Module/Component/ImStdParser.h"
#include "Module/Component/ImXNodeParser.h"
#include "Module/Component/ImXqCustomParser.h"
#include "Module/Component/ImXqCustomSerializer.h"
#include "Module/Component/ImXqRichParser.h"
#include "Module/Component/ImXqRichSerializer.h"
#include "Module/Service/ModuleRegistry.h"
#include "Module/Service/Data_UserSession.h"
#include "base/StringHelper.h"
#include "base/xml/XmlHelper.h"
#include "common/Utility/VizDefine.h"

namespace {

constexpr std::size_t kSmallLimit = 8;

struct Fixture {
    Fixture() {
        TiXmlBase::SetCondenseWhiteSpace(false);
        RegisterModuleOf<IData_UserSession, CData_UserSession>();
        CurrentUserInfo& user = GetUserFolders();
        user.jid = FullJid(u"me@kx.test", u"kx");
        user.bareJid = u"me@kx.test";
        user.domain = u"kx.test";
        GetAccountInfo().adjustUrls = {{u"http://old", u"https://new"}};
    }
    ImHtmlParser html;
    ImXNodeParser xnode;
    ImXqRichParser rich;
    ImPubAccBroadcastParser broadcast;
    ImXqCustomParser custom;
    ImStdParser plain;
};

// Deepest element and largest attribute count of the tree, found without recursion.
void Measure(const TiXmlDocument& doc, std::size_t& depth, std::size_t& attributes) {
    depth = attributes = 0;
    std::vector<std::pair<const TiXmlNode*, std::size_t>> stack{{&doc, 0}};
    while (!stack.empty()) {
        auto [node, level] = stack.back();
        stack.pop_back();
        for (const TiXmlNode* c = node->FirstChild(); c; c = c->NextSibling()) {
            const TiXmlElement* e = c->ToElement();
            if (!e) continue;
            depth = std::max(depth, level + 1);
            std::size_t count = 0;
            for (const TiXmlAttribute* a = e->FirstAttribute(); a; a = a->Next()) ++count;
            attributes = std::max(attributes, count);
            stack.emplace_back(c, level + 1);
        }
    }
}

// A written stanza must be one the client itself would accept and read with the same dialect.
void CheckWritten(const CString& stanza, ImContentParser& parser, std::size_t items) {
    const std::string utf8 = StringHelper::CStringToUtf8(stanza);
    if (!XmlHelper::WithinLimits(utf8)) std::abort();
    TiXmlDocument doc;
    doc.Parse(utf8.c_str(), nullptr, TIXML_ENCODING_UTF8);
    if (doc.Error() || !doc.RootElement()) std::abort();
    ImMsg back;
    if (!parser.Parse(back, doc.RootElement())) std::abort();
    if (back.CItems.size() != items) std::abort();
}

void CheckJsonFixedPoint(const ImMsg& msg) {
    CString first, second, third;
    ImJsonSerializer().Serialize(msg, first);
    ImMsg a, b;
    if (!ImJsonParser::Parse(a, first)) std::abort();
    ImJsonSerializer().Serialize(a, second);
    if (!ImJsonParser::Parse(b, second)) std::abort();
    ImJsonSerializer().Serialize(b, third);
    if (second != third) std::abort();
}

void FuzzStanza(Fixture& f, const std::string& text) {
    if (!XmlHelper::WithinLimits(text)) return;
    TiXmlDocument doc;
    doc.Parse(text.c_str(), nullptr, TIXML_ENCODING_UTF8);
    std::size_t depth = 0, attributes = 0;
    Measure(doc, depth, attributes);
    if (depth > XmlHelper::kMaxDepth || attributes > XmlHelper::kMaxAttributes) std::abort();
    if (XmlHelper::WithinLimits(text, kSmallLimit, XmlHelper::kMaxBytes, kSmallLimit) &&
        (depth > kSmallLimit || attributes > kSmallLimit)) {
        std::abort();
    }
    TiXmlElement* message = doc.RootElement();
    if (!message) return;

    StanzaHead head;
    VizHelper::ParseStanzaHead(message, head);
    ImMsg base;
    if (!ImEnvelope::Parse(head, message, base)) return;
    ImContentParser* parsers[] = {&f.html, &f.xnode, &f.rich, &f.broadcast, &f.custom, &f.plain};
    for (ImContentParser* parser : parsers) {
        ImMsg msg = base;
        const int taken = parser->Parse(msg, message);
        CheckJsonFixedPoint(msg);
        if (!taken) continue;
        CString out;
        if (ImXqRichSerializer().SerializeContent(msg, out)) CheckWritten(out, f.rich, msg.CItems.size());
        if (ImXqCustomSerializer().SerializeContent(msg, out)) CheckWritten(out, f.custom, 1);
    }
}

void FuzzHtmlFragment(Fixture& f, const std::string& text) {
    TiXmlElement message("message");
    TiXmlElement event("xqEvent");
    event.SetAttribute("xmlns", StringHelper::CStringToUtf8(VizDefine::kNsXqIm).c_str());
    TiXmlElement body("body");
    body.InsertEndChild(TiXmlText(text.c_str()));
    event.InsertEndChild(body);
    message.InsertEndChild(event);
    ImMsg msg;
    if (f.html.Parse(msg, &message)) CheckJsonFixedPoint(msg);
}

void FuzzJson(const std::string& text) {
    const CString json = StringHelper::Utf8ToCString(text.c_str());
    ImMsg msg;
    if (ImJsonParser::Parse(msg, json)) CheckJsonFixedPoint(msg);

    if (std::unique_ptr<ChatRoute> route = ChatSessionCodec::DecodeRouteFromJson(json)) {
        // Lossy where the form writes a bare JID only (a "/" inside one moves on each pass), but always
        // readable as the same kind of route.
        std::unique_ptr<ChatRoute> back = ChatSessionCodec::DecodeRouteFromJson(ChatSessionCodec::EncodeRouteToJson(*route));
        if (!back || back->GetSession().GetType() != route->GetSession().GetType() ||
            back->GetDirection() != route->GetDirection()) {
            std::abort();
        }
        FileSessionInfo info;
        ChatSessionCodec::SessionInfoFromRoute(*back, info);
        (void)info.GetSessionId(u"me@kx.test");
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static Fixture fixture;
    const std::string text(reinterpret_cast<const char*>(data), size);
    FuzzStanza(fixture, text);
    FuzzHtmlFragment(fixture, text);
    FuzzJson(text);
    return 0;
}
