// ZrArchivePack: the block compressor and the archive writer. Depends on
// ZrArchiveFormat (layout, keys, name keys) and ZrMemory (all buffers).
//
// Layout written: header, data area (files in file-table order), head block
// (name table, file table, directory table). The file table starts with the
// root's own entry; every directory's children follow one another, sorted by
// their search names; directories are laid out breadth first.
#include "ZrArchivePack.h"

#include "ZrArchiveFormat.h"
#include "ZrMemory.h"

#include <algorithm>
#include <stdarg.h>
#include <stdio.h>
#include <string.h>

namespace Zorvik {

// ---- Compressor ------------------------------------------------------------------

enum { HASH_BITS = 17, HASH_SIZE = 1 << HASH_BITS, WINDOW_MAX = 1 << 24 };

// Copying through memcpy allows any alignment. The value follows the host's byte order, which is
// harmless because it is used only for hashing and for equality tests, not written to the block.
static inline uint32_t Load32(const unsigned char* p)
{
    uint32_t value;
    memcpy(&value, p, 4);
    return value;
}

static inline uint32_t HashOf(const unsigned char* p)
{
    // The multiplication mixes the four bytes into the high bits, and the shift keeps the top 17,
    // so the result is 0 to 131071 and indexes head without a mask.
    return (Load32(p) * 2654435761u) >> (32 - HASH_BITS);
}

// Distances are stored as distance - 1, so 256 still fits in one byte and 257 takes two; 65536
// takes two and 65537 three. The distance must be at least 1, since 0 would wrap around.
static inline int IndexBytes(size_t distance)
{
    const size_t index = distance - 1;
    return index < 0x100 ? 1 : index < 0x10000 ? 2 : 3;
}

// Bytes a match token takes.
static inline int MatchCost(size_t length, size_t distance)
{
    return 2 + (length - COMPRESS_MIN_MATCH >= 32 ? 1 : 0) + IndexBytes(distance);
}

// Hash chains over the input. head holds the newest position for each hash, previous links a
// position to the one before it with the same hash, and a negative value ends the chain. previous
// is a ring indexed by position & windowMask, so its size must be a power of two.
struct MatchFinder {
    const unsigned char* data;
    size_t size;
    int32_t* head;
    int32_t* previous;
    size_t windowMask;
    int depth;
    size_t niceLength;
};

static void InsertPosition(MatchFinder* finder, size_t position)
{
    // Hashing reads four bytes, so the last three positions of the input are left out of the
    // chains.
    if (position + 4 > finder->size) return;
    const uint32_t hash = HashOf(finder->data + position);
    // The old head must be saved as the link before the next line replaces it, or the rest of the
    // chain is lost.
    finder->previous[position & finder->windowMask] = finder->head[hash];
    finder->head[hash] = static_cast<int32_t>(position);
}

// Longest match for position among the chain, as (length, distance); length
// 0 when none pays.
static size_t FindMatch(const MatchFinder* finder, size_t position, size_t* distanceOut)
{
    const size_t size = finder->size;
    // This early return leaves distanceOut untouched, so callers set their distance to 0
    // beforehand.
    if (position + COMPRESS_MIN_MATCH > size) return 0;
    size_t maxLength = size - position;
    if (maxLength > COMPRESS_MAX_MATCH) maxLength = COMPRESS_MAX_MATCH;
    const unsigned char* current = finder->data + position;
    size_t bestLength = 0, bestDistance = 0;
    int bestGain = 0;
    int32_t candidate = finder->head[HashOf(current)];
    for (int steps = finder->depth; candidate >= 0 && steps > 0; --steps) {
        const size_t distance = position - static_cast<size_t>(candidate);
        // Distances grow along the chain, so once one is too far the remaining candidates are too.
        if (distance == 0 || distance > COMPRESS_MAX_DISTANCE) break;
        const unsigned char* match = finder->data + candidate;
        // Cheap rejection before the full comparison. A candidate that differs at index bestLength
        // cannot be longer than the best, and being farther away its token is no cheaper, so
        // skipping it loses nothing. When the best already spans maxLength, index 0 is tested
        // instead to stay inside the input.
        if (match[bestLength < maxLength ? bestLength : 0] == current[bestLength < maxLength ? bestLength : 0] &&
            Load32(match) == Load32(current)) {
            size_t length = 4;
            while (length < maxLength && match[length] == current[length]) ++length;
            // Gain is the bytes covered minus the token's size. Four bytes at distance 5 cost 3
            // and gain 1, so they are taken; at distance 300 they cost 4 and gain 0, so they stay
            // literals. Only a strictly larger gain replaces the best, which keeps the nearer of
            // two equal matches.
            const int gain = static_cast<int>(length) - MatchCost(length, distance);
            if (gain > bestGain) {
                bestGain = gain;
                bestLength = length;
                bestDistance = distance;
                if (length >= finder->niceLength) break;
            }
        }
        // Entries older than the window were overwritten by newer positions.
        if (distance + 1 >= finder->windowMask + 1) break;
        const int32_t next = finder->previous[static_cast<size_t>(candidate) & finder->windowMask];
        // Links must lead to older positions. A link that does not comes from a reused slot, and
        // following it could loop.
        if (next >= candidate) break;
        candidate = next;
    }
    *distanceOut = bestDistance;
    return bestLength;
}

size_t CompressBlockBound(size_t inputSize)
{
    // The escape is the rarest of 256 byte values, so at most inputSize / 256 literals are
    // doubled, and a match is emitted only when it is shorter than the bytes it covers. The
    // formula allows twice that growth. The extra 16 bytes cover the free room that PutLiteral and
    // PutMatch demand before writing. For 25600 input bytes, at most 100 are doubled and the
    // allowance is 216.
    return COMPRESS_HEADER_SIZE + inputSize + inputSize / 128 + 16;
}

// Output cursor for one block. used starts after the header, whose fields are filled in last
// because the block size is known only then.
struct BlockWriter {
    unsigned char* out;
    size_t capacity;
    size_t used;
    unsigned char escape;
};

static inline int PutLiteral(BlockWriter* w, unsigned char c)
{
    // Two bytes are demanded even when one is written, so a buffer that would fit exactly can
    // still be refused.
    if (w->used + 2 > w->capacity) return -1;
    w->out[w->used++] = c;
    // A literal equal to the escape is written twice. A reader can tell this from a match because
    // the byte after the escape in a match is never the escape itself.
    if (c == w->escape) w->out[w->used++] = c;
    return 0;
}

static inline int PutMatch(BlockWriter* w, size_t length, size_t distance)
{
    // Six bytes is the longest token: escape, control, one extra length byte and three index
    // bytes.
    if (w->used + 6 > w->capacity) return -1;
    const size_t code = length - COMPRESS_MIN_MATCH;
    const int indexBytes = IndexBytes(distance);
    // Bits 3 to 7 hold the low five bits of the length code, bit 2 announces an extra length byte,
    // and bits 0 to 1 hold the index byte count minus one. Code 40 at distance 300 gives 64 | 4 |
    // 1 = 69, then the length byte 1, then index 299 as the bytes 0x2B and 0x01.
    unsigned int control = static_cast<unsigned int>(((code & 31) << 3) | (code >= 32 ? 4 : 0) | (indexBytes - 1));
    // Controls at or above the escape move up by one: with escape 69, control 69 is stored as 70
    // and 68 stays 68. The largest control is 248 + 4 + 2 = 254, so the result still fits in a
    // byte.
    if (control >= w->escape) ++control; // the stored control never equals the escape
    w->out[w->used++] = w->escape;
    w->out[w->used++] = static_cast<unsigned char>(control);
    if (code >= 32) w->out[w->used++] = static_cast<unsigned char>(code >> 5);
    const size_t index = distance - 1;
    for (int i = 0; i < indexBytes; ++i) w->out[w->used++] = static_cast<unsigned char>(index >> (8 * i));
    return 0;
}

// Counts every byte value and picks the rarest, since each occurrence of the escape costs one more
// byte. Ties go to the smallest value, and empty input gives 0.
static unsigned char ChooseEscape(const unsigned char* data, size_t size)
{
    size_t counts[256] = {0};
    for (size_t i = 0; i < size; ++i) ++counts[data[i]];
    int best = 0;
    for (int c = 1; c < 256; ++c)
        if (counts[c] < counts[best]) best = c;
    return static_cast<unsigned char>(best);
}

// Greedy matching over hash chains with a one-byte lookahead. Empty input is valid, even with a
// null pointer, and yields a block made of the header alone. The contents of out are meaningless
// when -1 is returned.
int64_t CompressBlock(const void* input, size_t inputSize, void* out, size_t outCapacity, int level)
{
    if (inputSize > 0xFFFFFFFFull - 0x10000 || outCapacity < COMPRESS_HEADER_SIZE) return -1;
    if (input == nullptr && inputSize > 0) return -1;
    if (level <= 0) level = 6;
    if (level > 9) level = 9;
    const unsigned char* data = static_cast<const unsigned char*>(input);
    // The window is the smallest power of two that covers the input, capped at 16 MiB: 1000 bytes
    // get 1024 entries. Small inputs thus need only a small link table.
    size_t window = 1;
    while (window < inputSize && window < WINDOW_MAX) window <<= 1;

    MatchFinder finder;
    finder.data = data;
    finder.size = inputSize;
    // Effort grows with the square of the level: level 1 follows at most 2 candidates, level 6
    // follows 72 and level 9 follows 162.
    finder.depth = level * level * 2;
    // A match this long ends the search and also skips the lookahead. Level 1 settles for 64 bytes
    // and level 6 for 2048, while levels 8 and 9 hold out for the maximum.
    finder.niceLength = level >= 8 ? static_cast<size_t>(COMPRESS_MAX_MATCH) : static_cast<size_t>(32) << level;
    finder.windowMask = window - 1;
    finder.head = static_cast<int32_t*>(ZR_ALLOC(sizeof(int32_t) * HASH_SIZE));
    finder.previous = static_cast<int32_t*>(ZR_ALLOC(sizeof(int32_t) * window));
    if (finder.head == nullptr || finder.previous == nullptr) {
        ZR_FREE(finder.head);
        ZR_FREE(finder.previous);
        return -1;
    }
    // Filling with 0xFF makes every head -1, meaning an empty chain. previous needs no filling,
    // because a slot is written by InsertPosition before any chain can lead to it.
    memset(finder.head, 0xFF, sizeof(int32_t) * HASH_SIZE);

    BlockWriter writer = {static_cast<unsigned char*>(out), outCapacity, COMPRESS_HEADER_SIZE,
                          ChooseEscape(data, inputSize)};
    int failed = 0;
    size_t position = 0;
    size_t pendingLength = 0, pendingDistance = 0; // match found ahead by the lazy step
    int havePending = 0;
    while (position < inputSize && !failed) {
        size_t distance = 0;
        size_t length;
        // The search for this position was already made in the preceding turn, after the position
        // before it was inserted, so its result is still current.
        if (havePending) {
            length = pendingLength;
            distance = pendingDistance;
            havePending = 0;
        } else {
            length = FindMatch(&finder, position, &distance);
        }
        // Insertion comes after the search for this position, so it cannot match itself, and
        // before the lookahead, so the next byte can match at distance 1. That is how runs of one
        // byte are found.
        InsertPosition(&finder, position);
        if (length == 0) {
            failed = PutLiteral(&writer, data[position]);
            ++position;
            continue;
        }
        // One step of lazy evaluation: a better match one byte later wins.
        if (length < finder.niceLength && position + 1 < inputSize) {
            size_t nextDistance = 0;
            const size_t nextLength = FindMatch(&finder, position + 1, &nextDistance);
            // Gains are compared rather than lengths, and a tie keeps the present match. The
            // deferred match goes through the same test in the next turn, so several literals can
            // be emitted in a row before a match is accepted.
            if (nextLength > 0 &&
                static_cast<int>(nextLength) - MatchCost(nextLength, nextDistance) >
                    static_cast<int>(length) - MatchCost(length, distance)) {
                failed = PutLiteral(&writer, data[position]);
                ++position;
                pendingLength = nextLength;
                pendingDistance = nextDistance;
                havePending = 1;
                continue;
            }
        }
        failed = PutMatch(&writer, length, distance);
        // The covered positions join the chains too, so later data can match into the middle of
        // this match. Counting starts at 1 because the first position was inserted above.
        for (size_t i = 1; i < length; ++i) InsertPosition(&finder, position + i);
        position += length;
    }
    ZR_FREE(finder.head);
    ZR_FREE(finder.previous);
    if (failed) return -1;
    unsigned char* header = static_cast<unsigned char*>(out);
    const uint32_t outputSize = static_cast<uint32_t>(inputSize);
    const uint32_t blockSize = static_cast<uint32_t>(writer.used);
    // Header layout: input size in bytes 0 to 3, block size including the header in bytes 4 to 7,
    // both little endian, then the escape in byte 8.
    for (int i = 0; i < 4; ++i) {
        header[i] = static_cast<unsigned char>(outputSize >> (8 * i));
        header[4 + i] = static_cast<unsigned char>(blockSize >> (8 * i));
    }
    header[8] = writer.escape;
    return static_cast<int64_t>(writer.used);
}

// ---- Writer --------------------------------------------------------------------------

enum { PACK_COPY_CHUNK = 1 << 20, PACK_ERROR_MAX = 512 };

// One file or directory of the tree. Nodes refer to each other by index and to names by offset,
// because both arrays may move when they grow; -1 means no node.
struct PACK_NODE {
    size_t nameOffset;       // in the name pool
    int parent;
    int isDirectory;
    uint64_t size;
    PACK_TIMES times;
    PackReadRoutine read;
    void* readUser;
    int firstChild;          // children as a list, in insertion order
    int lastChild;
    int nextSibling;
    int childCount;
    uint16_t parity;         // of the search name, for quick duplicate checks
    uint16_t units;
    // Layout, filled by WriteArchive.
    uint64_t fileEntryOffset;
    // Offsets of entries are relative to the start of their own table, not to the head block or
    // the archive.
    uint64_t dirEntryOffset;
    uint64_t nameEntryOffset;
    uint64_t firstChildOffset; // directories: file-table offset of the first child
    // Relative to the end of the archive header. storedSize holds ARCHIVE_NOT_COMPRESSED when the
    // bytes are stored as they are.
    uint64_t dataOffset;
    uint64_t storedSize;
};

// Owns the node array and the name pool. The counters at the end describe the latest WriteArchive
// run.
struct ARCHIVE_PACKER {
    ARCHIVE_PACK_OPTIONS options;
    int charSet;
    unsigned char key[ARCHIVE_KEY_SIZE];
    PACK_NODE* nodes;
    int nodeCount;
    int nodeCapacity;
    char* names;
    size_t namesUsed;
    size_t namesCapacity;
    char error[PACK_ERROR_MAX];
    int compressedFiles;
    uint64_t rawBytes;
    uint64_t storedBytes;
};

// Replaces the previous message and cuts the new one to fit the buffer. Callers still have to
// return their own failure value.
static void SetPackError(ARCHIVE_PACKER* packer, const char* format, ...)
{
    va_list args;
    va_start(args, format);
    vsnprintf(packer->error, sizeof(packer->error), format, args);
    va_end(args);
}

// The pointer leads into the name pool and can go stale at the next StoreName, so it must not be
// held across an add.
static const char* NodeName(const ARCHIVE_PACKER* packer, const PACK_NODE* node)
{
    return packer->names + node->nameOffset;
}

// Doubles from 64 until needed fits, so 70 elements give a capacity of 128. On failure the array
// and its capacity stay as they were and remain usable.
static int GrowArray(void** array, int* capacity, int needed, size_t elementSize)
{
    if (needed <= *capacity) return 0;
    int newCapacity = *capacity > 0 ? *capacity : 64;
    while (newCapacity < needed) {
        // Testing before doubling keeps newCapacity from overflowing an int.
        if (newCapacity > (1 << 28)) return -1;
        newCapacity *= 2;
    }
    void* grown = ZR_REALLOC(*array, elementSize * static_cast<size_t>(newCapacity));
    if (grown == nullptr) return -1;
    *array = grown;
    *capacity = newCapacity;
    return 0;
}

// Appends the name with its terminator and hands back an offset, which stays valid when the pool
// moves. On failure the pool is unchanged.
static int StoreName(ARCHIVE_PACKER* packer, const char* name, size_t* offset)
{
    const size_t length = strlen(name) + 1;
    if (packer->namesUsed + length > packer->namesCapacity) {
        size_t capacity = packer->namesCapacity > 0 ? packer->namesCapacity : 4096;
        while (capacity < packer->namesUsed + length) {
            if (capacity > (static_cast<size_t>(1) << 30)) return -1;
            capacity *= 2;
        }
        char* grown = static_cast<char*>(ZR_REALLOC(packer->names, capacity));
        if (grown == nullptr) return -1;
        packer->names = grown;
        packer->namesCapacity = capacity;
    }
    memcpy(packer->names + packer->namesUsed, name, length);
    *offset = packer->namesUsed;
    packer->namesUsed += length;
    return 0;
}

ARCHIVE_PACKER* CreateArchivePacker(const ARCHIVE_PACK_OPTIONS* options)
{
    if (options == nullptr || options->Version < 0 || options->Version > ARCHIVE_VERSION_MAX) return nullptr;
    // Zeroed memory gives null arrays with zero capacity, which the growth helpers take as a fresh
    // start, and an empty error text.
    ARCHIVE_PACKER* packer = static_cast<ARCHIVE_PACKER*>(ZR_ALLOC_ZERO(sizeof(ARCHIVE_PACKER)));
    if (packer == nullptr) return nullptr;
    packer->options = *options;
    // The key is derived below from the caller's options, not from this copy, so the caller may
    // release the string after this call.
    packer->options.KeyString = nullptr; // not kept: only the derived key is needed
    if (packer->options.CodePage == 0) packer->options.CodePage = 932;
    packer->charSet = ArchiveCharSetFromCodePage(packer->options.CodePage, options->Version);
    if (options->KeyKind == PACK_KEY_FALLBACK)
        GetFallbackScrambleKey(packer->key);
    else
        DeriveScrambleKey(options->KeyString, packer->key);
    size_t rootName = 0;
    if (GrowArray(reinterpret_cast<void**>(&packer->nodes), &packer->nodeCapacity, 1, sizeof(PACK_NODE)) != 0 ||
        StoreName(packer, "", &rootName) != 0) {
        DeleteArchivePacker(packer);
        return nullptr;
    }
    // The root is set up by hand because AddNode rejects empty names and needs an existing parent.
    // Its parent of -1 later becomes ARCHIVE_NO_PARENT in the directory table.
    PACK_NODE* root = &packer->nodes[0];
    memset(root, 0, sizeof(*root));
    root->parent = -1;
    root->isDirectory = 1;
    root->firstChild = root->lastChild = root->nextSibling = -1;
    // NameEntrySize reserves room from units while BuildHeadBlock writes the count from a freshly
    // built key, so this must agree with what BuildNameKey gives for an empty name.
    root->units = 1;
    packer->nodeCount = 1;
    return packer;
}

void DeleteArchivePacker(ARCHIVE_PACKER* packer)
{
    if (packer == nullptr) return;
    ZR_FREE(packer->nodes);
    ZR_FREE(packer->names);
    ZR_FREE(packer);
}

// All checks run before anything is stored, so a rejected name leaves the tree unchanged. The
// index returned stays valid for the packer's life, as nodes are not removed.
static int AddNode(ARCHIVE_PACKER* packer, int parent, const char* name, int isDirectory, uint64_t size,
                   const PACK_TIMES* times, PackReadRoutine read, void* readUser)
{
    if (parent < 0 || parent >= packer->nodeCount || !packer->nodes[parent].isDirectory) {
        SetPackError(packer, "parent is not a directory");
        return -1;
    }
    if (name == nullptr || name[0] == 0 || strcmp(name, ".") == 0 || strcmp(name, "..") == 0) {
        SetPackError(packer, "invalid name");
        return -1;
    }
    NAMEKEY key;
    const char* end = nullptr;
    // The key must consume the whole name: an end pointer short of the terminator means it stopped
    // at a separator.
    if (BuildNameKey(name, packer->charSet, &key, &end) != 0 || *end != 0) {
        SetPackError(packer, "name too long or holds a separator: %s", name);
        return -1;
    }
    // Siblings are scanned one by one, so adding many children to one directory takes quadratic
    // time. The stored units and parity rule out most of them before a key has to be rebuilt.
    for (int child = packer->nodes[parent].firstChild; child >= 0; child = packer->nodes[child].nextSibling) {
        const PACK_NODE* other = &packer->nodes[child];
        if (other->units != key.Units || other->parity != key.Parity) continue;
        NAMEKEY otherKey;
        BuildNameKey(NodeName(packer, other), packer->charSet, &otherKey, nullptr);
        if (memcmp(otherKey.Name, key.Name, key.Units * 4u) == 0) {
            SetPackError(packer, "two names differ only in case: %s and %s", NodeName(packer, other), name);
            return -1;
        }
    }
    size_t nameOffset = 0;
    if (GrowArray(reinterpret_cast<void**>(&packer->nodes), &packer->nodeCapacity, packer->nodeCount + 1,
                  sizeof(PACK_NODE)) != 0 ||
        StoreName(packer, name, &nameOffset) != 0) {
        SetPackError(packer, "out of memory");
        return -1;
    }
    const int index = packer->nodeCount++;
    PACK_NODE* node = &packer->nodes[index];
    memset(node, 0, sizeof(*node));
    node->nameOffset = nameOffset;
    node->parent = parent;
    node->isDirectory = isDirectory;
    node->size = size;
    if (times != nullptr) node->times = *times;
    node->read = read;
    node->readUser = readUser;
    node->firstChild = node->lastChild = node->nextSibling = -1;
    node->parity = key.Parity;
    node->units = key.Units;
    // Taken only after GrowArray, which may have moved the nodes; a pointer fetched before it
    // would dangle.
    PACK_NODE* parentNode = &packer->nodes[parent];
    if (parentNode->lastChild >= 0)
        packer->nodes[parentNode->lastChild].nextSibling = index;
    else
        parentNode->firstChild = index;
    parentNode->lastChild = index;
    ++parentNode->childCount;
    return index;
}

int PackerAddDirectory(ARCHIVE_PACKER* packer, int parent, const char* name, const PACK_TIMES* times)
{
    return AddNode(packer, parent, name, 1, 0, times, nullptr, nullptr);
}

int PackerAddFile(ARCHIVE_PACKER* packer, int parent, const char* name, uint64_t size, const PACK_TIMES* times,
                  PackReadRoutine read, void* readUser)
{
    // An empty file needs no reader because WriteFileData returns before calling it. For other
    // files, the reader and its user pointer must stay valid until the last WriteArchive call.
    if (read == nullptr && size > 0) {
        SetPackError(packer, "no reader for %s", name != nullptr ? name : "");
        return -1;
    }
    return AddNode(packer, parent, name, 0, size, times, read, readUser);
}

// The text belongs to the packer: it changes with the next error and goes away with the packer.
const char* GetPackerError(const ARCHIVE_PACKER* packer)
{
    return packer != nullptr ? packer->error : "no packer";
}

// The packer must not be null, but each output may be. After a failed write the numbers cover only
// the part that was reached.
void GetPackerStats(const ARCHIVE_PACKER* packer, int* compressedFiles, uint64_t* rawBytes, uint64_t* storedBytes)
{
    if (compressedFiles != nullptr) *compressedFiles = packer->compressedFiles;
    if (rawBytes != nullptr) *rawBytes = packer->rawBytes;
    if (storedBytes != nullptr) *storedBytes = packer->storedBytes;
}

// Name-entry size: counts, search name, own-case name, padded to 4 bytes.
static uint64_t NameEntrySize(const ARCHIVE_PACKER* packer, const PACK_NODE* node)
{
    // The first 4 bytes hold the two 16-bit counts. With 2 units and a six-letter name, 4 + 8 + 7
    // = 19 is rounded up to 20.
    const uint64_t own = strlen(NodeName(packer, node)) + 1;
    return (4 + node->units * 4ull + own + 3) & ~3ull;
}

// The file-table order: root, then each directory's sorted children, the
// directories breadth first. Fills order (nodeCount entries) and returns how
// many directories there are.
static int BuildOrder(ARCHIVE_PACKER* packer, int* order, int* directories)
{
    // directories doubles as the breadth-first queue: the loop runs over it while its end is still
    // growing. For a root holding c/, a.txt and b/, order starts root, a.txt, b, c, followed by
    // the children of b and then those of c.
    int orderCount = 1, directoryCount = 1;
    order[0] = 0;
    directories[0] = 0;
    for (int d = 0; d < directoryCount; ++d) {
        PACK_NODE* directory = &packer->nodes[directories[d]];
        const int first = orderCount;
        for (int child = directory->firstChild; child >= 0; child = packer->nodes[child].nextSibling)
            order[orderCount++] = child;
        // Siblings are compared by search name, not by their own-case name. AddNode refuses equal
        // search names within a directory, so the result does not depend on insertion order.
        std::sort(order + first, order + orderCount, [packer](int a, int b) {
            NAMEKEY keyA, keyB;
            BuildNameKey(NodeName(packer, &packer->nodes[a]), packer->charSet, &keyA, nullptr);
            BuildNameKey(NodeName(packer, &packer->nodes[b]), packer->charSet, &keyB, nullptr);
            return strcmp(reinterpret_cast<const char*>(keyA.Name), reinterpret_cast<const char*>(keyB.Name)) < 0;
        });
        for (int i = first; i < orderCount; ++i)
            if (packer->nodes[order[i]].isDirectory) directories[directoryCount++] = order[i];
    }
    return directoryCount;
}

// Writes little endian and drops the bits above width, so callers must make sure the value fits.
static void PutField(unsigned char* p, uint64_t value, int width)
{
    for (int i = 0; i < width; ++i) p[i] = static_cast<unsigned char>(value >> (8 * i));
}

struct PackWriteState {
    ARCHIVE_PACKER* packer;
    const PACK_SINK* sink;
    uint64_t written; // absolute position in the archive
};

// Advances written only on success, keeping it equal to the position of the next byte. Offsets and
// scramble positions are derived from it, so data area and head block writes must go through here.
static int SinkWrite(PackWriteState* state, const void* data, size_t size)
{
    if (size == 0) return 0;
    if (state->sink->Write(state->sink->User, data, size) != 0) {
        SetPackError(state->packer, "writing the archive failed");
        return -1;
    }
    state->written += size;
    return 0;
}

// Writes one file's bytes at the current position; fills dataOffset and storedSize.
static int WriteFileData(PackWriteState* state, PACK_NODE* node, uint64_t dataStart, unsigned char* chunk)
{
    ARCHIVE_PACKER* packer = state->packer;
    const int version = packer->options.Version;
    const uint64_t absolute = state->written;
    node->dataOffset = absolute - dataStart;
    node->storedSize = ARCHIVE_NOT_COMPRESSED;
    packer->rawBytes += node->size;
    // An empty file has a valid offset, the same as that of the file after it, but takes no bytes.
    if (node->size == 0) return 0;
    if (version < ARCHIVE_VERSION_NEW_LAYOUT && node->size > 0xFFFFFFFFull) {
        SetPackError(packer, "%s: files of 4 GiB and more need version 6", NodeName(packer, node));
        return -1;
    }
    // Compression needs the whole file and its block in memory and a size that fits the block's
    // 32-bit fields. The SIZE_MAX test keeps the bound from wrapping where size_t is narrow. Other
    // files take the chunked path below.
    const int compress = packer->options.Compress && version >= ARCHIVE_VERSION_COMPRESS &&
                         node->size <= 0xF0000000ull && node->size <= SIZE_MAX / 2;
    if (compress) {
        const size_t size = static_cast<size_t>(node->size);
        unsigned char* raw = static_cast<unsigned char*>(ZR_ALLOC(size));
        const size_t bound = CompressBlockBound(size);
        unsigned char* block = raw != nullptr ? static_cast<unsigned char*>(ZR_ALLOC(bound)) : nullptr;
        if (block == nullptr) {
            ZR_FREE(raw);
            SetPackError(packer, "%s: out of memory", NodeName(packer, node));
            return -1;
        }
        if (node->read(node->readUser, 0, raw, size) != 0) {
            ZR_FREE(raw);
            ZR_FREE(block);
            SetPackError(packer, "reading %s failed", NodeName(packer, node));
            return -1;
        }
        const int64_t blockSize = CompressBlock(raw, size, block, bound, packer->options.Level);
        unsigned char* stored = raw;
        size_t storedSize = size;
        // Only a strictly smaller block is used: a 1000-byte file whose block is also 1000 bytes
        // is stored raw. A failed compression ends up here as well and is not an error.
        if (blockSize > 0 && static_cast<uint64_t>(blockSize) < node->size) {
            stored = block;
            storedSize = static_cast<size_t>(blockSize);
            node->storedSize = storedSize;
            ++packer->compressedFiles;
        }
        // Scrambling changes the buffer in place, so it has to follow compression and the choice
        // between the two buffers.
        ApplyScramble(stored, storedSize, ArchiveFileScramblePosition(version, absolute, node->size, 0), packer->key);
        const int result = SinkWrite(state, stored, storedSize);
        packer->storedBytes += storedSize;
        ZR_FREE(raw);
        ZR_FREE(block);
        return result;
    }
    // A file of 2.5 MiB goes out as 1, 1 and 0.5 MiB. Each piece passes its own offset to the
    // scramble position, since the key is applied piece by piece.
    for (uint64_t done = 0; done < node->size;) {
        const size_t piece = static_cast<size_t>(std::min<uint64_t>(PACK_COPY_CHUNK, node->size - done));
        if (node->read(node->readUser, done, chunk, piece) != 0) {
            SetPackError(packer, "reading %s failed", NodeName(packer, node));
            return -1;
        }
        ApplyScramble(chunk, piece, ArchiveFileScramblePosition(version, absolute, node->size, done), packer->key);
        if (SinkWrite(state, chunk, piece) != 0) return -1;
        done += piece;
    }
    packer->storedBytes += node->size;
    return 0;
}

// Builds the head block in memory once every file's place is known.
static unsigned char* BuildHeadBlock(ARCHIVE_PACKER* packer, const int* order, const int* directories,
                                     int directoryCount, uint64_t* headSize, uint64_t* fileTableStart,
                                     uint64_t* dirTableStart)
{
    // Relies on the entry offsets set by WriteArchive and on the data offsets and stored sizes set
    // by WriteFileData, so it must run after both. The caller frees the returned block.
    const int version = packer->options.Version;
    const int fileEntrySize = ArchiveFileEntrySize(version);
    const int dirEntrySize = ArchiveDirEntrySize(version);
    const int wide = version >= ARCHIVE_VERSION_NEW_LAYOUT;
    const int width = wide ? 8 : 4;
    uint64_t nameTableSize = 0;
    for (int i = 0; i < packer->nodeCount; ++i) {
        PACK_NODE* node = &packer->nodes[order[i]];
        node->nameEntryOffset = nameTableSize;
        nameTableSize += NameEntrySize(packer, node);
    }
    *fileTableStart = nameTableSize;
    *dirTableStart = nameTableSize + static_cast<uint64_t>(packer->nodeCount) * fileEntrySize;
    *headSize = *dirTableStart + static_cast<uint64_t>(directoryCount) * dirEntrySize;
    // The header keeps the head size in 32 bits, so this limit holds for every version.
    if (*headSize > 0xFFFFFFFFull || *headSize > SIZE_MAX) {
        SetPackError(packer, "the name and file tables exceed 4 GiB");
        return nullptr;
    }
    // Zeroing also supplies the padding bytes after each name.
    unsigned char* head = static_cast<unsigned char*>(ZR_ALLOC_ZERO(static_cast<size_t>(*headSize)));
    if (head == nullptr) {
        SetPackError(packer, "out of memory for the head block");
        return nullptr;
    }
    for (int i = 0; i < packer->nodeCount; ++i) {
        const PACK_NODE* node = &packer->nodes[order[i]];
        NAMEKEY key;
        BuildNameKey(NodeName(packer, node), packer->charSet, &key, nullptr);
        unsigned char* entry = head + node->nameEntryOffset;
        PutField(entry, key.Units, 2);
        PutField(entry + 2, key.Parity, 2);
        memcpy(entry + 4, key.Name, key.Units * 4u);
        strcpy(reinterpret_cast<char*>(entry + 4 + key.Units * 4u), NodeName(packer, node));

        unsigned char* file = head + *fileTableStart + node->fileEntryOffset;
        PutField(file, node->nameEntryOffset, width);
        PutField(file + width, node->isDirectory ? ARCHIVE_ATTRIBUTE_DIRECTORY : 0x20, width);
        // Times stay 8 bytes wide in both layouts; only the other fields widen. The narrow entry
        // therefore has its times at 8, 16 and 24 and its data offset at 32, the wide one at 16,
        // 24, 32 and 40.
        const int timeBase = wide ? 16 : 8;
        PutField(file + timeBase, node->times.Creation, 8);
        PutField(file + timeBase + 8, node->times.LastAccess, 8);
        PutField(file + timeBase + 16, node->times.LastWrite, 8);
        const int dataBase = wide ? 40 : 32;
        // For a directory this field links to its entry in the directory table, which in turn
        // points back to the file entry.
        PutField(file + dataBase, node->isDirectory ? node->dirEntryOffset : node->dataOffset, width);
        PutField(file + dataBase + width, node->isDirectory ? 0 : node->size, width);
        if (version >= ARCHIVE_VERSION_COMPRESS)
            PutField(file + dataBase + 2 * width, node->isDirectory ? ARCHIVE_NOT_COMPRESSED : node->storedSize, width);
    }
    for (int d = 0; d < directoryCount; ++d) {
        const PACK_NODE* node = &packer->nodes[directories[d]];
        unsigned char* entry = head + *dirTableStart + node->dirEntryOffset;
        PutField(entry, node->fileEntryOffset, width);
        PutField(entry + width, node->parent >= 0 ? packer->nodes[node->parent].dirEntryOffset : ARCHIVE_NO_PARENT,
                 width);
        PutField(entry + 2 * width, static_cast<uint64_t>(node->childCount), width);
        // Zero is also the offset of the root's own entry, so the child count has to be looked at
        // before this field is used.
        PutField(entry + 3 * width, node->childCount > 0 ? node->firstChildOffset : 0, width);
    }
    return head;
}

// Writes a blank header, the file data and the head block in sequence, then seeks back for the
// real header. Each run resets the counters and recomputes the layout, so one packer can write
// more than once. A missing sink routine returns -1 without setting an error text.
int WriteArchive(ARCHIVE_PACKER* packer, const PACK_SINK* sink, PackProgressRoutine progress, void* progressUser)
{
    if (packer == nullptr || sink == nullptr || sink->Write == nullptr || sink->SeekStart == nullptr) return -1;
    packer->error[0] = 0;
    packer->compressedFiles = 0;
    packer->rawBytes = packer->storedBytes = 0;
    const int version = packer->options.Version;
    const int fileEntrySize = ArchiveFileEntrySize(version);
    const int dirEntrySize = ArchiveDirEntrySize(version);
    const int headerSize = ArchiveHeaderSize(version);

    // One allocation holds two arrays of nodeCount entries, and directories points at the second
    // half, so only order is freed.
    int* order = static_cast<int*>(ZR_ALLOC(sizeof(int) * static_cast<size_t>(packer->nodeCount) * 2));
    unsigned char* chunk = static_cast<unsigned char*>(ZR_ALLOC(PACK_COPY_CHUNK));
    if (order == nullptr || chunk == nullptr) {
        ZR_FREE(order);
        ZR_FREE(chunk);
        SetPackError(packer, "out of memory");
        return -1;
    }
    int* directories = order + packer->nodeCount;
    const int directoryCount = BuildOrder(packer, order, directories);
    for (int i = 0; i < packer->nodeCount; ++i)
        packer->nodes[order[i]].fileEntryOffset = static_cast<uint64_t>(i) * fileEntrySize;
    for (int d = 0; d < directoryCount; ++d) {
        PACK_NODE* node = &packer->nodes[directories[d]];
        node->dirEntryOffset = static_cast<uint64_t>(d) * dirEntrySize;
        node->firstChildOffset = 0;
    }
    // A directory's children are contiguous in the order: find each block's start.
    for (int i = 1; i < packer->nodeCount; ++i) {
        PACK_NODE* parent = &packer->nodes[packer->nodes[order[i]].parent];
        // A change of parent between neighbours marks the start of a new block of children. Entry
        // 1 is the root's first child whenever there is one, so the root's block starts one entry
        // size into the table.
        if (i == 1 || packer->nodes[order[i - 1]].parent != packer->nodes[order[i]].parent)
            parent->firstChildOffset = packer->nodes[order[i]].fileEntryOffset;
    }

    uint64_t totalBytes = 0;
    int totalFiles = 0;
    for (int i = 0; i < packer->nodeCount; ++i)
        if (!packer->nodes[i].isDirectory) {
            totalBytes += packer->nodes[i].size;
            ++totalFiles;
        }

    PackWriteState state = {packer, sink, 0};
    unsigned char header[ARCHIVE_HEADER_SIZE_MAX] = {0};
    // Zeros hold the header's place because the table positions are not known yet. If a later step
    // fails, they are what remains at the start.
    int result = SinkWrite(&state, header, static_cast<size_t>(headerSize));
    const uint64_t dataStart = static_cast<uint64_t>(headerSize);
    uint64_t doneBytes = 0;
    int doneFiles = 0;
    for (int i = 0; i < packer->nodeCount && result == 0; ++i) {
        PACK_NODE* node = &packer->nodes[order[i]];
        if (node->isDirectory) continue;
        result = WriteFileData(&state, node, dataStart, chunk);
        doneBytes += node->size;
        ++doneFiles;
        if (result == 0 && progress != nullptr)
            progress(progressUser, doneBytes, totalBytes, doneFiles, totalFiles, NodeName(packer, node));
    }
    ZR_FREE(chunk);

    unsigned char* head = nullptr;
    uint64_t headSize = 0, fileTableStart = 0, dirTableStart = 0;
    const uint64_t nameTableStart = state.written;
    if (result == 0) {
        head = BuildHeadBlock(packer, order, directories, directoryCount, &headSize, &fileTableStart, &dirTableStart);
        if (head == nullptr) result = -1;
    }
    // The sum is where the archive ends. It can be tested only now, after the data is written,
    // because compressed sizes are not known in advance.
    if (result == 0 && version < ARCHIVE_VERSION_NEW_LAYOUT && nameTableStart + headSize > 0xFFFFFFFFull) {
        SetPackError(packer, "archives of 4 GiB and more need version 6");
        result = -1;
    }
    if (result == 0) {
        // The scramble position depends on where the block lands, and the block must be complete,
        // as nothing can be patched in it afterwards.
        ApplyScramble(head, static_cast<size_t>(headSize), ArchiveHeadScramblePosition(version, nameTableStart),
                      packer->key);
        result = SinkWrite(&state, head, static_cast<size_t>(headSize));
    }
    ZR_FREE(head);
    ZR_FREE(order);
    if (result == 0) {
        ARCHIVE_HEADER fields;
        memset(&fields, 0, sizeof(fields));
        fields.Version = static_cast<uint16_t>(version);
        fields.HeadSize = static_cast<uint32_t>(headSize);
        fields.DataStart = dataStart;
        fields.NameTableStart = nameTableStart;
        fields.FileTableStart = fileTableStart;
        fields.DirTableStart = dirTableStart;
        fields.CodePage = packer->options.CodePage;
        WriteArchiveHeader(&fields, header);
        ApplyScramble(header, static_cast<size_t>(headerSize), 0, packer->key);
        // Goes straight to the sink rather than through SinkWrite, because these bytes replace the
        // blank header and do not extend the archive.
        if (sink->SeekStart(sink->User, 0) != 0 ||
            sink->Write(sink->User, header, static_cast<size_t>(headerSize)) != 0) {
            SetPackError(packer, "writing the archive header failed");
            result = -1;
        }
    }
    return result;
}

} // namespace Zorvik
