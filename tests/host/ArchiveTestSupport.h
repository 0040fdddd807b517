// Helpers for the file and archive tests: a folder tree with the awkward
// cases (nested and empty directories, empty and large files, Shift-JIS
// names whose second byte is a backslash), and packing a folder into an
// archive through ZrArchivePack.
#ifndef ZORVIK_ARCHIVE_TEST_SUPPORT_H
#define ZORVIK_ARCHIVE_TEST_SUPPORT_H

#include "ZrArchivePack.h"

#include "TestSupport.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <string>
#include <vector>

namespace ZorvikTest {

// Shift-JIS names: 0x95 0x5C is "表", 0x83 0x5C "ソ", 0x94 0x5C "能".
inline const std::string& SjisFileName() { static const std::string name = "\x95\x5C.txt"; return name; }
inline const std::string& SjisDirName() { static const std::string name = "\x83\x5C\x83\x74\x83\x67"; return name; }
inline const std::string& SjisInnerName() { static const std::string name = "\x94\x5C.dat"; return name; }

// Bytes that compress somewhat, like real data: text-like runs mixed with noise.
inline std::string MixedBytes(size_t size, unsigned seed)
{
    // The generator is fully determined by its seed, and the code uses its raw output rather than
    // a distribution, whose results may differ between standard libraries. The same size and seed
    // thus give the same bytes in every run.
    std::mt19937 random(seed);
    std::string bytes;
    bytes.reserve(size);
    static const char* words[] = {"Zorvik ", "archive ", "block ", "stream ", "\r\n", "0123456789", "image "};
    while (bytes.size() < size) {
        // About one round in four adds up to 16 noise bytes; the others add one of the seven
        // words.
        if (random() % 4 == 0) {
            for (int i = 0; i < 16 && bytes.size() < size; ++i) bytes.push_back(static_cast<char>(random()));
        } else {
            bytes += words[random() % 7];
        }
    }
    // A word can run past the end: for size 5, "archive " already makes 8 bytes. The cut brings
    // the result to exactly size.
    bytes.resize(size);
    return bytes;
}

// The tree as relative paths (backslash separators) and contents; directories
// end in a backslash.
inline std::map<std::string, std::string> SampleTree()
{
    std::map<std::string, std::string> tree;
    tree["A.bmp"] = "BM a small file";
    tree["empty.bin"] = "";
    // 1572871 bytes, the odd 7 keeping the length off any round block boundary.
    tree["big.bin"] = MixedBytes(1536 * 1024 + 7, 1);
    tree["sub\\"] = "";
    tree["sub\\y.TXT"] = std::string(3000, 'y');
    tree["sub\\deeper\\"] = "";
    tree["sub\\deeper\\x.txt"] = MixedBytes(70000, 2);
    tree["emptydir\\"] = "";
    tree[SjisFileName()] = "table";
    tree[SjisDirName() + "\\"] = "";
    tree[SjisDirName() + "\\" + SjisInnerName()] = MixedBytes(5000, 3);
    return tree;
}

inline std::string ToNative(std::string relative)
{
    // Only the tree's own separators: the Shift-JIS names keep their 0x5C bytes.
    std::string out;
    for (size_t i = 0; i < relative.size(); ++i) {
        const unsigned char c = static_cast<unsigned char>(relative[i]);
        // These two ranges are the Shift-JIS lead bytes. The pair is copied whole and its second
        // byte skipped, so in 83 5C 83 74 83 67 5C only the last 5C becomes a slash.
        if ((c >= 0x81 && c <= 0x9F) || (c >= 0xE0 && c <= 0xFC)) {
            out += relative.substr(i, 2);
            ++i;
        } else {
            out.push_back(c == '\\' ? '/' : static_cast<char>(c));
        }
    }
    return out;
}

// Parents are created for directories and files alike, so the order of the entries does not
// matter. Files already under root stay unless an entry has the same path.
inline void WriteTree(const std::string& root, const std::map<std::string, std::string>& tree)
{
    std::filesystem::create_directories(root);
    for (const auto& [path, bytes] : tree) {
        const std::string native = root + "/" + ToNative(path);
        // This looks at the last byte only, so a file's name must not end in a character whose
        // second byte is 0x5C.
        if (!path.empty() && path.back() == '\\')
            std::filesystem::create_directories(native);
        else {
            std::filesystem::create_directories(std::filesystem::path(native).parent_path());
            WriteFileBytes(native, bytes);
        }
    }
}

struct PackConfig {
    int version = 6;
    const char* key = nullptr;
    int compress = 1;
    int keyKind = Zorvik::PACK_KEY_DERIVED;
    uint32_t codePage = 932;
};

// A growable buffer that behaves like a seekable file: with 10 bytes held, a seek to 4 and a write
// of 2 replace bytes 4 and 5, leave the length at 10 and the position at 6.
struct MemorySink {
    std::string bytes;
    size_t position = 0;
    static int Write(void* user, const void* data, size_t size)
    {
        MemorySink* sink = static_cast<MemorySink*>(user);
        // Grows only when the write ends past the current end; a gap left by a seek beyond it is
        // filled with zeros. This has to come before the copy, as resizing may move the buffer.
        if (sink->bytes.size() < sink->position + size) sink->bytes.resize(sink->position + size);
        std::copy_n(static_cast<const char*>(data), size, sink->bytes.begin() + static_cast<long>(sink->position));
        sink->position += size;
        return 0;
    }
    static int SeekStart(void* user, uint64_t position)
    {
        static_cast<MemorySink*>(user)->position = static_cast<size_t>(position);
        return 0;
    }
};

// The read callback for PackerAddFile, with user pointing to the file's path. It opens the file
// anew on each call, so no state is kept between reads, and anything short of size bytes counts as
// a failure.
inline int ReadFileAt(void* user, uint64_t offset, void* buffer, size_t size)
{
    std::ifstream in(*static_cast<std::string*>(user), std::ios::binary);
    in.seekg(static_cast<std::streamoff>(offset));
    in.read(static_cast<char*>(buffer), static_cast<std::streamsize>(size));
    return in.gcount() == static_cast<std::streamsize>(size) ? 0 : -1;
}

// Packs a folder into archive bytes; an empty result on failure (with the
// packer's reason in error).
inline std::string PackFolderToBytes(const std::string& folder, const PackConfig& config, std::string* error = nullptr,
                                     int* compressedFiles = nullptr)
{
    Zorvik::ARCHIVE_PACK_OPTIONS options = {};
    options.Version = config.version;
    options.KeyString = config.key;
    options.KeyKind = config.keyKind;
    options.Compress = config.compress;
    options.CodePage = config.codePage;
    Zorvik::ARCHIVE_PACKER* packer = Zorvik::CreateArchivePacker(&options);
    // On this early return neither error nor compressedFiles is written.
    if (packer == nullptr) return "";
    std::vector<std::string> paths; // kept alive for the read callbacks
    // The packer is handed pointers to these strings, and a reallocation would move them, so the
    // folder may hold at most 1024 files.
    paths.reserve(1024);
    std::map<std::string, int> nodes;
    // Node 0 is the folder itself. Its key must match what parent_path() gives for the top
    // entries, so folder is passed without a trailing slash.
    nodes[folder] = 0;
    std::vector<std::filesystem::path> entries;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(folder)) entries.push_back(entry.path());
    // A path sorts before the paths beneath it, so each directory has its node before its contents
    // look it up. Sorting also makes the order independent of the file system's.
    std::sort(entries.begin(), entries.end());
    int failed = 0;
    for (const auto& entry : entries) {
        const int parent = nodes.at(entry.parent_path().string());
        const std::string name = entry.filename().string();
        // Fixed times keep the archive from varying with when the folder was written.
        Zorvik::PACK_TIMES times = {132000000000000000ull, 132000000000000000ull, 132500000000000000ull};
        int node;
        if (std::filesystem::is_directory(entry)) {
            node = Zorvik::PackerAddDirectory(packer, parent, name.c_str(), &times);
        } else {
            paths.push_back(entry.string());
            node = Zorvik::PackerAddFile(packer, parent, name.c_str(), std::filesystem::file_size(entry), &times,
                                         ReadFileAt, &paths.back());
        }
        // The loop goes on after a failure, but failed stays set and WriteArchive is skipped.
        if (node < 0) failed = 1;
        nodes[entry.string()] = node;
    }
    MemorySink sink;
    Zorvik::PACK_SINK out = {&sink, MemorySink::Write, MemorySink::SeekStart};
    if (!failed && Zorvik::WriteArchive(packer, &out, nullptr, nullptr) != 0) failed = 1;
    // The reason and the counts are taken while the packer still exists.
    if (error != nullptr) *error = Zorvik::GetPackerError(packer);
    if (compressedFiles != nullptr) Zorvik::GetPackerStats(packer, compressedFiles, nullptr, nullptr);
    Zorvik::DeleteArchivePacker(packer);
    return failed ? std::string() : sink.bytes;
}

} // namespace ZorvikTest

#endif
