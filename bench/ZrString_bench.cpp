// String walks: the character-by-character walk of the string helpers
// (CharLength) and the font's walk into character entries (SplitCharEntries)
// over the same Japanese text in Shift-JIS and in UTF-8, and over mixed
// UTF-8 text of every width. Bytes per second of text walked.
#include "ZrFontCache.h"
#include "ZrString.h"

#include <benchmark/benchmark.h>

#include <string>
#include <vector>

namespace {

enum { TEXT_BYTES = 64 * 1024 };

// Kana and kanji: a run of hiragana and CJK ideographs, in each encoding.
std::string JapaneseText(bool utf8)
{
    std::string text;
    for (unsigned i = 0; text.size() < TEXT_BYTES; ++i) {
        const unsigned code = i % 3 == 0 ? 0x3042 + i % 80 : 0x4E00 + (i * 37) % 2000; // あ.. and 一..
        if (utf8) {
            char bytes[4];
            text.append(bytes, static_cast<size_t>(Zorvik::EncodeUtf8Char(code, bytes)));
        } else {
            // Shift-JIS double-byte characters: lead 0x88-0x9F, trail 0x40-0x7E.
            text += static_cast<char>(0x88 + i % 24);
            text += static_cast<char>(0x40 + (i * 7) % 63);
        }
    }
    return text;
}

std::string MixedUtf8Text()
{
    static const char* pieces[] = {u8"Zorvik ", u8"données ", u8"Ελληνικά ", u8"漢字 ", u8"한글 ", u8"😀 "};
    std::string text;
    for (unsigned i = 0; text.size() < TEXT_BYTES; ++i) text += pieces[i % 6];
    return text;
}

const std::string& Text(int kind)
{
    static const std::string texts[] = {JapaneseText(false), JapaneseText(true), MixedUtf8Text()};
    return texts[kind];
}

int CharSetOf(int kind) { return kind == 0 ? Zorvik::CHARSET_SHIFTJIS : Zorvik::CHARSET_UTF8; }

void LabelOf(benchmark::State& state, int kind)
{
    static const char* labels[] = {"Japanese, Shift-JIS", "Japanese, UTF-8", "mixed, UTF-8"};
    state.SetLabel(labels[kind]);
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(Text(kind).size()));
}

void BM_CharLengthWalk(benchmark::State& state)
{
    const int kind = static_cast<int>(state.range(0));
    const std::string& text = Text(kind);
    const int charSet = CharSetOf(kind);
    for (auto _ : state) {
        int characters = 0;
        for (const char* p = text.c_str(); *p != 0; p += Zorvik::CharLength(p, charSet)) ++characters;
        benchmark::DoNotOptimize(characters);
    }
    LabelOf(state, kind);
}
BENCHMARK(BM_CharLengthWalk)->Arg(0)->Arg(1)->Arg(2);

void BM_FontEntryWalk(benchmark::State& state)
{
    const int kind = static_cast<int>(state.range(0));
    const std::string& text = Text(kind);
    const int saved = Zorvik::CharSet;
    Zorvik::CharSet = CharSetOf(kind); // UTF-8 mode decides the font's walk
    std::vector<Zorvik::CHAR_ENTRY> entries(text.size() + 1);
    for (auto _ : state) {
        const int count = Zorvik::SplitCharEntries(text.c_str(), static_cast<int>(text.size()), 1, entries.data());
        benchmark::DoNotOptimize(count);
    }
    Zorvik::CharSet = saved;
    LabelOf(state, kind);
}
BENCHMARK(BM_FontEntryWalk)->Arg(0)->Arg(1)->Arg(2);

} // namespace
