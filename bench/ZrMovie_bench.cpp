// Theora decoding of a 640 x 480, 30 frames a second file made by ffmpeg
// (tests/data/make-movie.py): the library's decoder shown frame by frame
// (its thread decoding ahead into the stock, each frame converted to RGB),
// beside a bare libogg + libtheora loop over the same bytes, with and
// without the same BT.601 conversion, in one run.
#include "ZrBaseImage.h"
#include "ZrFile.h"
#include "ZrUseCLibOgg.h"

#include <benchmark/benchmark.h>

#include <ogg/ogg.h>
#include <theora/theoradec.h>

#include <stdlib.h>
#include <string.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

using namespace Zorvik;

namespace {

// 5 seconds at 30 frames a second. It has to agree with the length passed to the script in
// MovieBytes, as BareDecode compares its own count with it.
const int FRAMES = 150;

// Makes the movie on the first call and keeps it in memory for the rest of the process, so every
// benchmark here decodes identical bytes and none of them times the disk.
const std::string& MovieBytes()
{
    static std::string bytes;
    if (bytes.empty()) {
        char templ[] = "/tmp/zorvik-bench-movie-XXXXXX";
        const std::string folder = mkdtemp(templ);
        const std::string path = folder + "/movie.ogv";
        // The source folder is a macro that expands to a string literal, joined to its neighbours
        // at compile time. Without audio the file carries just the video that the bare loop
        // follows.
        const std::string make = "python3 " ZORVIK_SOURCE_DIR "/tests/data/make-movie.py '" + path +
                                 "' --width 640 --height 480 --seconds 5 --gop 64 --no-audio";
        if (system(make.c_str()) != 0) abort();
        std::ifstream in(path, std::ios::binary);
        std::stringstream s;
        s << in.rdbuf();
        bytes = s.str();
    }
    return bytes;
}

// One iteration is a whole playback: opening, frames 0 to 149 in order, and closing. The cost of
// opening and closing is therefore spread over the 150 frames.
void BM_LibraryTheoraFrames(benchmark::State& state)
{
    const std::string& bytes = MovieBytes();
    // Prepares the conversion tables ahead of the timed loop.
    InitColorConvertTables();
    for (auto _ : state) {
        FileStream stream;
        OpenMemoryToStream(&stream, bytes.data(), bytes.size());
        THEORA_DECODER* decoder = OpenTheoraDecoder(&stream, 10);
        if (decoder == nullptr) {
            state.SkipWithError("the movie did not open");
            return;
        }
        for (int frame = 0; frame < FRAMES; ++frame) ShowTheoraFrame(decoder, frame);
        CloseTheoraDecoder(decoder);
    }
    // A rate counter is divided by the elapsed time: 10 iterations in one second show as 1500
    // frames a second.
    state.counters["frames/s"] = benchmark::Counter(static_cast<double>(FRAMES) * state.iterations(),
                                                    benchmark::Counter::kIsRate);
}
// Wall-clock time is needed because the decoder works on a thread of its own, whose work the CPU
// time of the benchmark's thread would not include.
BENCHMARK(BM_LibraryTheoraFrames)->Unit(benchmark::kMillisecond)->UseRealTime();

// The plain decode loop a program would write, optionally converting each
// frame with the same tables.
void BareDecode(benchmark::State& state, bool convert)
{
    const std::string& bytes = MovieBytes();
    const COLOR_CONVERT_TABLES* t = GetColorConvertTables();
    std::vector<uint32_t> rgb(640 * 480);
    for (auto _ : state) {
        ogg_sync_state sync;
        ogg_sync_init(&sync);
        // The complete file goes into the sync buffer at once, so the page loop never has to ask
        // for more data and ends when no further page is found. ogg_sync_wrote must follow the
        // copy to tell libogg how many bytes are valid.
        char* buffer = ogg_sync_buffer(&sync, static_cast<long>(bytes.size()));
        memcpy(buffer, bytes.data(), bytes.size());
        ogg_sync_wrote(&sync, static_cast<long>(bytes.size()));
        th_info info;
        th_comment comment;
        th_setup_info* setup = nullptr;
        th_info_init(&info);
        th_comment_init(&comment);
        ogg_stream_state os;
        int streamReady = 0, headers = 0, frames = 0;
        th_dec_ctx* dec = nullptr;
        ogg_page page;
        ogg_packet packet;
        while (ogg_sync_pageout(&sync, &page) == 1) {
            // The serial number is known only from the first page, so the stream state is set up
            // there; pages with another serial number are passed over below.
            if (!streamReady) {
                ogg_stream_init(&os, ogg_page_serialno(&page));
                streamReady = 1;
            }
            if (ogg_page_serialno(&page) != os.serialno) continue;
            ogg_stream_pagein(&os, &page);
            while (ogg_stream_packetout(&os, &packet) == 1) {
                // A Theora stream starts with three header packets: identification, comments and
                // setup. The decoder can be allocated only after the third, and none of them
                // counts as a frame.
                if (headers < 3) {
                    th_decode_headerin(&info, &comment, &setup, &packet);
                    if (++headers == 3) dec = th_decode_alloc(&info, setup);
                    continue;
                }
                th_decode_packetin(dec, &packet, nullptr);
                // Receives pointers into the decoder's own buffers, not a copy, so the planes must
                // be used before the next packet is decoded. They are fetched in both variants,
                // which leaves the conversion as the only difference.
                th_ycbcr_buffer planes;
                th_decode_ycbcr_out(dec, planes);
                ++frames;
                if (!convert) continue;
                for (int y = 0; y < 480; ++y) {
                    const unsigned char* yr = planes[0].data + y * planes[0].stride;
                    // The chroma planes have half the width and height, so each sample serves a 2
                    // x 2 block of pixels: luma row 479 uses chroma row 239. Since 640 and 480 are
                    // multiples of 16, the coded frame has no border to skip.
                    const unsigned char* ur = planes[1].data + (y >> 1) * planes[1].stride;
                    const unsigned char* vr = planes[2].data + (y >> 1) * planes[2].stride;
                    for (int x = 0; x < 640; ++x) {
                        const int base = t->YTable[yr[x]];
                        const int u = ur[x >> 1], v = vr[x >> 1];
                        // The table entries are scaled by 16384, and the division removes that.
                        // The 512 keeps the index into Clamp from going negative: a sum of -163840
                        // gives -10 and reads entry 502. Red lands in bits 16 to 23, green in 8 to
                        // 15 and blue in 0 to 7.
                        rgb[y * 640 + x] = static_cast<uint32_t>(t->Clamp[(base + t->VRTable[v]) / 16384 + 512]) << 16 |
                                           static_cast<uint32_t>(t->Clamp[(base + t->UGTable[u] + t->VGTable[v]) / 16384 + 512]) << 8 |
                                           static_cast<uint32_t>(t->Clamp[(base + t->UBTable[u]) / 16384 + 512]);
                    }
                }
            }
        }
        benchmark::DoNotOptimize(rgb.data());
        if (frames != FRAMES) state.SkipWithError("unexpected frame count");
        // The decoder state, setup data and stream state are made anew in each iteration, so they
        // are freed here, inside the timing, just as the library's case includes its close.
        th_decode_free(dec);
        th_setup_free(setup);
        th_comment_clear(&comment);
        th_info_clear(&info);
        ogg_stream_clear(&os);
        ogg_sync_clear(&sync);
    }
    state.counters["frames/s"] = benchmark::Counter(static_cast<double>(FRAMES) * state.iterations(),
                                                    benchmark::Counter::kIsRate);
}

// Both run the same loop, so the gap between their rates is the cost of the colour conversion.
void BM_BareTheoraDecode(benchmark::State& state) { BareDecode(state, false); }
void BM_BareTheoraDecodeAndConvert(benchmark::State& state) { BareDecode(state, true); }
BENCHMARK(BM_BareTheoraDecode)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_BareTheoraDecodeAndConvert)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace
