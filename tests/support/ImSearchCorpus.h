#pragma once
// A realistic message history for the message search, the same for a test's few thousand messages and
// a benchmark's million: Chinese text drawn by character frequency (Unihan's kHanyuPinlu counts),
// English drawn from a large word list with Zipf-like ranks, and mixed text with emoji, addresses and
// paths; some images, files, news and recalled messages; conversations of Zipf-like sizes whose tables
// are made in a shuffled order. Times grow within a conversation; some messages share a time with
// another of their conversation or, as announcements, of other conversations.
//
// The vocabulary is written at build time by tools/make-search-vocab (KX_SEARCH_VOCAB). Every message
// is a pure function of (conversation, number), so the history is written batch by batch without being
// held, and the queries of each class are picked from it.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <fstream>
#include <string>
#include <vector>

#include "Module/Component/ImMsg.h"
#include "base/CString.h"
#include "base/Format.h"
#include "base/StringHelper.h"
#include "base/TimeHelper.h"

namespace imcorpus {

struct Vocab {
    std::vector<CString> han;          // most frequent first
    std::vector<double> hanCumulative;  // running sums of the counts
    std::vector<CString> words;         // rank order
};

// False when the file is missing or short.
inline bool LoadVocab(const std::string& path, Vocab& vocab) {
    std::ifstream in(path);
    std::string line;
    double sum = 0;
    while (std::getline(in, line)) {
        if (line.size() < 3 || line[1] != ' ') continue;
        if (line[0] == 'H') {
            const std::size_t space = line.find(' ', 2);
            if (space == std::string::npos) continue;
            vocab.han.push_back(StringHelper::Utf8ToCString(line.substr(2, space - 2).c_str()));
            sum += std::stod(line.substr(space + 1));
            vocab.hanCumulative.push_back(sum);
        } else if (line[0] == 'E') {
            vocab.words.push_back(StringHelper::Utf8ToCString(line.substr(2).c_str()));
        }
    }
    return vocab.han.size() > 1000 && vocab.words.size() > 1000;
}

// splitmix64: one stream per (conversation, message, purpose).
class Random {
public:
    explicit Random(std::uint64_t seed) : m_state(seed) {}
    std::uint64_t Next() {
        std::uint64_t z = (m_state += 0x9e3779b97f4a7c15ULL);
        z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ULL;
        z = (z ^ (z >> 27)) * 0x94d049bb133111ebULL;
        return z ^ (z >> 31);
    }
    double Unit() { return static_cast<double>(Next() >> 11) * (1.0 / 9007199254740992.0); }
    int Below(int n) { return static_cast<int>(Next() % static_cast<std::uint64_t>(n)); }

private:
    std::uint64_t m_state;
};

enum class Kind { Chinese, English, Mixed, Image, File, News, Recalled };

class Corpus {
public:
    // 2023-01-01 UTC, and the three years the history spans.
    static constexpr std::int64_t kStart = 1672531200000000LL;
    static constexpr std::int64_t kSpan = 3LL * 365 * 24 * 3600 * 1000000LL;

    Corpus(const Vocab& vocab, int messages, int conversations)
        : m_vocab(vocab), m_announcements(std::max(1, messages / 1500)) {
        conversations = std::max(1, conversations);
        // Sizes by rank 1/r, the largest conversations at a shuffled place in the file.
        double harmonic = 0;
        for (int r = 1; r <= conversations; ++r) harmonic += 1.0 / r;
        std::vector<int> sizes;
        int given = 0;
        for (int r = 1; r <= conversations; ++r) {
            sizes.push_back(std::max(1, static_cast<int>(messages / harmonic / r)));
            given += sizes.back();
        }
        for (int r = 0; given < messages; r = (r + 1) % conversations, ++given) ++sizes[static_cast<std::size_t>(r)];
        for (int r = conversations - 1; given > messages; r = r ? r - 1 : conversations - 1)
            if (sizes[static_cast<std::size_t>(r)] > 1) --sizes[static_cast<std::size_t>(r)], --given;
        Random random(7);
        for (int i = conversations - 1; i > 0; --i) std::swap(sizes[static_cast<std::size_t>(i)], sizes[static_cast<std::size_t>(random.Below(i + 1))]);
        for (int c = 0; c < conversations; ++c) {
            const bool room = c % 5 == 4;
            m_ids.push_back(room ? FormatW(u"room%04d@conference.kx.test", c) : FormatW(u"user%04d@kx.test", c));
            m_sizes.push_back(sizes[static_cast<std::size_t>(c)]);
        }
    }

    int Conversations() const { return static_cast<int>(m_ids.size()); }
    const CString& ConversationId(int c) const { return m_ids[static_cast<std::size_t>(c)]; }
    int Size(int c) const { return m_sizes[static_cast<std::size_t>(c)]; }

    Kind KindOf(int c, int k) const {
        const int roll = Stream(c, k, 1).Below(1000);
        if (roll < 560) return Kind::Chinese;
        if (roll < 840) return Kind::English;
        if (roll < 940) return Kind::Mixed;
        if (roll < 970) return Kind::Image;
        if (roll < 985) return Kind::File;
        if (roll < 993) return Kind::News;
        return Kind::Recalled;
    }

    // Message k (from 0, oldest first) of conversation c.
    ImMsg Message(int c, int k) const {
        ImMsg msg;
        Random random = Stream(c, k, 2);
        msg.Id = FormatW(u"%08x-%04x-%06x", static_cast<unsigned>(random.Next()), c, k);
        msg.SessionId = ConversationId(c);
        const bool mine = random.Below(3) == 0;
        const bool room = msg.SessionId.Find(u"@conference.") > 0;
        msg.From = mine ? CString(u"me@kx.test") : room ? FormatW(u"user%04d@kx.test", random.Below(5000)) : msg.SessionId;
        msg.To = mine ? msg.SessionId : CString(u"me@kx.test");
        msg.DateTime = TimeHelper::ToTime(Time(c, k));
        const Kind kind = KindOf(c, k);
        auto text = [&](const CString& t) { msg.CItems.push_back(ImItem{{u"Type", ImType::kText}, {u"Text", t}}); };
        switch (kind) {
        case Kind::Chinese: text(Chinese(random, Length(random, 14))); break;
        case Kind::English: text(English(random, 1 + Length(random, 6))); break;
        case Kind::Mixed: text(Mixed(random)); break;
        case Kind::Image:
            msg.CItems.push_back(ImItem{{u"Type", ImType::kImage}, {u"Id", msg.Id + u"-i"}, {u"Width", u"640"}});
            if (random.Below(3) == 0) text(Chinese(random, Length(random, 6)));
            break;
        case Kind::File:
            msg.CItems.push_back(ImItem{{u"Type", ImType::kFile}, {u"Id", msg.Id + u"-f"},
                                        {u"Name", Word(random) + u"_" + Word(random) + u".docx"}, {u"Size", u"48213"}});
            break;
        case Kind::News: {
            ImNews news;
            news.Id = msg.Id + u"-n";
            for (int a = 0, n = 1 + random.Below(3); a < n; ++a)
                news.Items.push_back(ImItem{{u"Type", ImType::kNews}, {u"Title", random.Below(2) ? Chinese(random, 12) : English(random, 6)}});
            msg.NewsItems.push_back(news);
            break;
        }
        case Kind::Recalled:
            msg.MsgType = ImMsg::kMsgRecalled;
            text(Chinese(random, 8));
            break;
        }
        return msg;
    }

    // Microseconds, growing within a conversation but for whole minutes and announcements: one message
    // in 50 shares the time of the one before it, one in 97 falls back to its whole minute, one in 150
    // is an announcement sent to about ten conversations at once (the last ones after every other
    // message).
    std::int64_t Time(int c, int k) const {
        if (Stream(c, k, 7).Below(150) == 0) return kStart + kSpan / m_announcements * (1 + Stream(c, k, 8).Below(m_announcements));
        return k > 0 && Stream(c, k, 4).Below(50) == 0 ? OwnTime(c, k - 1) : OwnTime(c, k);
    }

    // Pieces of text as the messages draw them.
    CString Chinese(Random& random, int length) const {
        static const char16_t* kPunctuation[] = {u"\uff0c", u"\u3002", u"\uff1f", u"\uff01", u"\u3001"};
        CString text;
        for (int i = 0; i < length; ++i) {
            if (i > 3 && random.Below(12) == 0) {
                text += kPunctuation[random.Below(5)];
                continue;
            }
            const double pick = random.Unit() * m_vocab.hanCumulative.back();
            const auto at = std::upper_bound(m_vocab.hanCumulative.begin(), m_vocab.hanCumulative.end(), pick);
            text += m_vocab.han[std::min<std::size_t>(static_cast<std::size_t>(at - m_vocab.hanCumulative.begin()), m_vocab.han.size() - 1)];
        }
        return text;
    }
    // Ranks log-uniform over the list (Zipf with exponent 1).
    CString Word(Random& random) const {
        const double n = static_cast<double>(m_vocab.words.size());
        const auto rank = static_cast<std::size_t>(std::exp(random.Unit() * std::log(n))) - 1;
        return m_vocab.words[std::min(rank, m_vocab.words.size() - 1)];
    }
    CString English(Random& random, int words) const {
        CString text;
        for (int w = 0; w < words; ++w) {
            CString word = Word(random);
            if ((w == 0 && random.Below(2) == 0) || random.Below(40) == 0) word.SetAt(0, static_cast<char16_t>(word[0] - u'a' + u'A'));
            if (w) text += random.Below(15) == 0 ? u", " : u" ";
            text += word;
        }
        if (random.Below(4) == 0) text += random.Below(2) ? u"." : u"?";
        return text;
    }
    CString Mixed(Random& random) const {
        static const char16_t* kEmoji[] = {u"\U0001F600", u"\U0001F602", u"\U0001F44D", u"\U0001F389", u"\U0001F64F",
                                           u"\u2764\ufe0f", u"\U0001F914", u"\U0001F525", u"\u2705", u"\U0001F680"};
        CString text;
        for (int part = 0, parts = 2 + random.Below(4); part < parts; ++part) {
            switch (random.Below(6)) {
            case 0: text += Chinese(random, 2 + random.Below(10)); break;
            case 1: text += English(random, 1 + random.Below(4)); break;
            case 2: text += kEmoji[random.Below(10)]; break;
            case 3: text += u"https://git.kx.test/" + Word(random) + u"/" + Word(random) + FormatW(u"/issues/%d", random.Below(5000)); break;
            case 4: text += (random.Below(2) ? u"/home/" : u"D:\\work\\") + Word(random) + u"/" + Word(random) + u"_v2.txt"; break;
            default: text += FormatW(u"%d%%", random.Below(1000)); break;
            }
            text += random.Below(3) ? u" " : u"";
        }
        return text;
    }

private:
    Random Stream(int c, int k, int purpose) const {
        return Random((static_cast<std::uint64_t>(c) << 40) ^ (static_cast<std::uint64_t>(static_cast<std::uint32_t>(k)) << 8) ^
                      static_cast<std::uint64_t>(purpose));
    }
    std::int64_t OwnTime(int c, int k) const {
        const std::int64_t size = Size(c);
        const std::int64_t begin = kStart + static_cast<std::int64_t>(Stream(c, -1, 3).Unit() * static_cast<double>(kSpan / 2));
        const std::int64_t step = std::max<std::int64_t>(2000000, (kStart + kSpan - begin) / (size + 1));
        std::int64_t t = begin + step * k + static_cast<std::int64_t>(Stream(c, k, 5).Unit() * static_cast<double>(step / 2));
        if (Stream(c, k, 6).Below(97) == 0) t -= t % 60000000LL;
        return t;
    }
    // 1 + a geometric length of mean `mean`, at most 8 times it.
    static int Length(Random& random, int mean) {
        const double u = std::max(random.Unit(), 1e-9);
        return 1 + std::min(8 * mean, static_cast<int>(-std::log(u) * mean));
    }

    const Vocab& m_vocab;
    int m_announcements;  // times
    std::vector<CString> m_ids;
    std::vector<int> m_sizes;
};

// A query of a class: "cjk1" to "cjk6" (that many Chinese characters of a Chinese message), "word" (an
// English word), "part" (three or four letters from inside a word), "mixed" (a piece of a mixed message
// with characters of two kinds), "none" (found nowhere), "common" (the most frequent characters and
// letters).
struct Query {
    std::string cls;
    CString text;
};

// `perClass` queries of each class, picked from messages drawn uniformly among all.
inline std::vector<Query> Queries(const Corpus& corpus, const Vocab& vocab, int perClass) {
    std::vector<long> ends;
    long total = 0;
    for (int c = 0; c < corpus.Conversations(); ++c) ends.push_back(total += corpus.Size(c));
    Random random(20240601);
    auto text = [&](Kind want) {
        for (;;) {
            const long n = static_cast<long>(random.Next() % static_cast<std::uint64_t>(total));
            const int c = static_cast<int>(std::upper_bound(ends.begin(), ends.end(), n) - ends.begin());
            const int k = static_cast<int>(n - (c ? ends[static_cast<std::size_t>(c) - 1] : 0));
            if (corpus.KindOf(c, k) == want) return corpus.Message(c, k).GetSummaryText();
        }
    };
    auto isHan = [](char16_t ch) { return ch >= 0x4e00 && ch <= 0x9fff; };
    auto isLetter = [](char16_t ch) { return (ch >= u'a' && ch <= u'z') || (ch >= u'A' && ch <= u'Z'); };
    auto word = [&](int shortest) {
        for (;;) {
            std::vector<CString> words;
            StringHelper::Split(u" ,.?", text(Kind::English), words);
            const CString& w = words[static_cast<std::size_t>(random.Below(static_cast<int>(words.size())))];
            if (w.GetLength() >= shortest) return w;
        }
    };
    std::vector<Query> queries;
    for (int n = 1; n <= 6; ++n) {
        for (int i = 0; i < perClass;) {
            const CString t = text(Kind::Chinese);
            if (t.GetLength() < n) continue;
            const CString piece = t.Mid(random.Below(t.GetLength() - n + 1), n);
            if (!std::all_of(piece.View().begin(), piece.View().end(), isHan)) continue;
            queries.push_back({"cjk" + std::to_string(n), piece});
            ++i;
        }
    }
    for (int i = 0; i < perClass; ++i) queries.push_back({"word", word(3)});
    for (int i = 0; i < perClass; ++i) {
        const CString w = word(6);
        const int length = 3 + random.Below(2);
        queries.push_back({"part", w.Mid(1 + random.Below(w.GetLength() - length - 1), length)});
    }
    for (int i = 0; i < perClass;) {
        const CString t = text(Kind::Mixed);
        const int length = 4 + random.Below(5);
        if (t.GetLength() < length) continue;
        const CString piece = t.Mid(random.Below(t.GetLength() - length + 1), length);
        const std::u16string_view v = piece.View();
        if ((v.front() >= 0xdc00 && v.front() <= 0xdfff) || (v.back() >= 0xd800 && v.back() <= 0xdbff)) continue;
        const int kinds = std::any_of(v.begin(), v.end(), isHan) + std::any_of(v.begin(), v.end(), isLetter) +
                          std::any_of(v.begin(), v.end(), [&](char16_t ch) { return !isHan(ch) && !isLetter(ch) && ch != u' '; });
        if (kinds < 2) continue;
        queries.push_back({"mixed", piece});
        ++i;
    }
    const std::vector<CString> none = {u"\u9f98\u9750", u"zqxjv", u"\u7ea1\u7ea1\u7ea1", u"qwertyuiop", u"\u4e00\u4e8c\u4e09\u56db\u4e94\u516d",
                                       u"xylophonezebra", u"\U0001F984\U0001F984", u"kx.test/zzz", u"\u3007\u3007", u"jjjjkkk"};
    const std::vector<CString> common = {vocab.han[0], u"e", vocab.han[1], u"the", vocab.han[2], u"a", vocab.han[3],
                                         u"\uff0c", u"s", u"in"};
    for (int i = 0; i < perClass; ++i) queries.push_back({"none", none[static_cast<std::size_t>(i) % none.size()]});
    for (int i = 0; i < perClass; ++i) queries.push_back({"common", common[static_cast<std::size_t>(i) % common.size()]});
    return queries;
}

}  // namespace imcorpus
