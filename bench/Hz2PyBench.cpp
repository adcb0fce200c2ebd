// Pinyin spellings of 100,000 names (seven in ten Chinese, two to four characters of the whole range,
// polyphones among them; the rest Latin), through the pinyin module against a plain lookup loop over the
// same table in the same run, in alternating rounds: a vector of readings per code point, each name's
// readings capitalised and combined with the same cap of eight spellings. Prints the time per name and
// the ratio (module / plain loop); the goal is at most 1.2.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <fstream>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "Module/Hz2Py.h"
#include "base/StringHelper.h"
#include "bench/SideBySide.h"

namespace {

constexpr int kNames = 100000;

// The names, the same in every run.
std::vector<std::u16string> Names() {
    std::mt19937_64 random(0x48'5A'32'50'59ull);
    std::vector<std::u16string> names;
    const char16_t* latin[] = {u"Anna Smith", u"Ben O'Neil", u"Release QA", u"Team 7", u"Lena Costa"};
    for (int i = 0; i < kNames; ++i) {
        if (random() % 10 < 7) {
            std::u16string name;
            const int length = 2 + static_cast<int>(random() % 3);
            for (int c = 0; c < length; ++c)
                name.push_back(static_cast<char16_t>(CHz2Py::kFirst + random() % CHz2Py::kEntries));
            names.push_back(name);
        } else {
            names.push_back(latin[random() % std::size(latin)]);
        }
    }
    return names;
}

// The plain reference: the table as read from the same file, and one loop per name.
class PlainTable {
public:
    explicit PlainTable(const char* path) : m_table(CHz2Py::kEntries) {
        std::ifstream in(path);
        std::string line;
        std::getline(in, line);  // the header
        for (std::size_t entry = 0; entry < m_table.size() && std::getline(in, line) && !line.empty(); ++entry) {
            std::u16string syllable;
            for (std::size_t i = 6; i < line.size() && line[i] != ')'; ++i) {
                const char c = line[i];
                if (c >= '0' && c <= '9') {
                    std::vector<std::u16string>& readings = m_table[entry];
                    bool known = false;
                    for (const std::u16string& r : readings) known = known || r == syllable;
                    if (!known) readings.push_back(syllable);
                    syllable.clear();
                } else if (c != ',') {
                    syllable.push_back(static_cast<char16_t>(static_cast<unsigned char>(c)));
                }
            }
        }
    }

    void Spell(const std::u16string& name, std::vector<std::u16string>& full,
               std::vector<std::u16string>& initials) const {
        full.clear();
        initials.clear();
        std::vector<std::u16string> f, s;
        for (char16_t ch : name) {
            f.clear();
            s.clear();
            if (ch >= CHz2Py::kFirst && ch <= CHz2Py::kLast) {
                for (const std::u16string& r : m_table[ch - CHz2Py::kFirst]) {
                    std::u16string capital = r;
                    if (!capital.empty() && capital[0] >= u'a' && capital[0] <= u'z') capital[0] -= u'a' - u'A';
                    f.push_back(capital);
                    s.push_back(r.substr(0, 1));
                }
            } else {
                f.emplace_back(1, ch);
                s.emplace_back(1, ch);
            }
            Combine(full, f);
            Combine(initials, s);
        }
    }

private:
    static void Combine(std::vector<std::u16string>& a, const std::vector<std::u16string>& b) {
        if (b.empty()) return;
        if (a.empty()) {
            a = b;
            return;
        }
        const std::size_t n = a.size();
        if (n < 8) {
            for (std::size_t j = 1; j < b.size(); ++j)
                for (std::size_t i = 0; i < n; ++i) a.push_back(a[i] + b[j]);
        }
        for (std::size_t i = 0; i < n; ++i) a[i] += b[0];
    }

    std::vector<std::vector<std::u16string>> m_table;
};

void BM_Spellings(benchmark::State& state) {
    const std::vector<std::u16string> names = Names();
    auto module = std::make_unique<CHz2Py>();
    module->LoadFrom(StringHelper::Utf8ToCString(KX_PINYIN_TABLE));
    const PlainTable plain(KX_PINYIN_TABLE);
    std::size_t ours = 0, reference = 0;
    kxbench::SideBySide(
        state, kNames,
        [&] {
            std::vector<CString> full, initials;
            for (const std::u16string& name : names) {
                module->GetStringSpellings(name.c_str(), full, initials, IHz2Py::kDefaultOption);
                ours += full.size() + initials.size();
            }
        },
        [&] {
            std::vector<std::u16string> full, initials;
            for (const std::u16string& name : names) {
                plain.Spell(name, full, initials);
                reference += full.size() + initials.size();
            }
        });
    if (ours != reference) state.SkipWithError("the two give different numbers of spellings");
}

BENCHMARK(BM_Spellings)->UseManualTime()->Unit(benchmark::kMillisecond)->MinTime(3);

}  // namespace

BENCHMARK_MAIN();
