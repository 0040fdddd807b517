// Fuzz target: the string walkers and path builders under each character
// set. Input: a character-set byte, an output-size byte, then up to four
// zero-separated texts (path, base folder, pattern, name). Each result is
// checked against what its rules promise, not only for crashes.
#include "ZrArchiveFormat.h"
#include "ZrArchive_.h"
#include "ZrFile.h"
#include "ZrImageLoad.h"
#include "ZrString.h"

#include "FuzzCheck.h"

#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <string>
#include <vector>

using namespace Zorvik;

namespace {

// Bytes of a well-formed UTF-8 character at text[i] by the definition:
// n bytes whose payload is a code point that needs n bytes, no surrogate,
// nothing past U+10FFFF; 1 for anything else.
size_t Utf8CharBytes(const std::string& text, size_t i)
{
    static const uint32_t least[] = {0, 0, 0x80, 0x800, 0x10000};
    const unsigned char c = static_cast<unsigned char>(text[i]);
    const size_t n = (c & 0xF8) == 0xF0 ? 4 : (c & 0xF0) == 0xE0 ? 3 : (c & 0xE0) == 0xC0 ? 2 : 1;
    if (n == 1 || i + n > text.size()) return 1;
    uint32_t code = c & (0x7F >> n);
    for (size_t k = 1; k < n; ++k) {
        const unsigned char t = static_cast<unsigned char>(text[i + k]);
        if ((t & 0xC0) != 0x80) return 1;
        code = (code << 6) | (t & 0x3F);
    }
    if (code < least[n] || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) return 1;
    return n;
}

// Kind of every byte by a plain walk from the start: 0 single, 1 lead, 2 trail.
std::vector<int> Kinds(const std::string& text, int charSet)
{
    std::vector<int> kinds(text.size(), 0);
    if (charSet == CHARSET_UTF8) {
        for (size_t i = 0; i < text.size();) {
            const size_t n = Utf8CharBytes(text, i);
            kinds[i] = n > 1 ? 1 : 0;
            for (size_t k = 1; k < n; ++k) kinds[i + k] = 2;
            i += n;
        }
        return kinds;
    }
    for (size_t i = 0; i < text.size(); ++i) {
        if (IsLeadByte(static_cast<unsigned char>(text[i]), charSet) && i + 1 < text.size()) {
            kinds[i] = 1;
            kinds[++i] = 2;
        } else {
            kinds[i] = IsLeadByte(static_cast<unsigned char>(text[i]), charSet) ? 1 : 0;
        }
    }
    return kinds;
}

void CheckWalkers(const std::string& text, int charSet)
{
    const std::vector<int> kinds = Kinds(text, charSet);
    for (size_t i = 0; i < text.size(); ++i) Check(GetCharKindAt(text.c_str(), (int)i, charSet) == kinds[i]);
    Check(GetCharKindAt(text.c_str(), (int)text.size(), charSet) == -1);

    // FindChar skips both bytes of a double-byte character.
    for (int c : {(int)'/', (int)'.', (int)'a', 0x5C, 0x81, 0}) {
        const char* found = FindChar(text.c_str(), c, charSet);
        size_t expected = text.size() + 1;
        for (size_t i = 0; i < text.size(); ++i)
            if (kinds[i] == 0 && static_cast<unsigned char>(text[i]) == c) {
                expected = i;
                break;
            }
        if (c == 0) expected = text.size();
        if (expected > text.size()) {
            Check(found == nullptr);
        } else {
            Check(found == text.c_str() + expected);
        }
    }

    // Upper-casing changes single-byte a-z only.
    std::string upper = text;
    UpperCase(&upper[0], charSet);
    Check(strlen(upper.c_str()) == text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        const unsigned char c = static_cast<unsigned char>(text[i]);
        const unsigned char want = kinds[i] == 0 && c >= 'a' && c <= 'z' ? c - 'a' + 'A' : c;
        Check(static_cast<unsigned char>(upper[i]) == want);
    }
}

void CheckNameKey(const std::string& text, int charSet)
{
    NAMEKEY key;
    const char* end = nullptr;
    if (BuildNameKey(text.c_str(), charSet, &key, &end) != 0) return;
    Check(end != nullptr && end >= text.c_str() && end <= text.c_str() + text.size());
    Check(*end == 0 || *end == '\\' || *end == '/');
    Check(key.Units == (key.Length + 4) / 4);
    uint16_t parity = 0;
    for (uint32_t i = 0; i < key.Length; ++i) parity = (uint16_t)(parity + key.Name[i]);
    Check(parity == key.Parity);
    for (uint32_t i = key.Length; i < (uint32_t)key.Units * 4; ++i) Check(key.Name[i] == 0);
}

void CheckPattern(const std::string& pattern, const std::string& name, int charSet)
{
    const int result = MatchArchivePattern(pattern.c_str(), name.c_str(), charSet);
    Check(result == 0 || result == 1);
    Check(MatchArchivePattern("*", name.c_str(), charSet) == 1);
    // A pattern of the name itself matches when nothing in it is special.
    if (name.find_first_of("*?") == std::string::npos) Check(MatchArchivePattern(name.c_str(), name.c_str(), charSet) == 1);
}

// A "." or ".." component anywhere (a trail byte 0x5C may pass for a
// separator here: that only skips a check).
bool EndsInDotComponent(const std::string& path)
{
    for (const char* dots : {"\\.", "\\.."}) {
        const std::string d(dots);
        if (path.size() >= d.size() && path.compare(path.size() - d.size(), d.size(), d) == 0) return true;
        if (path.find(d + "\\") != std::string::npos) return true;
    }
    return false;
}

void CheckFullPath(const std::string& path, const std::string& baseText, size_t outSize)
{
    // An absolute base folder, as the file layer always has one.
    std::vector<char> baseOut(FULLPATH_MAX);
    if (MakeFullPath(baseText.c_str(), baseOut.data(), baseOut.size(), "C:") != 0) return;
    const std::string base(baseOut.data());
    std::vector<char> out(outSize);
    const int result = MakeFullPath(path.c_str(), out.data(), out.size(), base.c_str());
    Check(result == 0 || result == -1);
    if (result != 0) {
        Check(out[0] == 0);
        return;
    }
    const std::string full(out.data());
    Check(full.size() < outSize);
    // Normalised: a result on a drive builds again to itself, unless a last
    // "." or "..", which is kept as it is, now stands inside the base or the
    // result. (Network and bare-root forms restart from the base's drive.)
    if (full.size() >= 2 && full[1] == ':' && full[0] != '\\' && full[0] != '/' && !EndsInDotComponent(base) && !EndsInDotComponent(full)) {
        std::vector<char> again(FULLPATH_MAX * 2);
        Check(MakeFullPath(full.c_str(), again.data(), again.size(), base.c_str()) == 0);
        if (full != again.data()) fprintf(stderr, "base \"%s\" gave \"%s\", then \"%s\"\n", base.c_str(), full.c_str(), again.data());
        Check(full == again.data());
    }
    std::vector<char> archive(outSize);
    const int archiveResult = MakeArchiveFullPath(path.c_str(), archive.data(), archive.size());
    Check(archiveResult == 0 || (archiveResult == -1 && archive[0] == 0));
}

void CheckAlphaName(const std::string& name, size_t outSize)
{
    std::vector<char> out(outSize);
    if (MakeAlphaFileName(out.data(), out.size(), name.c_str()) != 0) return;
    const std::string alpha(out.data());
    Check(alpha.size() == name.size() + 2);
    Check(alpha.find("_a") != std::string::npos);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 2) return 0;
    const int charSet = data[0] % 6; // 5: UTF-8
    const size_t outSize = 1 + data[1] * 2;
    std::vector<std::string> texts;
    std::string current;
    for (size_t i = 2; i < size && texts.size() < 4; ++i) {
        if (data[i] == 0) {
            texts.push_back(current);
            current.clear();
        } else {
            // The walkers' checks cost the square of a text's length.
            if (current.size() < 400) current.push_back(static_cast<char>(data[i]));
        }
    }
    if (texts.size() < 4) texts.push_back(current);
    while (texts.size() < 4) texts.push_back(std::string());
    SetCharSet(charSet);

    for (const std::string& text : texts) {
        CheckWalkers(text, charSet);
        CheckNameKey(text, charSet);
    }
    CheckPattern(texts[2], texts[3], charSet);
    CheckFullPath(texts[0], texts[1], outSize);
    CheckAlphaName(texts[3], outSize);
    return 0;
}
