// Archive block format: DecompressBlock throughput on a realistic tree of
// sources and images, beside memcpy and zlib's inflate of the same files in
// the same run, and the packer's compression ratio beside zlib level 6.
// Each file is one block, as the packer stores it. The tree: the folders in
// ZR_BENCH_TREE (colon-separated), by default the C++ headers, the pixmaps
// and the hicolor icons of this system, up to 24 MiB.
#include "ZrArchiveFormat.h"
#include "ZrArchivePack.h"

#include <benchmark/benchmark.h>
#include <zlib.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace {

// The three vectors share an index: blocks[i] and zblocks[i] hold the compressed forms of
// files[i], because GetCorpus adds one entry to each per file. The byte sums cover the whole set
// and feed the ratios in SetRatios.
struct Corpus {
    std::vector<std::string> files;
    std::vector<std::vector<unsigned char>> blocks;  // ours, level 6
    std::vector<std::vector<unsigned char>> zblocks; // zlib, level 6
    size_t rawBytes = 0, blockBytes = 0, zlibBytes = 0, blockBytes9 = 0;
};

// Builds the corpus on the first call and hands out the same object afterwards, so the benchmarks
// that call it work on identical files. They call it before their timing loop, which keeps reading
// and compressing out of the measured time. A non-empty file list marks the corpus as built.
const Corpus& GetCorpus()
{
    static Corpus corpus;
    if (!corpus.files.empty()) return corpus;
    const char* env = std::getenv("ZR_BENCH_TREE");
    std::string roots = env != nullptr ? env : "/usr/include/c++:/usr/share/pixmaps:/usr/share/icons/hicolor";
    const size_t limit = 24u << 20;
    std::stringstream split(roots);
    std::string root;
    // The limit is tested before a file is added, not after, so the total can pass 24 MiB by up to
    // one file: with 23 MiB gathered, an 8 MiB file is still taken and gives 31 MiB.
    while (std::getline(split, root, ':') && corpus.rawBytes < limit) {
        std::error_code error;
        // A folder that cannot be opened sets error, which skips this loop and moves on to the
        // next root. A failed check on a single file does not end the walk, since increment
        // overwrites error before the condition is tested again.
        for (auto it = std::filesystem::recursive_directory_iterator(root, error);
             !error && it != std::filesystem::recursive_directory_iterator() && corpus.rawBytes < limit; it.increment(error)) {
            // The 8 MiB ceiling matches the output buffers of the benchmarks below, so raise both
            // together. A failed file_size returns the largest possible value and is dropped by
            // the same test.
            if (!it->is_regular_file(error) || it->file_size(error) == 0 || it->file_size(error) > (8u << 20)) continue;
            std::ifstream in(it->path(), std::ios::binary);
            std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
            corpus.rawBytes += bytes.size();
            corpus.files.push_back(std::move(bytes));
        }
    }
    for (const std::string& file : corpus.files) {
        std::vector<unsigned char> block(Zorvik::CompressBlockBound(file.size()));
        const int64_t size = Zorvik::CompressBlock(file.data(), file.size(), block.data(), block.size(), 6);
        // Cutting the buffer to the returned size lets block.size() serve as the compressed
        // length, both in the sum here and in BM_DecompressBlock.
        block.resize(static_cast<size_t>(size));
        corpus.blockBytes += block.size();
        corpus.blocks.push_back(std::move(block));
        // Only the size of the level 9 result is kept, for its ratio; the decompression benchmark
        // runs on the level 6 blocks.
        std::vector<unsigned char> block9(Zorvik::CompressBlockBound(file.size()));
        corpus.blockBytes9 += static_cast<size_t>(
            Zorvik::CompressBlock(file.data(), file.size(), block9.data(), block9.size(), 9));
        // compress2 reads zsize as the room available and overwrites it with the bytes written,
        // hence the resize after the call.
        uLongf zsize = compressBound(static_cast<uLong>(file.size()));
        std::vector<unsigned char> z(zsize);
        compress2(z.data(), &zsize, reinterpret_cast<const Bytef*>(file.data()), static_cast<uLong>(file.size()), 6);
        z.resize(zsize);
        corpus.zlibBytes += z.size();
        corpus.zblocks.push_back(std::move(z));
    }
    return corpus;
}

// Throughput counts uncompressed bytes for each caller, so the rates of copying, unpacking and
// packing compare directly. A ratio is compressed over raw: 25 bytes from 100 gives 0.25, and
// lower is better.
void SetRatios(benchmark::State& state, const Corpus& corpus)
{
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * corpus.rawBytes));
    state.counters["MiB"] = static_cast<double>(corpus.rawBytes) / 1048576.0;
    state.counters["files"] = static_cast<double>(corpus.files.size());
    state.counters["ratio_zr6"] = static_cast<double>(corpus.blockBytes) / static_cast<double>(corpus.rawBytes);
    state.counters["ratio_zr9"] = static_cast<double>(corpus.blockBytes9) / static_cast<double>(corpus.rawBytes);
    state.counters["ratio_zlib6"] = static_cast<double>(corpus.zlibBytes) / static_cast<double>(corpus.rawBytes);
}

// One iteration unpacks the whole corpus, each block over the previous one in the same buffer, so
// no allocation is timed.
void BM_DecompressBlock(benchmark::State& state)
{
    const Corpus& corpus = GetCorpus();
    std::vector<unsigned char> out(8u << 20);
    for (auto _ : state) {
        for (const auto& block : corpus.blocks)
            benchmark::DoNotOptimize(Zorvik::DecompressBlockChecked(block.data(), block.size(), out.data(), out.size()));
        benchmark::ClobberMemory();
    }
    SetRatios(state, corpus);
}
BENCHMARK(BM_DecompressBlock)->Unit(benchmark::kMillisecond);

void BM_MemcpySameFiles(benchmark::State& state)
{
    const Corpus& corpus = GetCorpus();
    std::vector<unsigned char> out(8u << 20);
    for (auto _ : state) {
        for (const std::string& file : corpus.files) std::memcpy(out.data(), file.data(), file.size());
        benchmark::ClobberMemory();
    }
    SetRatios(state, corpus);
}
BENCHMARK(BM_MemcpySameFiles)->Unit(benchmark::kMillisecond);

void BM_ZlibInflateSameFiles(benchmark::State& state)
{
    const Corpus& corpus = GetCorpus();
    std::vector<unsigned char> out(8u << 20);
    for (auto _ : state) {
        for (size_t i = 0; i < corpus.zblocks.size(); ++i) {
            // uncompress replaces size with the length it produced, so it must be reset for each
            // file. Left at 500 after a 500-byte file, it would make a following 9000-byte file
            // fail for lack of room.
            uLongf size = static_cast<uLongf>(out.size());
            benchmark::DoNotOptimize(uncompress(out.data(), &size, corpus.zblocks[i].data(),
                                                static_cast<uLong>(corpus.zblocks[i].size())));
        }
        benchmark::ClobberMemory();
    }
    SetRatios(state, corpus);
}
BENCHMARK(BM_ZlibInflateSameFiles)->Unit(benchmark::kMillisecond);

void BM_CompressBlockLevel6(benchmark::State& state)
{
    const Corpus& corpus = GetCorpus();
    std::vector<unsigned char> out(Zorvik::CompressBlockBound(8u << 20));
    for (auto _ : state) {
        for (const std::string& file : corpus.files)
            benchmark::DoNotOptimize(Zorvik::CompressBlock(file.data(), file.size(), out.data(), out.size(), 6));
    }
    SetRatios(state, corpus);
}
// Two fixed iterations replace the library's own search for a count, which bounds the time spent
// on compressing the whole corpus.
BENCHMARK(BM_CompressBlockLevel6)->Unit(benchmark::kMillisecond)->Iterations(2);

} // namespace

// ---- Lookups in an archive of 100,000 small files ------------------------------
//
// One folder "data" of 100,000 files of 16 bytes, as an archive (built once
// into the temporary folder) and loose beside it. The first open reads and
// checks the archive's head and finds one name; a lookup finds one name of
// an open archive; the loose figure opens and closes the same file.
#include "ZrArchive_.h"

#include <cstdio>

namespace {

const int LOOKUP_FILES = 100000;
const char LOOKUP_ROOT[] = "/tmp/zorvik-bench-lookup";

// 1000003 is prime, so different indices below it give different names, in scattered rather than
// ascending order: 1 gives Tile7919.png and 127 gives Tile5710.png (1005713 - 1000003). The
// product stays within int for LOOKUP_FILES entries.
std::string LookupName(int i) { return "Tile" + std::to_string(i * 7919 % 1000003) + ".png"; }

// Supplies the packed contents without a source file: whatever the offset, the bytes are x,
// matching the loose copies.
int ReadSixteen(void*, uint64_t, void* buffer, size_t size)
{
    memset(buffer, 'x', size);
    return 0;
}

// Collects the archive in memory. The write position is separate from the length, so seeking back
// overwrites without truncating: after 100 bytes, a seek to 0 and a write of 16 leave 100 bytes
// and the position at 16.
struct VectorSink {
    std::vector<unsigned char> bytes;
    size_t at = 0;
    static int Write(void* user, const void* data, size_t size)
    {
        VectorSink* sink = static_cast<VectorSink*>(user);
        if (sink->bytes.size() < sink->at + size) sink->bytes.resize(sink->at + size);
        memcpy(sink->bytes.data() + sink->at, data, size);
        sink->at += size;
        return 0;
    }
    static int SeekStart(void* user, uint64_t position)
    {
        static_cast<VectorSink*>(user)->at = static_cast<size_t>(position);
        return 0;
    }
};

const std::string& LookupArchivePath()
{
    static std::string path;
    if (!path.empty()) return path;
    path = std::string(LOOKUP_ROOT) + ".zra";
    const std::string loose = std::string(LOOKUP_ROOT) + "/data";
    // The last loose name is written at the end of the loop and the archive after it, so a run
    // stopped during the loop is rebuilt next time. Changing only the contents or pack options
    // does not trigger a rebuild; delete the old files first.
    if (!std::filesystem::exists(path) || !std::filesystem::exists(loose + "/" + LookupName(LOOKUP_FILES - 1))) {
        std::filesystem::create_directories(loose);
        Zorvik::ARCHIVE_PACK_OPTIONS options = {};
        options.Version = 6;
        options.Compress = 0;
        Zorvik::ARCHIVE_PACKER* packer = Zorvik::CreateArchivePacker(&options);
        const Zorvik::PACK_TIMES times = {132000000000000000ull, 132000000000000000ull, 132500000000000000ull};
        const int data = Zorvik::PackerAddDirectory(packer, 0, "data", &times);
        for (int i = 0; i < LOOKUP_FILES; ++i) {
            Zorvik::PackerAddFile(packer, data, LookupName(i).c_str(), 16, &times, ReadSixteen, nullptr);
            // The temporary stream closes at the end of the statement, so only one loose file is
            // open at a time.
            std::ofstream(loose + "/" + LookupName(i), std::ios::binary) << "xxxxxxxxxxxxxxxx";
        }
        VectorSink sink;
        const Zorvik::PACK_SINK out = {&sink, VectorSink::Write, VectorSink::SeekStart};
        Zorvik::WriteArchive(packer, &out, nullptr, nullptr);
        Zorvik::DeleteArchivePacker(packer);
        std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(sink.bytes.data()),
                                                    static_cast<std::streamsize>(sink.bytes.size()));
    }
    return path;
}

} // namespace

static void BM_ArchiveFirstOpen100k(benchmark::State& state)
{
    const std::string& path = LookupArchivePath();
    // Names inside the archive use a backslash, unlike the loose paths below.
    const std::string name = "data\\" + LookupName(LOOKUP_FILES / 2);
    for (auto _ : state) {
        // A fresh zeroed ARCHIVE per iteration makes each pass repeat the full open, lookup and
        // close.
        Zorvik::ARCHIVE archive = {};
        if (Zorvik::OpenArchiveFile(&archive, path.c_str(), nullptr) != 0) state.SkipWithError("no archive");
        int size = 0;
        Zorvik::LocateArchiveFile(&archive, name.c_str(), nullptr, &size);
        benchmark::DoNotOptimize(size);
        Zorvik::CloseArchive(&archive);
    }
}
BENCHMARK(BM_ArchiveFirstOpen100k)->Unit(benchmark::kMillisecond);

// Opening and closing stay outside the loop; building the name string is timed, as it is in
// BM_LooseOpen100k.
static void BM_ArchiveLookup100k(benchmark::State& state)
{
    Zorvik::ARCHIVE archive = {};
    if (Zorvik::OpenArchiveFile(&archive, LookupArchivePath().c_str(), nullptr) != 0) state.SkipWithError("no archive");
    int i = 0;
    for (auto _ : state) {
        // 37 shares no factor with 100000, so the indices go 0, 37, 74 and on, and visit each name
        // once before repeating.
        const std::string name = "data\\" + LookupName(i++ * 37 % LOOKUP_FILES);
        int size = 0;
        Zorvik::LocateArchiveFile(&archive, name.c_str(), nullptr, &size);
        benchmark::DoNotOptimize(size);
    }
    Zorvik::CloseArchive(&archive);
}
BENCHMARK(BM_ArchiveLookup100k)->Unit(benchmark::kMicrosecond);

static void BM_LooseOpen100k(benchmark::State& state)
{
    // Called for its side effect: it creates the loose files if they are not there yet.
    LookupArchivePath();
    int i = 0;
    for (auto _ : state) {
        const std::string name = std::string(LOOKUP_ROOT) + "/data/" + LookupName(i++ * 37 % LOOKUP_FILES);
        FILE* file = fopen(name.c_str(), "rb");
        benchmark::DoNotOptimize(file);
        if (file != nullptr) fclose(file);
    }
}
BENCHMARK(BM_LooseOpen100k)->Unit(benchmark::kMicrosecond);
