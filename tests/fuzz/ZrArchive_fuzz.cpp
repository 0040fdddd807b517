// Fuzz target: an archive of any shape, opened in every mode the reader has
// (the caller's image in place, copied and kept scrambled; streamed from a
// file, synchronously and asynchronously; preloaded), under the key the
// first byte picks. Every mode that opens must read each file as the others
// do (its bytes, or its failure); closing must give the caller's buffer back
// byte for byte. Directory changes are walked along the way.
#include "ZrArchive_.h"
#include "ZrPlatform.h"

#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <map>
#include <string>
#include <vector>

using namespace Zorvik;

namespace {

typedef std::map<std::string, std::string> Contents;

const int TREE_BUDGET = 400;
const char* const KEYS[4] = {nullptr, "zorvik-key", "K", "a key longer than twelve"};

std::string ReadStream(ARCHIVE* archive, const std::string& path, int async)
{
    ARCSTREAM stream;
    // An asynchronous open decodes later: a bad block fails its read instead
    // of its open. Both are the one outcome "unreadable".
    if (OpenArchiveStream(&stream, archive, path.c_str(), async) != 0) return "<unreadable>";
    std::string bytes;
    char buffer[8192];
    size_t got;
    for (int i = 0; i < 512 && (got = ReadArchiveStream(&stream, buffer, sizeof(buffer))) > 0; ++i) {
        while (!IsIdleArchiveStream(&stream)) PlatformSleep(0);
        bytes.append(buffer, got);
    }
    const int failed = stream.Failed;
    // A seek back from the end and a read there, as loaders do.
    SeekArchiveStream(&stream, -100, FILESEEK_END);
    const int64_t at = TellArchiveStream(&stream);
    got = ReadArchiveStream(&stream, buffer, sizeof(buffer));
    while (!IsIdleArchiveStream(&stream)) PlatformSleep(0);
    if (!failed && !stream.Failed && (uint64_t)at + got <= bytes.size() &&
        memcmp(buffer, bytes.data() + at, got) != 0)
        abort();
    CloseArchiveStream(&stream);
    return failed ? "<unreadable>" : bytes;
}

// A directory may hold itself under an empty name: the walk is bounded by
// the entries it visits, not only by its depth.
void ReadTree(ARCHIVE* archive, const std::string& prefix, int depth, int async, Contents* out, int* budget)
{
    if (depth > 8 || *budget <= 0) return;
    FILEFINDINFO info;
    ARCFIND* find = FindArchiveFirst(archive, (prefix + "*").c_str(), &info);
    if (find == nullptr) return;
    std::vector<FILEFINDINFO> entries;
    do entries.push_back(info);
    while (FindArchiveNext(find, &info) == 0 && entries.size() < 256);
    FindArchiveClose(find);
    for (const FILEFINDINFO& entry : entries) {
        if (strcmp(entry.Name, ".") == 0 || strcmp(entry.Name, "..") == 0) continue;
        if (--*budget < 0) return;
        const std::string path = prefix + entry.Name;
        if (entry.DirFlag) {
            const int result = ChangeArchiveDir(archive, path.c_str());
            if (result != 0 && result != -1) abort();
            ChangeArchiveDir(archive, "..");
            ChangeArchiveDir(archive, "\\");
            ReadTree(archive, path + "\\", depth + 1, async, out, budget);
            continue;
        }
        (*out)[path] = ReadStream(archive, path, async);
        int offset, size;
        LocateArchiveFile(archive, path.c_str(), &offset, &size);
    }
}

const std::string& ScratchFile()
{
    static std::string path;
    if (path.empty()) {
        const char* dir = getenv("TMPDIR");
        path = std::string(dir != nullptr ? dir : "/tmp") + "/zorvik-archive-fuzz-" + std::to_string(getpid()) + ".zra";
    }
    return path;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1) return 0;
    const char* key = KEYS[data[0] & 3];
    ++data;
    --size;
    std::vector<std::pair<const char*, Contents>> reads;

    static const struct { int copy, keep; const char* name; } memoryModes[3] = {
        {0, 0, "in place"}, {1, 0, "copied"}, {0, 1, "kept scrambled"}};
    for (const auto& mode : memoryModes) {
        std::vector<uint8_t> buffer(data, data + size);
        ARCHIVE archive = {};
        if (OpenArchiveMemory(&archive, buffer.data(), buffer.size(), mode.copy, mode.keep, key, nullptr) == 0) {
            reads.push_back({mode.name, Contents()});
            int budget = TREE_BUDGET;
            ReadTree(&archive, "", 0, 0, &reads.back().second, &budget);
            CloseArchive(&archive);
        }
        if (size > 0 && memcmp(buffer.data(), data, size) != 0) abort(); // the caller's bytes changed
    }

    FILE* file = fopen(ScratchFile().c_str(), "wb");
    if (file == nullptr) abort();
    if (size > 0 && fwrite(data, 1, size, file) != size) abort();
    fclose(file);
    for (int async = 0; async < 2; ++async) {
        ARCHIVE archive = {};
        if (OpenArchiveFile(&archive, ScratchFile().c_str(), key) == 0) {
            reads.push_back({async ? "streamed, asynchronous" : "streamed", Contents()});
            int budget = TREE_BUDGET;
            ReadTree(&archive, "", 0, async, &reads.back().second, &budget);
            CloseArchive(&archive);
        }
        if (PreloadArchiveFile(&archive, ScratchFile().c_str(), key, async) == 0) {
            reads.push_back({async ? "preloaded, asynchronous" : "preloaded", Contents()});
            int budget = TREE_BUDGET;
            ReadTree(&archive, "", 0, 0, &reads.back().second, &budget);
            CloseArchive(&archive);
        }
    }
    for (size_t i = 1; i < reads.size(); ++i)
        if (reads[i].second != reads[0].second) {
            fprintf(stderr, "%s reads otherwise than %s\n", reads[i].first, reads[0].first);
            for (const auto& file : reads[0].second) {
                const auto other = reads[i].second.find(file.first);
                if (other == reads[i].second.end())
                    fprintf(stderr, "  %s: missing\n", file.first.c_str());
                else if (other->second != file.second)
                    fprintf(stderr, "  %s: %zu bytes against %zu (%.12s / %.12s)\n", file.first.c_str(),
                            other->second.size(), file.second.size(), other->second.c_str(), file.second.c_str());
            }
            abort();
        }
    if (!reads.empty() && reads.size() != 7) {
        fprintf(stderr, "only %zu of 7 modes opened (first: %s)\n", reads.size(), reads[0].first);
        abort();
    }
    return 0;
}
