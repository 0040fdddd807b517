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

// The three vectors run in parallel: blocks[i] and zblocks[i] are compressed from files[i]. The
// byte totals are sums over all files. For level 9 only the total is kept, because those blocks
// serve the ratio and are never decoded.
struct Corpus {
    std::vector<std::string> files;
    std::vector<std::vector<unsigned char>> blocks;  // ours, level 6
    std::vector<std::vector<unsigned char>> zblocks; // zlib, level 6
    size_t rawBytes = 0, blockBytes = 0, zlibBytes = 0, blockBytes9 = 0;
};

// Reads and compresses the tree on the first call and hands out the same static object afterwards.
// The benchmarks call it before their timed loops, so neither disk access nor this preparation
// counts in their times.
const Corpus& GetCorpus()
{
    static Corpus corpus;
    if (!corpus.files.empty()) return corpus;
    const char* env = std::getenv("ZR_BENCH_TREE");
    std::string roots = env != nullptr ? env : "/usr/include/c++:/usr/share/pixmaps:/usr/share/icons/hicolor";
    // The limit is tested before a file is read, not after, so the last file may pass it: with 23
    // MiB loaded, an 8 MiB file still goes in and makes 31 MiB.
    const size_t limit = 24u << 20;
    std::stringstream split(roots);
    std::string root;
    while (std::getline(split, root, ':') && corpus.rawBytes < limit) {
        std::error_code error;
        // The error_code overloads keep a missing or unreadable folder from throwing; its walk
        // ends and the next root is tried.
        for (auto it = std::filesystem::recursive_directory_iterator(root, error);
             !error && it != std::filesystem::recursive_directory_iterator() && corpus.rawBytes < limit; it.increment(error)) {
            // The 8 MiB cap matches the output buffers of the benchmarks below, so raise them
            // together. A failed file_size returns the largest uintmax_t and is dropped by the
            // same test.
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
        // Trimmed to the written length, because the decoder takes block.size() as its input
        // length.
        block.resize(static_cast<size_t>(size));
        corpus.blockBytes += block.size();
        corpus.blocks.push_back(std::move(block));
        std::vector<unsigned char> block9(Zorvik::CompressBlockBound(file.size()));
        corpus.blockBytes9 += static_cast<size_t>(
            Zorvik::CompressBlock(file.data(), file.size(), block9.data(), block9.size(), 9));
        // In and out parameter: the buffer's capacity before compress2, the compressed length
        // after it.
        uLongf zsize = compressBound(static_cast<uLong>(file.size()));
        std::vector<unsigned char> z(zsize);
        compress2(z.data(), &zsize, reinterpret_cast<const Bytef*>(file.data()), static_cast<uLong>(file.size()), 6);
        z.resize(zsize);
        corpus.zlibBytes += z.size();
        corpus.zblocks.push_back(std::move(z));
    }
    return corpus;
}

// Throughput counts uncompressed bytes in every benchmark, which makes the rates comparable. The
// ratios are compressed over raw, so smaller is better: 24 MiB packed into 6 gives 0.25.
void SetRatios(benchmark::State& state, const Corpus& corpus)
{
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * corpus.rawBytes));
    state.counters["MiB"] = static_cast<double>(corpus.rawBytes) / 1048576.0;
    state.counters["files"] = static_cast<double>(corpus.files.size());
    state.counters["ratio_zr6"] = static_cast<double>(corpus.blockBytes) / static_cast<double>(corpus.rawBytes);
    state.counters["ratio_zr9"] = static_cast<double>(corpus.blockBytes9) / static_cast<double>(corpus.rawBytes);
    state.counters["ratio_zlib6"] = static_cast<double>(corpus.zlibBytes) / static_cast<double>(corpus.rawBytes);
}

void BM_DecompressBlock(benchmark::State& state)
{
    const Corpus& corpus = GetCorpus();
    // One buffer, allocated outside the timing and overwritten by each block.
    std::vector<unsigned char> out(8u << 20);
    for (auto _ : state) {
        for (const auto& block : corpus.blocks)
            benchmark::DoNotOptimize(Zorvik::DecompressBlockChecked(block.data(), block.size(), out.data(), out.size()));
        // Makes the compiler treat the decoded bytes as read, so the writes can't be dropped.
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
            // Must be reset for each block, since uncompress replaces it with the decoded length.
            // Carried over from a 10 KB file, it would make a following 20 KB file fail for lack
            // of room.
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
// Fixed at two passes over the tree, instead of letting the library choose a count from the
// measured time.
BENCHMARK(BM_CompressBlockLevel6)->Unit(benchmark::kMillisecond)->Iterations(2);

} // namespace
