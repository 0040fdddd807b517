// Small image loads under Wine: LoadImageToGraph of a 32 x 32 PNG (alpha
// companion looked for, as by default) from a small folder, from a folder of
// 10,000 files and from an archive standing for its folder, each beside
// CreateGraphFromMem of the same bytes in the same round; the kinds take
// turns, round by round, and the medians of the rounds are reported. Then
// 1,000 different small files loaded by a loop of LoadImageToGraph beside
// the same loads queued for the asynchronous loader.
// Run: cmake/wine-run.sh zorvik_image_load_bench.exe WORK_DIR [rounds] [loads]
// (WORK_DIR a Windows path with nothing in it that matters; it is filled).
#include "ZrArchivePack.h"

#include <Zorvik.h>

#include "WinBenchSupport.h"

#include <windows.h>

#include <stdio.h>
#include <stdlib.h>

#include <algorithm>
#include <string>
#include <vector>

namespace {

// 32 x 32, RGBA, 8 bits a channel, written by ImageMagick.
const unsigned char SMALL_PNG[] = {
    0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a, 0x00, 0x00, 0x00, 0x0d, 0x49, 0x48, 0x44, 0x52,
    0x00, 0x00, 0x00, 0x20, 0x00, 0x00, 0x00, 0x20, 0x08, 0x06, 0x00, 0x00, 0x00, 0x73, 0x7a, 0x7a,
    0xf4, 0x00, 0x00, 0x00, 0x04, 0x67, 0x41, 0x4d, 0x41, 0x00, 0x00, 0xb1, 0x8f, 0x0b, 0xfc, 0x61,
    0x05, 0x00, 0x00, 0x00, 0x20, 0x63, 0x48, 0x52, 0x4d, 0x00, 0x00, 0x7a, 0x26, 0x00, 0x00, 0x80,
    0x84, 0x00, 0x00, 0xfa, 0x00, 0x00, 0x00, 0x80, 0xe8, 0x00, 0x00, 0x75, 0x30, 0x00, 0x00, 0xea,
    0x60, 0x00, 0x00, 0x3a, 0x98, 0x00, 0x00, 0x17, 0x70, 0x9c, 0xba, 0x51, 0x3c, 0x00, 0x00, 0x00,
    0x06, 0x62, 0x4b, 0x47, 0x44, 0x00, 0xff, 0x00, 0xff, 0x00, 0xff, 0xa0, 0xbd, 0xa7, 0x93, 0x00,
    0x00, 0x00, 0x07, 0x74, 0x49, 0x4d, 0x45, 0x07, 0xeb, 0x01, 0x04, 0x09, 0x1d, 0x1c, 0xe6, 0xe9,
    0xf4, 0xda, 0x00, 0x00, 0x00, 0x46, 0x49, 0x44, 0x41, 0x54, 0x58, 0xc3, 0xed, 0xd7, 0xb1, 0x0d,
    0x00, 0x20, 0x08, 0x05, 0xd1, 0x33, 0xa1, 0xd0, 0xfd, 0x87, 0xc5, 0x0e, 0xc7, 0xf8, 0x85, 0xc7,
    0x02, 0xbc, 0x90, 0x6b, 0x58, 0x03, 0x43, 0x70, 0xaa, 0xd9, 0xc9, 0xfd, 0xd4, 0x15, 0x90, 0x06,
    0x34, 0xe7, 0xf3, 0x0b, 0x08, 0xb0, 0x01, 0x01, 0x71, 0x80, 0x11, 0x0a, 0xb0, 0x01, 0x01, 0x71,
    0x80, 0x11, 0x0a, 0xb0, 0x81, 0xef, 0x01, 0x0b, 0x26, 0xfa, 0x9e, 0x3f, 0x6b, 0x7f, 0x22, 0x76,
    0x4d, 0xb1, 0xff, 0x9c, 0x00, 0x00, 0x00, 0x25, 0x74, 0x45, 0x58, 0x74, 0x64, 0x61, 0x74, 0x65,
    0x3a, 0x63, 0x72, 0x65, 0x61, 0x74, 0x65, 0x00, 0x32, 0x30, 0x32, 0x37, 0x2d, 0x30, 0x31, 0x2d,
    0x30, 0x34, 0x54, 0x30, 0x39, 0x3a, 0x32, 0x39, 0x3a, 0x32, 0x38, 0x2b, 0x30, 0x30, 0x3a, 0x30,
    0x30, 0x38, 0xb0, 0x45, 0x94, 0x00, 0x00, 0x00, 0x25, 0x74, 0x45, 0x58, 0x74, 0x64, 0x61, 0x74,
    0x65, 0x3a, 0x6d, 0x6f, 0x64, 0x69, 0x66, 0x79, 0x00, 0x32, 0x30, 0x32, 0x37, 0x2d, 0x30, 0x31,
    0x2d, 0x30, 0x34, 0x54, 0x30, 0x39, 0x3a, 0x32, 0x39, 0x3a, 0x32, 0x38, 0x2b, 0x30, 0x30, 0x3a,
    0x30, 0x30, 0x49, 0xed, 0xfd, 0x28, 0x00, 0x00, 0x00, 0x00, 0x49, 0x45, 0x4e, 0x44, 0xae, 0x42,
    0x60, 0x82,
};

void WriteFileBytes(const std::string& path, const void* data, size_t size)
{
    HANDLE file = CreateFileA(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    DWORD written = 0;
    if (file != INVALID_HANDLE_VALUE) {
        WriteFile(file, data, static_cast<DWORD>(size), &written, nullptr);
        CloseHandle(file);
    }
}

struct Sink {
    std::string bytes;
    size_t at = 0;
};

// An archive holding img.png, as the packer writes it.
std::string PackedArchive()
{
    Zorvik::ARCHIVE_PACK_OPTIONS options = {};
    options.Version = 6;
    Zorvik::ARCHIVE_PACKER* packer = Zorvik::CreateArchivePacker(&options);
    Zorvik::PackerAddFile(packer, 0, "img.png", sizeof(SMALL_PNG), nullptr,
                          [](void*, uint64_t offset, void* buffer, size_t size) {
                              memcpy(buffer, SMALL_PNG + offset, size);
                              return 0;
                          },
                          nullptr);
    Sink sink;
    Zorvik::PACK_SINK out = {&sink,
                             [](void* user, const void* data, size_t size) {
                                 Sink* s = static_cast<Sink*>(user);
                                 if (s->bytes.size() < s->at + size) s->bytes.resize(s->at + size);
                                 memcpy(&s->bytes[s->at], data, size);
                                 s->at += size;
                                 return 0;
                             },
                             [](void* user, uint64_t position) {
                                 static_cast<Sink*>(user)->at = static_cast<size_t>(position);
                                 return 0;
                             }};
    Zorvik::WriteArchive(packer, &out, nullptr, nullptr);
    Zorvik::DeleteArchivePacker(packer);
    return sink.bytes;
}

// Microseconds a load, over count loads of one kind.
template <class Load>
double TimeLoads(int count, Load load)
{
    const double start = Seconds();
    for (int i = 0; i < count; ++i) {
        const int graph = load();
        if (graph < 0) {
            printf("a load failed\n");
            exit(1);
        }
        Zorvik::DeleteGraph(graph);
    }
    return (Seconds() - start) * 1e6 / count;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc < 2) {
        printf("usage: zorvik_image_load_bench WORK_DIR [rounds] [loads]\n");
        return 2;
    }
    const std::string dir = argv[1];
    const int rounds = argc > 2 ? atoi(argv[2]) : 15;
    const int loads = argc > 3 ? atoi(argv[3]) : 100;
    CreateDirectoryA(dir.c_str(), nullptr);
    CreateDirectoryA((dir + "\\small").c_str(), nullptr);
    CreateDirectoryA((dir + "\\big").c_str(), nullptr);
    WriteFileBytes(dir + "\\small\\img.png", SMALL_PNG, sizeof(SMALL_PNG));
    WriteFileBytes(dir + "\\big\\img.png", SMALL_PNG, sizeof(SMALL_PNG));
    for (int i = 0; i < 10000; ++i) {
        char name[64];
        snprintf(name, sizeof(name), "\\big\\filler%05d.png", i);
        WriteFileBytes(dir + name, nullptr, 0);
    }
    const std::string archive = PackedArchive();
    WriteFileBytes(dir + "\\arc.zra", archive.data(), archive.size());
    // The folders' times settle: a folder changed in the last two seconds is
    // read again on every look-up.
    Sleep(2500);

    Zorvik::ChangeWindowMode(1);
    Zorvik::SetRunInBackground(1);
    if (Zorvik::InitLibrary() != 0) {
        printf("the library did not start\n");
        return 1;
    }
    struct Kind {
        const char* name;
        std::string path;
        std::vector<double> file, memory;
    } kinds[] = {{"small folder", dir + "\\small\\img.png", {}, {}},
                 {"10,000-file folder", dir + "\\big\\img.png", {}, {}},
                 {"archive", dir + "\\arc\\img.png", {}, {}}};
    const auto fromMemory = [] { return Zorvik::CreateGraphFromMem(SMALL_PNG, sizeof(SMALL_PNG)); };
    for (Kind& kind : kinds) TimeLoads(10, [&] { return Zorvik::LoadImageToGraph(kind.path.c_str()); });
    for (int round = 0; round < rounds; ++round) {
        for (Kind& kind : kinds) {
            const auto fromFile = [&] { return Zorvik::LoadImageToGraph(kind.path.c_str()); };
            // The order swaps each round, so a change of the machine's load reaches both.
            if (round % 2 == 0) {
                kind.file.push_back(TimeLoads(loads, fromFile));
                kind.memory.push_back(TimeLoads(loads, fromMemory));
            } else {
                kind.memory.push_back(TimeLoads(loads, fromMemory));
                kind.file.push_back(TimeLoads(loads, fromFile));
            }
        }
        Zorvik::PumpMessages();
    }
    // 1,000 different files: a loop of LoadImageToGraph beside the same
    // loads queued, the pump run until none is left.
    std::vector<std::string> many;
    CreateDirectoryA((dir + "\\many").c_str(), nullptr);
    for (int i = 0; i < 1000; ++i) {
        char name[64];
        snprintf(name, sizeof(name), "\\many\\%04d.png", i);
        many.push_back(dir + name);
        WriteFileBytes(many.back(), SMALL_PNG, sizeof(SMALL_PNG));
    }
    Sleep(2500);
    std::vector<double> syncTimes, asyncTimes;
    std::vector<int> graphs(many.size());
    for (int round = 0; round < 6; ++round) {
        for (int async = 0; async < 2; ++async) {
            const int queued = (async + round) % 2;
            const double start = Seconds();
            Zorvik::SetUseASyncLoadFlag(queued);
            for (size_t i = 0; i < many.size(); ++i) graphs[i] = Zorvik::LoadImageToGraph(many[i].c_str());
            Zorvik::SetUseASyncLoadFlag(0);
            while (Zorvik::GetAsyncLoadCount() > 0) Zorvik::PumpMessages();
            (queued ? asyncTimes : syncTimes).push_back((Seconds() - start) * 1000);
            for (int graph : graphs) Zorvik::DeleteGraph(graph);
        }
    }
    printf("1,000 files: synchronous loop %.1f ms, queued %.1f ms (medians of 6), %.2fx faster\n", Median(syncTimes),
           Median(asyncTimes), Median(syncTimes) / Median(asyncTimes));
    printf("%d rounds of %d loads each; medians of the rounds\n", rounds, loads);
    printf("%-20s %14s %18s %8s\n", "from", "file (us)", "from memory (us)", "ratio");
    for (Kind& kind : kinds) {
        std::vector<double> ratios;
        for (size_t i = 0; i < kind.file.size(); ++i) ratios.push_back(kind.file[i] / kind.memory[i]);
        printf("%-20s %14.1f %18.1f %8.2f\n", kind.name, Median(kind.file), Median(kind.memory), Median(ratios));
    }
    Zorvik::EndLibrary();
    return 0;
}
