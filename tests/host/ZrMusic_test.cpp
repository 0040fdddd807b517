// Host tests of ZrMusic: which files pass as standard MIDI files (the chunk
// walk stays within the file, hostile headers are refused). The load's
// refusals are in ZrSound_test.cpp, which starts a device.
#include "ZrMusic.h"

#include <gtest/gtest.h>

#include <string>

using namespace Zorvik;

namespace {

std::string Be32(uint32_t v) { return std::string{char(v >> 24), char((v >> 16) & 255), char((v >> 8) & 255), char(v & 255)}; }
std::string Be16(uint32_t v) { return std::string{char((v >> 8) & 255), char(v & 255)}; }

std::string Header(uint32_t length, unsigned format, unsigned tracks, unsigned division)
{
    return "MThd" + Be32(length) + Be16(format) + Be16(tracks) + Be16(division) + std::string(length > 6 ? length - 6 : 0, '\0');
}

// One track: a note on and off, then the end of the track.
const std::string TRACK_EVENTS = std::string("\x00\x90\x3c\x64\x60\x80\x3c\x00\x00\xff\x2f\x00", 12);
std::string Track(const std::string& events = TRACK_EVENTS) { return "MTrk" + Be32(uint32_t(events.size())) + events; }

} // namespace

TEST(ZrMusicFile, StandardMidiFilesAndHostileOnes)
{
    struct Case {
        const char* what;
        std::string bytes;
        int result;
    } cases[] = {
        {"format 0", Header(6, 0, 1, 96) + Track(), 0},
        {"format 1, two tracks, a longer header, an unknown chunk", Header(8, 1, 2, 480) + "XFIH" + Be32(2) + "ab" + Track() + Track(), 0},
        {"no track chunk", Header(6, 0, 1, 96), -1},
        {"not MThd", "RIFF" + Header(6, 0, 1, 96).substr(4) + Track(), -1},
        {"format 3", Header(6, 3, 1, 96) + Track(), -1},
        {"no tracks counted", Header(6, 1, 0, 96) + Track(), -1},
        {"division 0", Header(6, 0, 1, 0) + Track(), -1},
        {"header longer than the file", "MThd" + Be32(0xFFFFFFF0u) + Be16(0) + Be16(1) + Be16(96), -1},
        {"track longer than the file", Header(6, 0, 1, 96) + "MTrk" + Be32(0x7FFFFFFF) + TRACK_EVENTS, -1},
        {"a torn chunk header at the end", Header(6, 0, 1, 96) + Track() + "MTr", -1},
        {"truncated header", Header(6, 0, 1, 96).substr(0, 12), -1},
    };
    for (const Case& c : cases) EXPECT_EQ(CheckMidiFile(c.bytes.data(), c.bytes.size()), c.result) << c.what;
    EXPECT_EQ(CheckMidiFile(nullptr, 0), -1);
}
