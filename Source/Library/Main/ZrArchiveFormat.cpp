// ZrArchiveFormat: layout helpers, keys, scrambling, name keys and the block
// decoder shared by the archive reader and the packer. Depends on the C
// library only.
#include "ZrArchiveFormat.h"

#include "ZrString.h" // IsLeadByte

#include <string.h>

namespace Zorvik {

// ---- Key constants (part of the file format) --------------------------------

static const unsigned char KEY_DEFAULT_BYTE = 0xB7;
static const unsigned char KEY_FALLBACK_BYTE = 0x6D;
// Per-position transform: complement, rotate left by KEY_ROTATE[i], XOR KEY_MASK[i].
static const unsigned char KEY_ROTATE[ARCHIVE_KEY_SIZE] = {1, 3, 5, 7, 2, 4, 6, 1, 3, 5, 7, 2};
// The mask is applied after the rotation, so the two tables can't be swapped in order without
// changing each derived key and losing existing archives.
static const unsigned char KEY_MASK[ARCHIVE_KEY_SIZE] = {0x5B, 0x2E, 0xC1, 0x93, 0x47, 0xD8,
                                                         0x6A, 0xF2, 0x15, 0xBC, 0x39, 0x84};

// ---- Little-endian access -------------------------------------------------------

static uint64_t LoadLE(const unsigned char* p, int width)
{
    // Building the value from the highest byte down gives the same result on any host and at any
    // alignment: the bytes 34 12 become 0x1234.
    uint64_t value = 0;
    for (int i = width - 1; i >= 0; --i) value = (value << 8) | p[i];
    return value;
}

// Bits above width * 8 are dropped without notice, so a header below version 6 can carry only
// offsets under 4 GiB.
static void StoreLE(unsigned char* p, uint64_t value, int width)
{
    for (int i = 0; i < width; ++i) {
        p[i] = static_cast<unsigned char>(value);
        value >>= 8;
    }
}

// ---- Layout ---------------------------------------------------------------------------

int ArchiveHeaderSize(int version)
{
    if (version < 0 || version > ARCHIVE_VERSION_MAX) return -1;
    // Each constant is a lower bound, so the newest is tested first: version 5 fails the test for
    // 6, passes the one for 4 and gets 28 bytes.
    if (version >= ARCHIVE_VERSION_NEW_LAYOUT) return ARCHIVE_HEADER_SIZE_V6;
    return version >= ARCHIVE_VERSION_CODEPAGE ? ARCHIVE_HEADER_SIZE_V4 : ARCHIVE_HEADER_SIZE_V0;
}

// Versions are not range-checked here: a negative one gets the oldest size and one above 6 the
// newest. ArchiveHeaderSize is the function that refuses them.
int ArchiveFileEntrySize(int version)
{
    if (version >= ARCHIVE_VERSION_NEW_LAYOUT) return ARCHIVE_FILE_ENTRY_SIZE_V6;
    return version >= ARCHIVE_VERSION_COMPRESS ? ARCHIVE_FILE_ENTRY_SIZE_V2 : ARCHIVE_FILE_ENTRY_SIZE_V0;
}

int ArchiveDirEntrySize(int version)
{
    return version >= ARCHIVE_VERSION_NEW_LAYOUT ? ARCHIVE_DIR_ENTRY_SIZE_NEW : ARCHIVE_DIR_ENTRY_SIZE_OLD;
}

int ParseArchiveHeader(const unsigned char* bytes, size_t size, ARCHIVE_HEADER* header)
{
    // Four bytes cover the signature and the version, which must be known before the full header
    // size can be checked.
    if (size < 4 || bytes[0] != ARCHIVE_SIGNATURE_0 || bytes[1] != ARCHIVE_SIGNATURE_1) return -1;
    const int version = static_cast<int>(LoadLE(bytes + 2, 2));
    const int headerSize = ArchiveHeaderSize(version);
    if (headerSize < 0 || size < static_cast<size_t>(headerSize)) return -1;
    // Clearing first leaves CodePage at 0 for versions that don't store it. On the -1 paths above,
    // *header is left untouched.
    memset(header, 0, sizeof(*header));
    header->Version = static_cast<uint16_t>(version);
    header->HeadSize = static_cast<uint32_t>(LoadLE(bytes + 4, 4));
    // The offsets follow each other from byte 8, so the width alone places them: five fields end
    // at 8 + 5 * 4 = 28 in version 4 and at 8 + 5 * 8 = 48 in version 6.
    const int width = version >= ARCHIVE_VERSION_NEW_LAYOUT ? 8 : 4;
    header->DataStart = LoadLE(bytes + 8, width);
    header->NameTableStart = LoadLE(bytes + 8 + width, width);
    header->FileTableStart = LoadLE(bytes + 8 + 2 * width, width);
    header->DirTableStart = LoadLE(bytes + 8 + 3 * width, width);
    if (version >= ARCHIVE_VERSION_CODEPAGE) header->CodePage = LoadLE(bytes + 8 + 4 * width, width);
    return 0;
}

// The mirror of ParseArchiveHeader; a change to a field's place has to be made in both. The caller
// provides room for the version's header size, and an unknown version returns -1 with nothing
// written.
int WriteArchiveHeader(const ARCHIVE_HEADER* header, unsigned char* out)
{
    const int version = header->Version;
    const int headerSize = ArchiveHeaderSize(version);
    if (headerSize < 0) return -1;
    memset(out, 0, static_cast<size_t>(headerSize));
    out[0] = ARCHIVE_SIGNATURE_0;
    out[1] = ARCHIVE_SIGNATURE_1;
    StoreLE(out + 2, header->Version, 2);
    StoreLE(out + 4, header->HeadSize, 4);
    const int width = version >= ARCHIVE_VERSION_NEW_LAYOUT ? 8 : 4;
    StoreLE(out + 8, header->DataStart, width);
    StoreLE(out + 8 + width, header->NameTableStart, width);
    StoreLE(out + 8 + 2 * width, header->FileTableStart, width);
    StoreLE(out + 8 + 3 * width, header->DirTableStart, width);
    // This threshold must match the one in ArchiveHeaderSize, or the field would land beyond the
    // 24 bytes of an older header.
    if (version >= ARCHIVE_VERSION_CODEPAGE) StoreLE(out + 8 + 4 * width, header->CodePage, width);
    return headerSize;
}

// ---- Keys -------------------------------------------------------------------------------

void DeriveScrambleKey(const char* keyString, unsigned char key[ARCHIVE_KEY_SIZE])
{
    const size_t length = keyString != nullptr ? strlen(keyString) : 0;
    if (length == 0) {
        // An empty string cannot be repeated; it means no key string.
        memset(key, KEY_DEFAULT_BYTE, ARCHIVE_KEY_SIZE);
    } else {
        // A short string repeats ("abc" gives abcabcabcabc), and characters after the twelfth have
        // no effect.
        for (size_t i = 0; i < ARCHIVE_KEY_SIZE; ++i)
            key[i] = static_cast<unsigned char>(keyString[i % length]);
    }
    for (int i = 0; i < ARCHIVE_KEY_SIZE; ++i) {
        // The complement is computed as an int, so the cast removes the ones above bit 7;
        // otherwise the right shift below would bring them into the result.
        const unsigned int inverted = static_cast<unsigned char>(~key[i]);
        // Example for 'A' (0x41) at position 0: the complement is 0xBE, rotated left by 1 it is
        // 0x7D, and XOR 0x5B gives 0x26.
        const unsigned int rotated = ((inverted << KEY_ROTATE[i]) | (inverted >> (8 - KEY_ROTATE[i]))) & 0xFF;
        key[i] = static_cast<unsigned char>(rotated ^ KEY_MASK[i]);
    }
}

void GetFallbackScrambleKey(unsigned char key[ARCHIVE_KEY_SIZE])
{
    memset(key, KEY_FALLBACK_BYTE, ARCHIVE_KEY_SIZE);
}

void ApplyScramble(void* bytes, size_t count, uint64_t position, const unsigned char key[ARCHIVE_KEY_SIZE])
{
    unsigned char* p = static_cast<unsigned char*>(bytes);
    // A range can be processed in pieces as long as each call passes the position of its own first
    // byte. Position 30 starts at key byte 6.
    size_t phase = static_cast<size_t>(position % ARCHIVE_KEY_SIZE);
    // 48 bytes of the key stream from the current phase: four whole periods,
    // so one 48-byte step leaves the phase unchanged.
    unsigned char stream[48];
    for (size_t i = 0; i < sizeof(stream); ++i) stream[i] = key[(phase + i) % ARCHIVE_KEY_SIZE];
    while (count >= sizeof(stream)) {
        // XOR works on each byte separately, so host byte order doesn't matter here; memcpy is
        // used because p may have any alignment.
        for (size_t i = 0; i < sizeof(stream); i += 8) {
            uint64_t data, mask;
            memcpy(&data, p + i, 8);
            memcpy(&mask, stream + i, 8);
            data ^= mask;
            memcpy(p + i, &data, 8);
        }
        p += sizeof(stream);
        count -= sizeof(stream);
    }
    // The phase is already built into stream, so the tail starts at its index 0. For 100 bytes,
    // two steps cover 96 and the last four use stream[0] to stream[3].
    for (size_t i = 0; i < count; ++i) p[i] ^= stream[i];
}

uint64_t ArchiveHeadScramblePosition(int version, uint64_t nameTableStart)
{
    return version >= ARCHIVE_VERSION_SPLIT_SCRAMBLE ? 0 : nameTableStart;
}

uint64_t ArchiveFileScramblePosition(int version, uint64_t absoluteOffset, uint64_t dataSize,
                                     uint64_t offsetInFile)
{
    // The file's place in the archive is ignored here, so its scrambled bytes stay the same
    // wherever it is stored. With a size of 100, the byte at offset 5 has position 105 and uses
    // key byte 9.
    if (version >= ARCHIVE_VERSION_SPLIT_SCRAMBLE) return dataSize + offsetInFile;
    return absoluteOffset + offsetInFile;
}

// ---- Names --------------------------------------------------------------------------------

int ArchiveCharSetFromCodePage(uint64_t codePage, int version)
{
    // Older headers have no code page field, so whatever the caller passes is disregarded.
    if (version < ARCHIVE_VERSION_CODEPAGE) return 0;
    switch (codePage) {
    case 932: return 1;
    case 949: return 2;
    case 950: return 3;
    case 936: return 4;
    case CODEPAGE_UTF8: return CHARSET_UTF8;
    default: return 0;
    }
}

// Not an exact inverse of ArchiveCharSetFromCodePage: sets 0 and 1 both give 932, so an
// unrecognised code page comes back as 932.
int ArchiveCodePageFromCharSet(int charSet)
{
    switch (charSet) {
    case 2: return 949;
    case 3: return 950;
    case 4: return 936;
    case CHARSET_UTF8: return CODEPAGE_UTF8;
    default: return 932;
    }
}

// Handles one component per call. *end stops on the separator itself, so a caller walking a path
// must step over it before the next call.
int BuildNameKey(const char* text, int charSet, NAMEKEY* key, const char** end)
{
    const unsigned char* p = reinterpret_cast<const unsigned char*>(text);
    uint32_t length = 0;
    unsigned int parity = 0;
    int result = 0;
    while (*p != 0 && *p != '\\' && *p != '/') {
        // Separators are tested only at the start of a character, so a trail byte with the value
        // of '\\' in a double-byte character doesn't end the component.
        const uint32_t width = static_cast<uint32_t>(CharLength(reinterpret_cast<const char*>(p), charSet));
        // Using >= keeps room for at least one zero byte: the longest name is 1023 bytes, which
        // gives 256 units, exactly filling the 1024-byte buffer.
        if (length + width >= NAMEKEY_BYTES_MAX) {
            result = -1;
            p += width;
            continue; // still find the component's end
        }
        for (uint32_t i = 0; i < width; ++i) {
            unsigned char c = p[i];
            // Only single-byte characters are folded; a trail byte in the range 'a' to 'z' is part
            // of another character and must stay as it is.
            if (width == 1 && c >= 'a' && c <= 'z') c = static_cast<unsigned char>(c - 'a' + 'A');
            key->Name[length++] = c;
            // The sum is taken after folding, so names that differ only in the case of ASCII
            // letters get the same parity.
            parity += c;
        }
        p += width;
    }
    // Set before the failure return, so a caller can still find the next component after one that
    // was too long.
    if (end != nullptr) *end = reinterpret_cast<const char*>(p);
    if (result != 0) {
        key->Units = 0;
        key->Parity = 0;
        key->Length = 0;
        return -1;
    }
    // The padding is one to four zero bytes, never none: 3 bytes make 1 unit, 4 bytes make 2, and
    // an empty component makes 1.
    const uint32_t units = (length + 4) / 4;
    memset(key->Name + length, 0, units * 4 - length);
    key->Units = static_cast<uint16_t>(units);
    key->Parity = static_cast<uint16_t>(parity);
    key->Length = length;
    return 0;
}

// ---- Compressed blocks -------------------------------------------------------------------

uint32_t CompressedBlockOutputSize(const void* block)
{
    return static_cast<uint32_t>(LoadLE(static_cast<const unsigned char*>(block), 4));
}

// Eight bytes at once where both buffers have room for a whole word beyond
// what is copied; the bytes written past the end of a piece are overwritten
// by the next one.
constexpr unsigned WORD_BYTES = 8;

// The bytes are taken in host order. FirstEscapeInWord counts from the low end, so both rely on a
// little-endian host.
static uint64_t LoadWord(const unsigned char* p)
{
    uint64_t word;
    memcpy(&word, p, sizeof(word));
    return word;
}

// The position of the first byte equal to the escape in a little-endian
// word, or WORD_BYTES when there is none (the lowest flagged byte is exact).
static unsigned FirstEscapeInWord(uint64_t word, uint64_t escapes)
{
    const uint64_t x = word ^ escapes;
    // A byte equal to the escape is zero in x, and subtracting 1 sets its top bit. The borrow can
    // wrongly flag bytes above it, so only the lowest flag counts: a match in byte 1 sets bit 15,
    // and 15 / 8 = 1.
    const uint64_t flags = (x - 0x0101010101010101ULL) & ~x & 0x8080808080808080ULL;
    return flags == 0 ? WORD_BYTES : static_cast<unsigned>(__builtin_ctzll(flags)) / 8;
}

// Copies the literal run up to the next escape byte; returns false when the
// run does not fit the output. *mark is the escape's position or inEnd.
static bool CopyLiterals(const unsigned char*& ip, const unsigned char* inEnd, unsigned char*& op,
                         unsigned char* outEnd, unsigned char escape, const unsigned char** mark)
{
    const uint64_t escapes = 0x0101010101010101ULL * escape;
    // Short runs, the common case, without a call per run.
    while (inEnd - ip >= ptrdiff_t{WORD_BYTES} && outEnd - op >= ptrdiff_t{WORD_BYTES}) {
        const uint64_t word = LoadWord(ip);
        const unsigned run = FirstEscapeInWord(word, escapes);
        // The whole word is written before the run is applied; op then moves only by the run, so
        // bytes from the escape onward are overwritten later or lie beyond the output produced.
        memcpy(op, &word, sizeof(word));
        ip += run;
        op += run;
        // ip is left on the escape, not after it, because ExpandTokens reads the escape and its
        // control byte together.
        if (run < WORD_BYTES) {
            *mark = ip;
            return true;
        }
    }
    // Reached once either buffer has fewer than eight bytes left. From here exact lengths are
    // used, so nothing is written past the run.
    const unsigned char* found = static_cast<const unsigned char*>(memchr(ip, escape, static_cast<size_t>(inEnd - ip)));
    const size_t run = static_cast<size_t>((found != nullptr ? found : inEnd) - ip);
    if (run > static_cast<size_t>(outEnd - op)) return false;
    memcpy(op, ip, run);
    op += run;
    ip += run;
    *mark = found != nullptr ? found : inEnd;
    return true;
}

// The caller must have checked that distance is between 1 and the bytes already produced and that
// length fits before outEnd; neither is tested here.
static void CopyMatch(unsigned char*& op, unsigned char* outEnd, size_t distance, size_t length)
{
    const unsigned char* source = op - distance;
    // Copying in whole words can write up to seven bytes past the match, hence the extra word of
    // room. A length of 10 writes 16 bytes but advances op by 10.
    if (distance >= WORD_BYTES && static_cast<size_t>(outEnd - op) >= length + WORD_BYTES) {
        // Each word read lies wholly before the bytes being written.
        for (size_t i = 0; i < length; i += WORD_BYTES) memcpy(op + i, source + i, WORD_BYTES);
        op += length;
    } else if (distance >= length) {
        memcpy(op, source, length);
        op += length;
    } else if (distance == 1) {
        memset(op, *source, length);
        op += length;
    } else {
        // Overlapping: [source, op) is periodic with the distance, so
        // copying it forward doubles the run each step.
        while (length > 0) {
            // source stays fixed while op moves, so the available run grows: distance 3 and length
            // 10 copy 3, then 6, then 1 byte.
            size_t chunk = static_cast<size_t>(op - source);
            if (chunk > length) chunk = length;
            memcpy(op, source, chunk);
            op += chunk;
            length -= chunk;
        }
    }
}

// The token decoder. Returns the bytes produced, or -1 on any violation of
// the bounds; it never reads outside [in, in + inSize) nor writes outside
// [out, out + outSize).
static int64_t ExpandTokens(const unsigned char* in, size_t inSize, unsigned char escape,
                            unsigned char* out, size_t outSize)
{
    const unsigned char* ip = in;
    const unsigned char* const inEnd = in + inSize;
    unsigned char* op = out;
    unsigned char* const outEnd = out + outSize;
    while (ip < inEnd) {
        const unsigned char* mark = nullptr;
        if (!CopyLiterals(ip, inEnd, op, outEnd, escape, &mark)) return -1;
        if (mark == inEnd) break;
        // ip is on an escape here, and an escape as the last input byte has no control byte to go
        // with it.
        if (inEnd - ip < 2) return -1;
        unsigned int control = ip[1];
        ip += 2;
        // A doubled escape stands for one literal byte of that value.
        if (control == escape) {
            if (op == outEnd) return -1;
            *op++ = escape;
            continue;
        }
        // The escape's own value is taken by the literal case, so higher control values are stored
        // one up. With escape 0x10, a stored 0x11 means 0x10: length 2 + 4 = 6 and a one-byte
        // index.
        if (control > escape) --control;
        size_t length = control >> 3;
        // The control byte holds five length bits, and bit 2 announces eight more. The largest is
        // 31 + 255 * 32 = 8191, which with the minimum match makes 8195.
        if (control & 4) {
            if (ip == inEnd) return -1;
            length |= static_cast<size_t>(*ip++) << 5;
        }
        const unsigned int indexSize = (control & 3) + 1;
        // The two low bits could ask for four index bytes, which the format doesn't use, so that
        // value is refused along with an index cut off by the end of input.
        if (indexSize > 3 || static_cast<size_t>(inEnd - ip) < indexSize) return -1;
        size_t index = ip[0];
        if (indexSize > 1) index |= static_cast<size_t>(ip[1]) << 8;
        if (indexSize > 2) index |= static_cast<size_t>(ip[2]) << 16;
        ip += indexSize;
        length += COMPRESS_MIN_MATCH;
        const size_t distance = index + 1;
        // Distances count back from op, and index 0 means the previous byte. This check is what
        // CopyMatch depends on, so it must come first.
        if (distance > static_cast<size_t>(op - out) || length > static_cast<size_t>(outEnd - op)) return -1;
        CopyMatch(op, outEnd, distance, length);
    }
    return op - out;
}

// The return value is the size stated in the header, not the count ExpandTokens produced;
// DecompressBlockChecked compares the two.
uint32_t DecompressBlock(const void* block, void* destination)
{
    const unsigned char* bytes = static_cast<const unsigned char*>(block);
    const uint32_t outputSize = static_cast<uint32_t>(LoadLE(bytes, 4));
    if (destination == nullptr) return outputSize;
    const uint32_t blockSize = static_cast<uint32_t>(LoadLE(bytes + 4, 4));
    // The block size includes the header, so a smaller value would wrap in the subtraction below;
    // in that case nothing is expanded.
    if (blockSize >= COMPRESS_HEADER_SIZE)
        ExpandTokens(bytes + COMPRESS_HEADER_SIZE, blockSize - COMPRESS_HEADER_SIZE, bytes[8],
                     static_cast<unsigned char*>(destination), outputSize);
    return outputSize;
}

int64_t DecompressBlockChecked(const void* block, size_t available, void* destination, size_t destinationSize)
{
    if (block == nullptr || available < COMPRESS_HEADER_SIZE) return -1;
    const unsigned char* bytes = static_cast<const unsigned char*>(block);
    const uint64_t outputSize = LoadLE(bytes, 4);
    const uint64_t blockSize = LoadLE(bytes + 4, 4);
    // The lower bound has to hold before the next line subtracts the header size from an unsigned
    // value.
    if (blockSize < COMPRESS_HEADER_SIZE || blockSize > available) return -1;
    // Tested before the size query returns, so a caller allocating from that result gets a bounded
    // figure: a 100-byte block has 91 bytes of tokens and may claim at most 91 * 2049 = 186459.
    if (outputSize > (blockSize - COMPRESS_HEADER_SIZE) * COMPRESS_MAX_RATIO) return -1;
    // Only the header has been checked at this point; a bad token shows up only when the block is
    // expanded.
    if (destination == nullptr) return static_cast<int64_t>(outputSize);
    if (outputSize > destinationSize) return -1;
    // The claimed size is passed as the output limit rather than destinationSize, so room beyond
    // it is left untouched.
    const int64_t produced = ExpandTokens(bytes + COMPRESS_HEADER_SIZE, static_cast<size_t>(blockSize - COMPRESS_HEADER_SIZE),
                                          bytes[8], static_cast<unsigned char*>(destination),
                                          static_cast<size_t>(outputSize));
    // Input that ends early on a token boundary is no error to ExpandTokens, so a short result is
    // caught here. The destination may already hold part of the output when -1 is returned.
    if (produced < 0 || static_cast<uint64_t>(produced) != outputSize) return -1;
    return produced;
}

} // namespace Zorvik
