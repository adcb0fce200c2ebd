// The XPath processor on the paths the protocol modules evaluate, against the direct TinyXML walk that
// finds the same node or attribute, on the same reply documents.
#include <benchmark/benchmark.h>
#include <tinyxml.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "xpath/xpath_processor.h"

namespace {

std::string ChatRoomReply() {
    std::string xml =
        "<iq type='result' id='1001' from='xqconference.kestrix.test' to='u1@kestrix.test/kx'>"
        "<xqExtension xmlns='http://www.kestrix.net/viz/chatRoom'><removeChatRoom>"
        "<operator jid='u2@kestrix.test/kx' name='Operator'/>";
    for (int i = 0; i < 20; ++i) xml += "<member jid='m" + std::to_string(i) + "@kestrix.test' role='member'/>";
    xml += "<chatRoom jid='r1@xqconference.kestrix.test'/></removeChatRoom></xqExtension></iq>";
    return xml;
}

const char kErrorReply[] =
    "<iq type='error' id='1002'><query xmlns='x'/><error code='404' type='cancel'>"
    "<item-not-found xmlns='urn:ietf:params:xml:ns:xmpp-stanzas'/></error></iq>";

const char kSharedReply[] =
    "<iq type='result'><xqExtension xmlns='http://www.kestrix.net/viz/chatRoom'><downloadedChatRoomShared>"
    "<chatRoomShared id='f1' downloadCount='12'/></downloadedChatRoomShared></xqExtension></iq>";

struct Reply {
    explicit Reply(const char* xml) {
        TiXmlBase::SetCondenseWhiteSpace(false);
        doc.Parse(xml);
        root = doc.RootElement();
        payload = root->FirstChildElement("xqExtension") ? root->FirstChildElement("xqExtension")->FirstChildElement()
                                                        : nullptr;
    }
    TiXmlDocument doc;
    const TiXmlElement* root = nullptr;
    const TiXmlElement* payload = nullptr;
};

const Reply& ChatRoom() {
    static const std::string xml = ChatRoomReply();
    static const Reply reply(xml.c_str());
    return reply;
}

const Reply& Error() {
    static const Reply reply(kErrorReply);
    return reply;
}

const Reply& Shared() {
    static const Reply reply(kSharedReply);
    return reply;
}

// "/a/b" by hand: the base element must be a, then its first child element b.
const TiXmlElement* Walk(const TiXmlElement* base, const char* self, const char* child) {
    return base && std::strcmp(base->Value(), self) == 0 ? base->FirstChildElement(child) : nullptr;
}

void BM_XPath_IqExtension(benchmark::State& state) {
    const TiXmlElement* iq = ChatRoom().root;
    for (auto _ : state) benchmark::DoNotOptimize(xpath_first_node(iq, "/iq/xqExtension"));
}
void BM_Walk_IqExtension(benchmark::State& state) {
    const TiXmlElement* iq = ChatRoom().root;
    for (auto _ : state) benchmark::DoNotOptimize(Walk(iq, "iq", "xqExtension"));
}

void BM_XPath_IqError(benchmark::State& state) {
    const TiXmlElement* iq = Error().root;
    for (auto _ : state) benchmark::DoNotOptimize(xpath_first_node(iq, "/iq/error"));
}
void BM_Walk_IqError(benchmark::State& state) {
    const TiXmlElement* iq = Error().root;
    for (auto _ : state) benchmark::DoNotOptimize(Walk(iq, "iq", "error"));
}

void BM_XPath_OperatorJid(benchmark::State& state) {
    const TiXmlElement* payload = ChatRoom().payload;
    for (auto _ : state) {
        std::string jid = xpath_to_string(payload, "/removeChatRoom/operator/@jid");
        benchmark::DoNotOptimize(jid);
    }
}
void BM_Walk_OperatorJid(benchmark::State& state) {
    const TiXmlElement* payload = ChatRoom().payload;
    for (auto _ : state) {
        const TiXmlElement* op = Walk(payload, "removeChatRoom", "operator");
        const char* v = op ? op->Attribute("jid") : nullptr;
        std::string jid = v ? v : "";
        benchmark::DoNotOptimize(jid);
    }
}

void BM_XPath_DownloadCount(benchmark::State& state) {
    const TiXmlElement* payload = Shared().payload;
    for (auto _ : state) {
        xpath_processor p(payload, "/downloadedChatRoomShared/chatRoomShared/@downloadCount");
        benchmark::DoNotOptimize(p.evaluate_int());
    }
}
void BM_Walk_DownloadCount(benchmark::State& state) {
    const TiXmlElement* payload = Shared().payload;
    for (auto _ : state) {
        const TiXmlElement* e = Walk(payload, "downloadedChatRoomShared", "chatRoomShared");
        const char* v = e ? e->Attribute("downloadCount") : nullptr;
        benchmark::DoNotOptimize(v ? std::atoi(v) : 0);
    }
}

BENCHMARK(BM_XPath_IqExtension);
BENCHMARK(BM_Walk_IqExtension);
BENCHMARK(BM_XPath_IqError);
BENCHMARK(BM_Walk_IqError);
BENCHMARK(BM_XPath_OperatorJid);
BENCHMARK(BM_Walk_OperatorJid);
BENCHMARK(BM_XPath_DownloadCount);
BENCHMARK(BM_Walk_DownloadCount);

}  // namespace
