// A rich message of five items (text, image, voice, file, emoticon): its receive road (TinyXML parse of
// the stanza, the envelope and the rich parser) and its send road (the rich serializer), against
// TinyXML's bare parse of the same stanza text in the same run, rounds of both sides taking turns. The
// counters give the time per message (client_ns, reference_ns) and the ratio (time / TinyXML's).
#include <benchmark/benchmark.h>
#include <tinyxml.h>

#include <string>

#include "Module/Component/ImEnvelope.h"
#include "Module/Component/ImXqRichParser.h"
#include "Module/Component/ImXqRichSerializer.h"
#include "Module/Service/ModuleRegistry.h"
#include "Module/Service/Data_UserSession.h"
#include "base/StringHelper.h"
#include "bench/RunEnd.h"
#include "bench/SideBySide.h"

namespace {

// The item count matters beyond this function: BM_RichParse checks for exactly five CItems, so
// adding or removing one here means changing that check too.
ImMsg RichMessage() {
    ImMsg msg;
    msg.Id = u"6F1C2A9E-1B2C-4D3E-8F40-123456789ABC";
    msg.From = u"me@kx.test";
    msg.FromRs = u"kx";
    msg.To = u"b@kx.test";
    // The font goes into SItems, apart from the content, so it doesn't count towards the five.
    msg.SItems = {ImItem{{u"Type", u"Font"}, {u"FontSize", u"10pt"}, {u"FontColor", u"0"},
                         {u"FontFace", u"\u5fae\u8f6f\u96c5\u9ed1"}, {u"FontBold", u"0"}, {u"FontUnderline", u"0"},
                         {u"FontItalic", u"0"}}};
    // The text holds an ampersand and angle brackets, so the XML written from it needs escaping
    // and the parse has entities to decode.
    msg.CItems = {
        ImItem{{u"Type", u"Text"}, {u"Id", u"1"},
               {u"Text", u"\u4f60\u597d, here is the report & the pictures <as promised>."}},
        ImItem{{u"Type", u"Image"}, {u"Id", u"2"}, {u"FileId", u"f0a1b2c3d4"}, {u"Name", u"photo.jpg"},
               {u"Size", u"348211"}, {u"Width", u"1280"}, {u"Height", u"960"},
               {u"Url", u"https://fs.kx.test/eimfs/get?file_id=f0a1b2c3d4&token=abc"}, {u"Digest", u"9f86d081884c7d65"}},
        ImItem{{u"Type", u"Voice"}, {u"Id", u"3"}, {u"FileId", u"v1"}, {u"Size", u"5120"}, {u"Digest", u"aa11"},
               {u"Url", u"https://fs.kx.test/eimfs/get?file_id=v1"}, {u"VoiceLength", u"7000"}},
        ImItem{{u"Type", u"File"}, {u"Id", u"4"}, {u"FileId", u"d1"}, {u"Name", u"Q3 report.pdf"}, {u"Size", u"1048576"},
               {u"Url", u"https://fs.kx.test/eimfs/get?file_id=d1"}, {u"Digest", u"bb22"}},
        ImItem{{u"Type", u"Emoticon"}, {u"Id", u"5"}, {u"PackageId", u"pack7"}, {u"Content", u"thumbs_up"}},
    };
    return msg;
}

// The stanza is the serializer's own output for the message, so the parse benchmark reads what the
// send road writes, and a change to the serializer changes the input of both TinyXML sides.
struct Fixture {
    Fixture() {
        // This setting is static in TinyXML and holds for the whole process. It is made before the
        // first parse, so both sides keep runs of white space as they are.
        TiXmlBase::SetCondenseWhiteSpace(false);
        RegisterModuleOf<IData_UserSession, CData_UserSession>();
        GetUserFolders().jid = FullJid(u"b@kx.test", u"kx");
        GetUserFolders().bareJid = u"b@kx.test";
        GetUserFolders().domain = u"kx.test";
        message = RichMessage();
        CString text;
        ImXqRichSerializer().SerializeContent(message, text);
        stanza = StringHelper::CStringToUtf8(text);
    }
    ImMsg message;
    std::string stanza;
};

// Built on the first call. Both benchmarks call this before their rounds start, so the setup stays
// out of the timed loops, and either can run alone.
Fixture& Data() {
    static Fixture fixture;
    return fixture;
}

// Each side loops this many times per round and SideBySide gets the same number, so the times per
// message hold only while they agree.
constexpr long kMessagesPerRound = 1000;

// The reference: TinyXML's bare parse of the stanza, a round of them.
void TinyXmlParses(const std::string& text) {
    for (long i = 0; i < kMessagesPerRound; ++i) {
        // A new document each pass makes building and freeing the tree part of the cost, as in
        // BM_RichParse.
        TiXmlDocument doc;
        doc.Parse(text.c_str(), nullptr, TIXML_ENCODING_UTF8);
        benchmark::DoNotOptimize(doc.RootElement());
    }
}

// The timed side includes the same bare parse as the reference, so the ratio shows what the
// envelope and rich parser add: 15 us against 10 us gives 1.5.
void BM_RichParse(benchmark::State& state) {
    const std::string& text = Data().stanza;
    ImXqRichParser parser;
    kxbench::SideBySide(
        state, kMessagesPerRound,
        [&] {
            for (long i = 0; i < kMessagesPerRound; ++i) {
                TiXmlDocument doc;
                doc.Parse(text.c_str(), nullptr, TIXML_ENCODING_UTF8);
                StanzaHead head;
                VizHelper::ParseStanzaHead(doc.RootElement(), head);
                ImMsg msg;
                ImEnvelope::Parse(head, doc.RootElement(), msg);
                // Counting the items keeps a parser that drops some from passing as a faster one.
                if (!parser.Parse(msg, doc.RootElement()) || msg.CItems.size() != 5) state.SkipWithError("not parsed");
                benchmark::DoNotOptimize(msg);
            }
        },
        [&] { TinyXmlParses(text); });
}

// The reference is still a parse, so the ratio here is a yardstick between two different jobs, not
// overhead on top of TinyXML.
void BM_RichSerialize(benchmark::State& state) {
    const ImMsg& msg = Data().message;
    ImXqRichSerializer serializer;
    kxbench::SideBySide(
        state, kMessagesPerRound,
        [&] {
            for (long i = 0; i < kMessagesPerRound; ++i) {
                CString out;
                serializer.SerializeContent(msg, out);
                benchmark::DoNotOptimize(out);
            }
        },
        [&] { TinyXmlParses(Data().stanza); });
}

BENCHMARK(BM_RichParse)->UseManualTime();
BENCHMARK(BM_RichSerialize)->UseManualTime();

}  // namespace

int main(int argc, char** argv) { return kxbench::RunBenchmarks(argc, argv); }
