// Fuzz target: an archive image of any shape is opened in each memory mode,
// every file reachable by search is read, and closing must give the
// caller's buffer back byte for byte.
#include "ZrArchive_.h"

#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include <string>
#include <vector>

using namespace Zorvik;

static void ReadTree(ARCHIVE* archive, const std::string& prefix, int depth)
{
    if (depth > 8) return;
    FILEFINDINFO info;
    ARCFIND* find = FindArchiveFirst(archive, (prefix + "*").c_str(), &info);
    if (find == nullptr) return;
    std::vector<FILEFINDINFO> entries;
    do entries.push_back(info);
    while (FindArchiveNext(find, &info) == 0 && entries.size() < 256);
    FindArchiveClose(find);
    for (const FILEFINDINFO& entry : entries) {
        if (strcmp(entry.Name, ".") == 0 || strcmp(entry.Name, "..") == 0) continue;
        const std::string path = prefix + entry.Name;
        if (entry.DirFlag) {
            ReadTree(archive, path + "\\", depth + 1);
            continue;
        }
        ARCSTREAM stream;
        if (OpenArchiveStream(&stream, archive, path.c_str(), 0) != 0) continue;
        char buffer[8192];
        for (int i = 0; i < 256 && ReadArchiveStream(&stream, buffer, sizeof(buffer)) > 0; ++i) {
        }
        SeekArchiveStream(&stream, -100, FILESEEK_END);
        ReadArchiveStream(&stream, buffer, sizeof(buffer));
        CloseArchiveStream(&stream);
        int offset, size;
        LocateArchiveFile(archive, path.c_str(), &offset, &size);
    }
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static const int modes[3][2] = {{0, 0}, {1, 0}, {0, 1}};
    for (const auto& mode : modes) {
        std::vector<uint8_t> buffer(data, data + size);
        ARCHIVE archive = {};
        if (OpenArchiveMemory(&archive, buffer.data(), buffer.size(), mode[0], mode[1], nullptr, nullptr) == 0) {
            ReadTree(&archive, "", 0);
            CloseArchive(&archive);
        }
        if (size > 0 && memcmp(buffer.data(), data, size) != 0) abort(); // the caller's bytes changed
    }
    return 0;
}
