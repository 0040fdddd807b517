// Sound under Wine: decode speed of each format through the conversion
// object beside the bare library in the same run (vorbisfile for Ogg Vorbis,
// the audio compression manager for MP3 and ADPCM WAVE, memcpy for plain
// PCM), and the time from PlaySoundHandle to the first sample that reaches
// the ALSA file sink. The files are those of tests/data/make-sound-data.sh;
// the sink must write to SINK_FILE (raw), e.g. with ALSA_CONFIG_PATH naming
//   </usr/share/alsa/alsa.conf>
//   pcm.!default { type file; slave.pcm "null"; file "SINK_FILE"; format "raw" }
// Run: cmake/wine-run.sh zorvik_sound_bench.exe DATA_DIR SINK_FILE [repeats]
// (both paths as Windows paths, e.g. Z:\...).
#include "ZrMemory.h"
#include "ZrSound.h"
#include "ZrSoundConvert.h"

#include <Zorvik.h>

#include "WinBenchSupport.h"

#include <windows.h>
#include <mmsystem.h>
#include <mmreg.h>
#include <msacm.h>
#include <vorbis/vorbisfile.h>

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <string>
#include <vector>

namespace {

// Loads the sample files into memory, times decoding each one whole through ConvertSoundImage and
// through a direct decoder or copy, and then measures how soon a played sound appears in the sink
// file. Measure accepts any callable that returns its output size in bytes, which is the shape
// OursOnce, BareVorbisOnce and BareAcmOnce share. The bare ACM runs need prepared input: the MP3
// gets a hand-built format and a skip past its leading tag, and SplitWave cuts format and data out
// of the ADPCM file. PlayLatency needs the library running, so it comes before EndLibrary.
std::string ReadAll(const std::string& path)
{
    std::string bytes;
    FILE* f = fopen(path.c_str(), "rb");
    if (f == nullptr) return bytes;
    char buffer[65536];
    for (size_t n; (n = fread(buffer, 1, sizeof(buffer), f)) > 0;) bytes.append(buffer, n);
    fclose(f);
    return bytes;
}

// Decodes the file whole through the conversion object; output bytes.
size_t OursOnce(const std::string& file)
{
    Zorvik::SOUND_WAVEFORMAT format;
    void* pcm = nullptr;
    size_t size = 0;
    if (Zorvik::ConvertSoundImage(file.data(), file.size(), nullptr, &format, &pcm, &size) != 0) return 0;
    // The converter allocates the PCM block and the caller owns it, so it goes back through the
    // library's own FreeMemory.
    Zorvik::FreeMemory(pcm);
    return size;
}

// The stream state behind the vorbisfile callbacks. The string is borrowed and has to outlive the
// decoder; at stays between 0 and its size.
struct MemoryFile {
    const std::string* bytes;
    size_t at;
};

size_t MemRead(void* out, size_t size, size_t count, void* source)
{
    MemoryFile* m = static_cast<MemoryFile*>(source);
    size_t n = size * count;
    // Reads are cut to what is left. Because at never passes the end, this unsigned subtraction
    // cannot wrap.
    if (n > m->bytes->size() - m->at) n = m->bytes->size() - m->at;
    memcpy(out, m->bytes->data() + m->at, n);
    m->at += n;
    // Like fread, this returns whole items rather than bytes, and 0 when the item size is 0.
    return size ? n / size : 0;
}

int MemSeek(void* source, ogg_int64_t offset, int origin)
{
    MemoryFile* m = static_cast<MemoryFile*>(source);
    const ogg_int64_t base = origin == SEEK_SET ? 0 : origin == SEEK_CUR ? m->at : m->bytes->size();
    // The position just past the last byte is allowed, because vorbisfile seeks to the end to
    // learn the length. Anything outside is refused and the position stays as it was.
    if (base + offset < 0 || base + offset > static_cast<ogg_int64_t>(m->bytes->size())) return -1;
    m->at = static_cast<size_t>(base + offset);
    return 0;
}

long MemTell(void* source) { return static_cast<long>(static_cast<MemoryFile*>(source)->at); }

size_t BareVorbisOnce(const std::string& file)
{
    MemoryFile m = {&file, 0};
    OggVorbis_File vf;
    // The null entry is the close callback: the string belongs to the caller, so ov_clear has
    // nothing to close.
    ov_callbacks callbacks = {MemRead, MemSeek, nullptr, MemTell};
    if (ov_open_callbacks(&m, &vf, nullptr, 0, callbacks) != 0) return 0;
    // ov_pcm_total counts samples per channel, and 4 bytes hold one 16-bit stereo pair: 44100
    // samples need 176400 bytes, plus 4096 to spare.
    std::vector<char> out(static_cast<size_t>(ov_pcm_total(&vf, -1)) * 4 + 4096);
    size_t done = 0;
    int section = 0;
    // ov_read hands out a small piece per call, so it is repeated until it returns 0 at the end or
    // a negative error. The 0, 2, 1 ask for little-endian, 16-bit, signed samples.
    for (long got; (got = ov_read(&vf, out.data() + done, static_cast<int>(std::min<size_t>(4096, out.size() - done)), 0, 2, 1,
                                  &section)) > 0;)
        done += static_cast<size_t>(got);
    ov_clear(&vf);
    return done;
}

// The ACM on a source format and its data, whole in one conversion.
size_t BareAcmOnce(const std::vector<unsigned char>& format, const unsigned char* data, size_t size)
{
    // Only the tag is set. acmFormatSuggest is told to keep it and fills in the rate, channels and
    // sample size that suit the source.
    WAVEFORMATEX pcm = {};
    pcm.wFormatTag = WAVE_FORMAT_PCM;
    WAVEFORMATEX* source = reinterpret_cast<WAVEFORMATEX*>(const_cast<unsigned char*>(format.data()));
    HACMSTREAM stream = nullptr;
    if (acmFormatSuggest(nullptr, source, &pcm, sizeof(pcm), ACM_FORMATSUGGESTF_WFORMATTAG) != 0 ||
        acmStreamOpen(&stream, nullptr, source, &pcm, nullptr, 0, 0, ACM_STREAMOPENF_NONREALTIME) != 0)
        return 0;
    DWORD outSize = 0;
    acmStreamSize(stream, static_cast<DWORD>(size), &outSize, ACM_STREAMSIZEF_SOURCE);
    // The size from acmStreamSize is an estimate, so the buffer gets 64 KiB more.
    std::vector<unsigned char> out(outSize + 65536);
    ACMSTREAMHEADER header = {};
    header.cbStruct = sizeof(header);
    header.pbSrc = const_cast<unsigned char*>(data);
    header.cbSrcLength = static_cast<DWORD>(size);
    header.pbDst = out.data();
    header.cbDstLength = static_cast<DWORD>(out.size());
    acmStreamPrepareHeader(stream, &header, 0);
    // START and END together mark the block as the entire stream, so the codec also gives out what
    // it would otherwise hold back for a next block.
    acmStreamConvert(stream, &header, ACM_STREAMCONVERTF_START | ACM_STREAMCONVERTF_END);
    // The length really written, not the estimate.
    const size_t produced = header.cbDstLengthUsed;
    acmStreamUnprepareHeader(stream, &header, 0);
    acmStreamClose(stream, 0);
    return produced;
}

// The "fmt " block and "data" of a RIFF/WAVE file (no checks: the bench's own files).
void SplitWave(const std::string& file, std::vector<unsigned char>* format, size_t* dataAt, size_t* dataSize)
{
    // Skips "RIFF", the file size and "WAVE", 4 bytes each. The walk stops at "data", so "fmt " is
    // picked up only if it comes earlier; without a "data" block the two outputs keep the caller's
    // values.
    size_t at = 12;
    while (at + 8 <= file.size()) {
        uint32_t size;
        memcpy(&size, file.data() + at + 4, 4);
        if (memcmp(file.data() + at, "fmt ", 4) == 0) format->assign(file.begin() + at + 8, file.begin() + at + 8 + size);
        if (memcmp(file.data() + at, "data", 4) == 0) {
            *dataAt = at + 8;
            *dataSize = size;
            return;
        }
        // Each block has an 8-byte header, and an odd body is followed by a pad byte: a size of 50
        // moves on by 58, a size of 51 by 60.
        at += 8 + size + (size & 1);
    }
}

// An MPEGLAYER3WAVEFORMAT for the bench's 192 kbit/s 44.1 kHz stereo file.
std::vector<unsigned char> Mp3Format()
{
    MPEGLAYER3WAVEFORMAT f = {};
    f.wfx.wFormatTag = WAVE_FORMAT_MPEGLAYER3;
    f.wfx.nChannels = 2;
    f.wfx.nSamplesPerSec = 44100;
    f.wfx.nAvgBytesPerSec = 192000 / 8;
    f.wfx.nBlockAlign = 1;
    f.wfx.cbSize = MPEGLAYER3_WFX_EXTRA_BYTES;
    f.wID = MPEGLAYER3_ID_MPEG;
    f.fdwFlags = MPEGLAYER3_FLAG_PADDING_OFF;
    // The frame length without padding: 144 * 192000 / 44100 is 626.9, cut to 626.
    f.nBlockSize = 626;
    f.nFramesPerBlock = 1;
    f.nCodecDelay = 1393;
    const unsigned char* p = reinterpret_cast<const unsigned char*>(&f);
    // Returned as raw bytes, so that BareAcmOnce can take it just as it takes the "fmt " block
    // from SplitWave.
    return std::vector<unsigned char>(p, p + sizeof(f));
}

// Calls once one time untimed and then repeats times under the clock, so repeats has to be above
// zero. Speed is counted in decoded output, not file size: 176400 bytes in 2 ms print as 88.2 MB/s
// and 500x real time.
template <class F>
void Measure(const char* name, int repeats, F once)
{
    size_t bytes = once(); // warm
    const double start = Seconds();
    for (int i = 0; i < repeats; ++i) bytes = once();
    const double each = (Seconds() - start) / repeats;
    // 176400 bytes are one second of the files' 44.1 kHz 16-bit stereo.
    printf("%-34s %8.3f ms  %7.1f MB/s  %6.0fx real time\n", name, each * 1000, bytes / each / 1e6,
           bytes / 176400.0 / each);
}

// Milliseconds from the play call to the first non-zero sample in the sink.
double PlayLatency(const std::string& sound, const std::string& sink)
{
    const int handle = Zorvik::LoadSoundToHandle(sound.c_str(), 1);
    if (handle == -1) return -1;
    // Write sharing is needed because the sink is still being written while it is read here.
    HANDLE file = CreateFileA(sink.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0, nullptr);
    if (file == INVALID_HANDLE_VALUE) return -1;
    // Reading starts at the present end of the sink, taken before the play call, so samples from
    // earlier sounds are not mistaken for this one.
    LARGE_INTEGER end = {};
    GetFileSizeEx(file, &end);
    LARGE_INTEGER at = end;
    SetFilePointerEx(file, at, nullptr, FILE_BEGIN);
    const double start = Seconds();
    Zorvik::PlaySoundHandle(handle, Zorvik::PLAYMODE_BACKGROUND, 1);
    double found = -1;
    std::vector<float> buffer(16384);
    // Gives up after two seconds and returns -1 if nothing but silence has arrived.
    while (found < 0 && Seconds() - start < 2.0) {
        DWORD got = 0;
        if (ReadFile(file, buffer.data(), static_cast<DWORD>(buffer.size() * 4), &got, nullptr) && got > 0) {
            // The raw sink data is read as 4-byte floats. Zeros are silence written before the
            // sound starts, so they are passed over.
            for (DWORD i = 0; i < got / 4; ++i)
                if (buffer[i] != 0) {
                    found = (Seconds() - start) * 1000;
                    break;
                }
        } else {
            // Gives up the time slice without a fixed wait, which would add its own length to the
            // measured delay.
            Sleep(0);
        }
    }
    CloseHandle(file);
    Zorvik::StopSoundHandle(handle);
    Zorvik::DeleteSoundHandle(handle);
    return found;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc < 3) {
        printf("usage: zorvik_sound_bench DATA_DIR SINK_FILE [repeats]\n");
        return 2;
    }
    const std::string dir = argv[1];
    const std::string sink = argv[2];
    const int repeats = argc > 3 ? atoi(argv[3]) : 20;
    Zorvik::ChangeWindowMode(1);
    if (Zorvik::InitLibrary() != 0) {
        printf("the library did not start\n");
        return 1;
    }
    const std::string wave = ReadAll(dir + "\\tone16.wav"), floatWave = ReadAll(dir + "\\tonefloat.wav");
    const std::string ogg = ReadAll(dir + "\\tone.ogg"), mp3 = ReadAll(dir + "\\tone.mp3"), adpcm = ReadAll(dir + "\\adpcm.wav");
    printf("one second of 44.1 kHz 16-bit stereo each, %d repeats\n", repeats);
    Measure("PCM WAVE, conversion object", repeats, [&] { return OursOnce(wave); });
    Measure("PCM WAVE, memcpy of the data", repeats, [&] {
        // 44 bytes is the header of a plain PCM WAVE: 12 for RIFF, 24 for the "fmt " block and 8
        // for the "data" header. Allocating the copy is part of the time.
        std::vector<char> copy(wave.size() - 44);
        memcpy(copy.data(), wave.data() + 44, copy.size());
        return copy.size();
    });
    Measure("float WAVE, conversion object", repeats, [&] { return OursOnce(floatWave); });
    Measure("Ogg Vorbis, conversion object", repeats, [&] { return OursOnce(ogg); });
    Measure("Ogg Vorbis, bare vorbisfile", repeats, [&] { return BareVorbisOnce(ogg); });
    Measure("MP3, conversion object (ACM)", repeats, [&] { return OursOnce(mp3); });
    // The length of the ID3v2 tag: a 10-byte header, then a size stored in four bytes of 7 bits
    // each, highest first. Bytes 0, 0, 2, 1 mean 2 * 128 + 1 = 257, so the audio would begin at
    // 267.
    const size_t id3 = 10 + ((mp3[6] & 0x7F) << 21 | (mp3[7] & 0x7F) << 14 | (mp3[8] & 0x7F) << 7 | (mp3[9] & 0x7F));
    const std::vector<unsigned char> mp3Format = Mp3Format();
    Measure("MP3, bare ACM", repeats, [&] {
        return BareAcmOnce(mp3Format, reinterpret_cast<const unsigned char*>(mp3.data()) + id3, mp3.size() - id3);
    });
    Measure("MS ADPCM WAVE, conversion object", repeats, [&] { return OursOnce(adpcm); });
    std::vector<unsigned char> adpcmFormat;
    size_t dataAt = 0, dataSize = 0;
    // Split once outside the measurement, so that only the conversion is timed.
    SplitWave(adpcm, &adpcmFormat, &dataAt, &dataSize);
    Measure("MS ADPCM WAVE, bare ACM", repeats, [&] {
        return BareAcmOnce(adpcmFormat, reinterpret_cast<const unsigned char*>(adpcm.data()) + dataAt, dataSize);
    });

    printf("device %s\n", Zorvik::GetSoundDeviceKind() == Zorvik::SOUND_DEVICE_XAUDIO2 ? "XAudio2" : "DirectSound");
    for (int i = 0; i < 5; ++i) {
        printf("play to first sample: %.1f ms\n", PlayLatency(dir + "\\tone16.wav", sink));
        // Gives the stopped sound's last samples time to reach the sink before the next round
        // notes where the file ends.
        Sleep(300);
    }
    Zorvik::EndLibrary();
    return 0;
}
