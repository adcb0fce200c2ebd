// Every stanza of stanzas/*.xml goes through the envelope and the parser chain in the protocol module's
// order; the record must match the .expected file beside it. KX_WRITE_FIXTURES=1 rewrites the expected
// files from what the code produces (review the diff before keeping it).
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "Module/Component/ImEnvelope.h"
#include "Module/Component/ImHtmlParser.h"
#include "Module/Component/ImPubAccBroadcastParser.h"
#include "Module/Component/ImStdParser.h"
#include "Module/Component/ImXNodeParser.h"
#include "Module/Component/ImXqCustomParser.h"
#include "Module/Component/ImXqRichParser.h"
#include "base/TimeHelper.h"
#include "tests/Module/Component/ImTestSupport.h"
#include "tests/support/SignedInUser.h"

namespace {

namespace fs = std::filesystem;

// Binary mode keeps line ends as they are, so the comparison is byte for byte. A file that can't
// be opened reads as an empty string, so a stanza without its .expected file fails the comparison.
std::string ReadFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

std::string ParseThroughChain(const std::string& xml) {
    TestStanza stanza(xml);
    if (!stanza.element) return "not XML\n";
    ImMsg msg;
    // A fixed start value, so that a stanza that sets no time of its own gives the same dump on
    // every run.
    msg.DateTime = TimeHelper::kEpoch;
    if (!ImEnvelope::Parse(stanza.head, stanza.element, msg)) return "parser = refused\n" + DumpRecord(msg);
    ImHtmlParser html;
    ImXNodeParser xnode;
    ImXqRichParser rich;
    ImPubAccBroadcastParser broadcast;
    ImXqCustomParser custom;
    ImStdParser plain;
    // The order decides the result: the first parser to return non-zero ends the loop, and a
    // stanza that two parsers would accept is credited to the earlier one.
    const std::pair<const char*, ImContentParser*> chain[] = {
        {"html", &html},           {"xnode", &xnode},   {"rich", &rich},
        {"broadcast", &broadcast}, {"custom", &custom}, {"plain", &plain},
    };
    std::string taken = "none";
    for (const auto& [name, parser] : chain) {
        if (parser->Parse(msg, stanza.element)) {
            taken = name;
            break;
        }
    }
    // The record is dumped even when no parser took it, so whatever the declining parsers left in
    // it is compared too.
    return "parser = " + taken + "\n" + DumpRecord(msg);
}

TEST(ImStanzaFixturesTest, EveryStanzaGivesItsExpectedRecord) {
    SignedInUser user;
    GetAccountInfo().adjustUrls = {{u"http://old.kx.test", u"https://new.kx.test"}};
    const fs::path folder = fs::path(KX_SOURCE_DIR) / "tests/Module/Component/stanzas";
    const bool write = std::getenv("KX_WRITE_FIXTURES") != nullptr;
    int count = 0;
    for (const auto& entry : fs::directory_iterator(folder)) {
        if (entry.path().extension() != ".xml") continue;
        ++count;
        SCOPED_TRACE(entry.path().filename().string());
        const std::string actual = ParseThroughChain(ReadFile(entry.path()));
        fs::path expectedPath = entry.path();
        expectedPath.replace_extension(".expected");
        // The temporary stream is closed at the end of this statement, so the next line already
        // reads the new content.
        if (write) std::ofstream(expectedPath, std::ios::binary) << actual;
        EXPECT_EQ(ReadFile(expectedPath), actual);
    }
    // Without a lower bound, a folder with no stanzas would pass.
    EXPECT_GE(count, 25);
}

}  // namespace
