// Compares kx-xpath with libxml2's `xmllint --xpath` on the same documents: for standard XPath 1.0
// expressions the two must print the same nodes, strings and booleans, and numbers equal to within
// the precision of the shorter text (xmllint prints six significant digits, kx-xpath six decimals).
#include <gtest/gtest.h>

#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cmath>
#include <cstdlib>
#include <string>
#include <vector>

#include "base/xml/XmlHelper.h"
#include "tests/support/TempDir.h"

// Both XPath tests and the limits test work from outside, through processes. Spawn runs a command
// and returns its exit status and output as a ProcessRun, which the tests then judge. The
// comparison test walks kComparisons, gives both programs the same fixture and expression, and
// lets SameResult decide whether the two texts agree. The other two tests hold kx-xpath to literal
// output and statuses: 0 for a result, 1 for a usage error or a document it does not take, 2 for a
// malformed expression. The cases share no state, so rows can be added or reordered freely.
extern char** environ;

namespace {

// What is left of a finished child process. A default-constructed value means that nothing ran, so
// callers assert `started` before they trust the other fields.
struct ProcessRun {
    bool started = false;
    // Stays -1 when a signal ended the child, so a crash can never pass for one of the expected
    // statuses 0, 1 or 2.
    int status = -1;  // exit status
    // Trailing newlines are removed here but kept in `err`, so expected texts are written without
    // the final line break.
    std::string out;
    std::string err;
};

// Runs a program from an argument vector (no shell) and collects its standard output and error.
ProcessRun Spawn(const std::vector<std::string>& argv) {
    // Returned as it stands when a pipe or the spawn fails, with `started` false.
    ProcessRun r;
    int out[2], err[2];
    if (pipe(out) != 0) return r;
    if (pipe(err) != 0) {
        close(out[0]);
        close(out[1]);
        return r;
    }
    // The actions run in the child in the order they are added: the write ends become its standard
    // output and error, then the read ends, which belong to the parent, are closed.
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    posix_spawn_file_actions_adddup2(&actions, err[1], STDERR_FILENO);
    posix_spawn_file_actions_addclose(&actions, out[0]);
    posix_spawn_file_actions_addclose(&actions, err[0]);
    // The pointers refer into the strings of `argv`, which outlive the call. The closing null is
    // the end mark that the spawn call requires, as the vector carries no length.
    std::vector<char*> args;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    pid_t pid = 0;
    // The p variant searches PATH for a name without a slash, which is how "xmllint" is found.
    // Arguments reach the program unchanged, so quotes, brackets and $ in an expression need no
    // escaping.
    const int rc = posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    // The parent must give up its write ends before it reads. While it held them, the pipes would
    // never report their end and the loop below would wait for ever.
    close(out[1]);
    close(err[1]);
    if (rc == 0) {
        // Both pipes are read as data comes. Reading one to its end first could hang: a child that
        // fills the other pipe blocks in its write and never closes the first.
        pollfd fds[2] = {{out[0], POLLIN, 0}, {err[0], POLLIN, 0}};
        std::string* sinks[2] = {&r.out, &r.err};
        int open = 2;
        while (open > 0 && poll(fds, 2, -1) > 0) {
            for (int i = 0; i < 2; ++i) {
                // POLLHUP counts as readable because a closed pipe may still hold data. Reading
                // goes on until read returns 0, and only then is the pipe finished.
                if (fds[i].fd < 0 || !(fds[i].revents & (POLLIN | POLLHUP))) continue;
                char buf[4096];
                const ssize_t n = read(fds[i].fd, buf, sizeof buf);
                if (n > 0) {
                    sinks[i]->append(buf, static_cast<std::size_t>(n));
                } else {
                    // poll skips entries with a negative descriptor, so a finished pipe no longer
                    // wakes the loop. The descriptor itself is still in `out` or `err` and is
                    // closed after the loop.
                    fds[i].fd = -1;
                    --open;
                }
            }
        }
        int status = 0;
        // Comes after the pipes are drained, since a child blocked on a full pipe would never end.
        // It also reaps the child, so the many runs of the table leave no zombies.
        waitpid(pid, &status, 0);
        r.started = true;
        r.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
    close(out[0]);
    close(err[0]);
    while (!r.out.empty() && r.out.back() == '\n') r.out.pop_back();
    return r;
}

// True when the whole text is one number as strtod reads it: "2.5" passes, "2.5 x" does not.
// `value` may be written even when the answer is false.
bool AsNumber(const std::string& text, double& value) {
    // strtod would stop at the terminator of an empty text at once, and the check below would then
    // take it for a number.
    if (text.empty()) return false;
    char* end = nullptr;
    value = std::strtod(text.c_str(), &end);
    return end && *end == '\0';
}

// Equal texts agree at once, which covers nodes, strings, booleans and a NaN printed alike by
// both. Otherwise both must be numbers, within 1e-5 of each other, scaled by the size of `theirs`
// once that exceeds 1. For 7 div 3, 2.333333 against 2.33333 differs by about 0.0000033, and about
// 0.0000233 is allowed.
bool SameResult(const std::string& ours, const std::string& theirs) {
    if (ours == theirs) return true;
    double a = 0, b = 0;
    if (!AsNumber(ours, a) || !AsNumber(theirs, b) || std::isnan(a) || std::isnan(b)) return false;
    return std::fabs(a - b) <= 1e-5 * std::max(1.0, std::fabs(b));
}

std::string Fixture(const char* name) { return std::string(KX_XPATH_FIXTURES) + "/" + name; }

// One row of the table: a document's name within the fixture folder, resolved by Fixture, and the
// expression to evaluate on it.
struct Comparison {
    const char* file;
    const char* expression;
};

// No expected results are written down, because xmllint supplies them at run time. A new row
// therefore needs just a document and an expression, and whether it should be refused is also
// xmllint's decision.
const Comparison kComparisons[] = {
    // Location paths and axes.
    {"library.xml", "/"},
    {"library.xml", "/lib/shelf"},
    {"library.xml", "/lib/shelf/book/title"},
    {"library.xml", "/lib/*"},
    {"library.xml", "/lib/node()"},
    {"library.xml", "/lib/comment()"},
    {"library.xml", "/lib/shelf/text()"},
    {"library.xml", "/lib/shelf/processing-instruction()"},
    {"library.xml", "/lib/shelf/processing-instruction('note')"},
    {"library.xml", "/lib/shelf[1]/@*"},
    {"library.xml", "//@id"},
    {"library.xml", "//book/attribute::year"},
    {"library.xml", "/lib/descendant::author"},
    {"library.xml", "/lib/shelf[2]/descendant-or-self::node()"},
    {"library.xml", "//title/parent::*"},
    {"library.xml", "//author[.='Cy']/ancestor::*"},
    {"library.xml", "//author[.='Cy']/ancestor::node()"},
    {"library.xml", "//author[.='Cy']/ancestor-or-self::*[2]"},
    {"library.xml", "//book[1]/following-sibling::*"},
    {"library.xml", "//author[.='Cy']/preceding-sibling::*"},
    {"library.xml", "//author[.='Cy']/following::node()"},
    {"library.xml", "//book[@id='b3']/preceding::*"},
    {"library.xml", "//book[@id='b3']/preceding::node()[3]"},
    {"library.xml", "/lib/shelf/self::shelf[@n]"},
    {"library.xml", "//title/.."},
    {"library.xml", "/lib/shelf/book/./title"},
    {"library.xml", "/lib//title"},
    {"library.xml", "/lib/shelf//author[2]"},
    {"library.xml", "//shelf[.//author='Cy']/@id"},
    {"library.xml", "/lib/node"},
    {"library.xml", "/lib/div div 3"},
    {"library.xml", "/lib/child::node"},
    // Predicates.
    {"library.xml", "/lib/shelf/book[2]"},
    {"library.xml", "/lib/shelf/book[last()]"},
    {"library.xml", "/lib/*[position() = 2]"},
    {"library.xml", "/lib/descendant::book[3]"},
    {"library.xml", "//book[3]"},
    {"library.xml", "//book[@year > 2000][1]"},
    {"library.xml", "//book[1][@year > 2000]"},
    {"library.xml", "/lib/shelf/book[@price][@year < 2003][1]"},
    {"library.xml", "/lib/shelf/book[1.5]"},
    {"library.xml", "(//book[@year > 2000])[1]"},
    {"library.xml", "(//book)[last()]/title"},
    {"library.xml", "//book[not(author)]"},
    {"library.xml", "//book[count(author) = 2]/@id"},
    {"library.xml", "/lib/shelf[1]/@*[2]"},
    {"library.xml", "//@*[. = '2005']"},
    {"library.xml", "/lib/shelf[book[title = 'Gamma  delta']]/@id"},
    // Unions.
    {"library.xml", "//book[@id='b3'] | /lib/shelf[1]"},
    {"library.xml", "//title | //author | //@year"},
    {"library.xml", "(/lib/shelf | //book)/@id"},
    // Functions.
    {"library.xml", "count(//author)"},
    {"library.xml", "count(//book | //book)"},
    {"library.xml", "name(//@year)"},
    {"library.xml", "name(/lib/*[3])"},
    {"library.xml", "//*[name() = 'title'][2]"},
    {"library.xml", "concat(//title, '-', count(//book))"},
    {"library.xml", "contains(//book[2]/title, 'et')"},
    {"library.xml", "starts-with(//title[3], 'Gam')"},
    {"library.xml", "string-length(//title[3])"},
    {"library.xml", "normalize-space(//shelf[2]/book/title)"},
    {"library.xml", "translate(//title[1], 'lph', 'LP')"},
    {"library.xml", "substring(//title[1], 2, 3)"},
    {"library.xml", "sum(//@year)"},
    {"library.xml", "sum(//@price)"},
    {"library.xml", "floor(sum(//@price) div 4)"},
    {"library.xml", "ceiling(//@price[. > 11])"},
    {"library.xml", "true() and not(false())"},
    // Operators, precedence and comparisons.
    {"library.xml", "1 + 2 * 3"},
    {"library.xml", "10 - 4 - 3"},
    {"library.xml", "8 div 4 div 2"},
    {"library.xml", "7 div 3"},
    {"library.xml", "7.5 mod 2"},
    {"library.xml", "-7 mod 3"},
    {"library.xml", "5 mod 0"},
    {"library.xml", "1 div 0"},
    {"library.xml", "-1 div 0"},
    {"library.xml", "0 div 0"},
    {"library.xml", "- - 3"},
    {"library.xml", "2147483647 + 1"},
    {"library.xml", "1 + '1.5'"},
    {"library.xml", "3 > 2 > 1"},
    {"library.xml", "1 = 2 or 2 = 2 and 3 = 4"},
    {"library.xml", "//@year = 2005"},
    {"library.xml", "//@price = 12"},
    {"library.xml", "//@price > 12"},
    {"library.xml", "//title != //title"},
    {"library.xml", "//book/@year = //shelf/@n"},
    {"library.xml", "//@price <= //@year"},
    {"library.xml", "/nothing != 1"},
    {"library.xml", "/nothing = false()"},
    {"library.xml", "'10' < '9'"},
    // Mixed content, CDATA, entities, processing instructions, UTF-8.
    {"mixed.xml", "/doc/p"},
    {"mixed.xml", "/doc/p[1]/node()"},
    {"mixed.xml", "/doc/p[2]/text()"},
    {"mixed.xml", "//text()[contains(., 'brave')]"},
    {"mixed.xml", "concat(/doc/p[1], '|', /doc/p[2])"},
    {"mixed.xml", "/doc/@title"},
    {"mixed.xml", "concat(/doc/@title, '')"},
    {"mixed.xml", "/doc/processing-instruction()"},
    {"mixed.xml", "/doc/processing-instruction('render')"},
    {"mixed.xml", "/doc/list/item[@n > 1]"},
    {"mixed.xml", "/doc/list/item[. = 'two']/preceding-sibling::item[1]"},
    {"mixed.xml", "sum(/doc/nums/v)"},
    {"mixed.xml", "sum(/doc/nums/v[. = . + 0])"},
    {"mixed.xml", "/doc/nums/v[. < 2]"},
    {"mixed.xml", "count(/doc/empty/node())"},
    {"mixed.xml", "/doc/cjk"},
    {"mixed.xml", "string-length(/doc/cjk)"},
    {"mixed.xml", "substring(/doc/cjk, 2, 3)"},
    {"mixed.xml", "translate(/doc/cjk, '\xe5\xad\x97', 'X')"},
    {"mixed.xml", "/doc/cjk/@name"},
    {"mixed.xml", "normalize-space(/doc/p[1])"},
    {"mixed.xml", "count(//node())"},
    {"mixed.xml", "count(//comment() | //processing-instruction())"},
    // Malformed expressions: both refuse them.
    {"library.xml", "/lib/"},
    {"library.xml", "1 +"},
    {"library.xml", "/lib/shelf["},
    {"library.xml", "'open"},
    {"library.xml", "$missing"},
    {"library.xml", "nosuchfunction()"},
};

TEST(XPathEvalTest, AgreesWithLibxml2) {
    // Its exit status is not looked at: the run merely shows that the program can be started, so a
    // machine without it gets one clear message.
    const ProcessRun probe = Spawn({"xmllint", "--version"});
    ASSERT_TRUE(probe.started) << "xmllint is missing: run scripts/setup (package libxml2-utils)";

    for (const auto& c : kComparisons) {
        SCOPED_TRACE(std::string(c.file) + ": " + c.expression);
        const std::string file = Fixture(c.file);
        // The two programs take their arguments in opposite order: kx-xpath the file first,
        // xmllint the expression first.
        const ProcessRun ours = Spawn({KX_XPATH_EVAL, file, c.expression});
        const ProcessRun theirs = Spawn({"xmllint", "--xpath", c.expression, file});
        ASSERT_TRUE(ours.started);
        ASSERT_TRUE(theirs.started);
        // xmllint ends with 10 both for an empty node set and for a failure; only a failure says so.
        const bool theirsFailed = theirs.status != 0 && theirs.err.find("XPath set is empty") == std::string::npos;
        if (theirsFailed) {
            // An expression xmllint refuses must end kx-xpath with 2, its status for a bad
            // expression, and not 1, its status for a document it cannot use.
            EXPECT_EQ(ours.status, 2) << "xmllint refused it; kx-xpath printed: " << ours.out;
            continue;
        }
        // An empty node set also arrives here: kx-xpath must end with 0 for it although xmllint
        // does not, and the outputs are compared as usual.
        ASSERT_EQ(ours.status, 0);
        EXPECT_TRUE(SameResult(ours.out, theirs.out)) << "kx-xpath:\n" << ours.out << "\nxmllint:\n" << theirs.out;
    }
}

TEST(XPathEvalTest, TypedOutputAndUsage) {
    const std::string file = Fixture("library.xml");
    // With -t the first line names the type. Numbers are told apart as int or double, and a
    // node-set gives its size, followed by its nodes on lines of their own.
    EXPECT_EQ(Spawn({KX_XPATH_EVAL, "-t", file, "count(//book)"}).out, "number (int)\n3");
    EXPECT_EQ(Spawn({KX_XPATH_EVAL, "-t", file, "7 div 2"}).out, "number (double)\n3.5");
    EXPECT_EQ(Spawn({KX_XPATH_EVAL, "-t", file, "/lib/shelf/@id"}).out, "node-set (2)\n id=\"s1\"\n id=\"s2\"");
    EXPECT_EQ(Spawn({KX_XPATH_EVAL, "-t", file, "/nothing"}).out, "node-set (0)");
    // The expression is missing here and the document in the next check, and both end with 1. A
    // malformed expression on a readable document ends with 2.
    EXPECT_EQ(Spawn({KX_XPATH_EVAL, file}).status, 1);
    EXPECT_EQ(Spawn({KX_XPATH_EVAL, Fixture("missing.xml"), "/a"}).status, 1);
    EXPECT_EQ(Spawn({KX_XPATH_EVAL, file, "1 +"}).status, 2);
}

// Documents the client's readers would refuse are refused before the XML library sees them (it recurses
// once per level while loading, and a deep enough document ends the process); the limits' edge passes.
TEST(XPathEvalTest, DocumentsBeyondTheReadersLimitsAreRefusedWithAReason) {
    // Builds `levels` elements one inside the other: nested(2) is <a><a></a></a>. count(//a) on
    // the result therefore equals the depth.
    auto nested = [](std::size_t levels) {
        std::string text;
        for (std::size_t i = 0; i < levels; ++i) text += "<a>";
        for (std::size_t i = 0; i < levels; ++i) text += "</a>";
        return text;
    };
    // The depth rows sit on both sides of XmlHelper::kMaxDepth. The accepted one expects the
    // literal "256", so a change of that constant fails here until the row is changed too. The
    // size row exceeds kMaxBytes by the seven characters of its tags. In the UTF-8 row, C3 opens a
    // two-byte sequence that 28 cannot continue.
    const struct {
        const char* what;
        std::string text;
        const char* expression;
        int status;
        const char* out;
    } cases[] = {
        {"38,000 levels", nested(38000), "count(//a)", 1, ""},
        {"one level too many", nested(XmlHelper::kMaxDepth + 1), "count(//a)", 1, ""},
        {"as deep as allowed", nested(XmlHelper::kMaxDepth), "count(//a)", 0, "256"},
        {"larger than allowed", "<a>" + std::string(XmlHelper::kMaxBytes, 'x') + "</a>", "concat(., '')", 1, ""},
        {"not UTF-8", "<a>\xC3\x28</a>", "concat(., '')", 1, ""},
        {"CR LF and CR read as LF, as the library's own loading does", "<a>x\r\ny\rz</a>", "concat(., '')", 0,
         "x\ny\nz"},
    };
    TempDir dir;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // The same file is overwritten for each case, which works because Spawn returns after the
        // program has ended.
        TempDir::Write(dir / "doc.xml", c.text);
        const ProcessRun run = Spawn({KX_XPATH_EVAL, dir / "doc.xml", c.expression});
        ASSERT_TRUE(run.started);
        EXPECT_EQ(run.status, c.status) << run.err;
        EXPECT_EQ(run.out, c.out);
        // Status 1 also stands for usage errors and missing files, so the message is checked to
        // show that the limits were the cause.
        if (c.status == 1)
            EXPECT_NE(run.err.find("beyond the limits of the client's XML readers"), std::string::npos) << run.err;
    }
}

}  // namespace
