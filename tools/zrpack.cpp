// zrpack: builds the library's archive files from a folder, lists them and
// extracts them. Users of the library ship their data with it.
//
//   zrpack pack    FOLDER ARCHIVE [options]
//   zrpack list    ARCHIVE [options]
//   zrpack extract ARCHIVE FOLDER [options]
//
// The archive format, the keys and the compressor come from the library
// (ZrArchivePack, ZrArchiveFormat), and reading back goes through the same
// reader the library uses (ZrArchive_), so the tool and the library cannot
// disagree. Names are stored in one code page (932 by default): on Windows
// they are converted from the file system's Unicode names; on other systems
// they are taken byte for byte unless --utf8-names converts them from UTF-8.
#include "ZrArchivePack.h"
#include "ZrArchive_.h"
#include "ZrArchiveFormat.h"
#include "ZrFile.h"
#include "ZrString.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <system_error>
#include <vector>

#ifdef _WIN32
#include <windows.h>
#include <io.h>
#define ZRPACK_ISATTY(fd) _isatty(fd)
#else
#include <iconv.h>
#include <sys/stat.h>
#include <unistd.h>
#define ZRPACK_ISATTY(fd) isatty(fd)
#endif

namespace fs = std::filesystem;
using namespace Zorvik;

namespace {

// Filled once by ParseArguments and then passed as const to one command, which reads just the
// fields it needs. The defaults here are what a command sees when an option is not given.
struct Options {
    std::string command;
    std::vector<std::string> operands;
    int version = 6;
    std::string key;
    // Records that a key option was given. Pack and OpenForReading test this flag, not the text of
    // key, to choose between passing the string and passing null.
    bool haveKey = false;
    bool fixedKey = false;
    bool compress = true;
    // 0 means that no level was given. The option itself cannot produce it, because ParseArguments
    // accepts 1 to 9 only.
    int level = 0;
    // Used for packing only. Extract takes the code page from the archive's own character set, so
    // this setting has no effect there.
    uint32_t codePage = 932;
    // Has an effect on non-Windows systems only, where the two name conversions choose between raw
    // bytes and iconv. The Windows branches ignore it.
    bool utf8Names = false;
    bool quiet = false;
    bool verbose = false;
};

void Usage()
{
    std::fprintf(stderr,
                 "usage:\n"
                 "  zrpack pack FOLDER ARCHIVE [options]   build ARCHIVE from the files in FOLDER\n"
                 "  zrpack list ARCHIVE [options]          list the files in ARCHIVE\n"
                 "  zrpack extract ARCHIVE FOLDER [options] write the files of ARCHIVE into FOLDER\n"
                 "options:\n"
                 "  -v, --version N      archive version 0-6 (default 6; 0 and 1 store without compression)\n"
                 "  -k, --key-file FILE  read the key string from FILE (first line)\n"
                 "      --key-env NAME   read the key string from environment variable NAME\n"
                 "      --fixed-key      scramble with the built-in second key (opens with any key setting)\n"
                 "  -n, --no-compress    store every file as it is\n"
                 "  -l, --level N        compression effort 1-9 (default 6)\n"
                 "  -c, --code-page N    code page of the names: 932, 949, 950, 936, 65001 (default 932)\n"
                 "      --utf8           names in UTF-8 (code page 65001; version 4 or later)\n"
                 "      --utf8-names     names on disk are UTF-8 (non-Windows systems)\n"
                 "  -q, --quiet          no progress\n"
                 "      --verbose        list each file while packing\n");
}

// Accepts text only when strtol consumes all of it and the value lies in low to high, both
// included. "12x" stops at the x and is refused, and an empty text leaves end at its start and is
// refused too. A number too large for long is clamped by strtol to the limit of long, which the
// range check then refuses for the bounds used here. *out is left alone on failure.
bool ParseInt(const char* text, long low, long high, long* out)
{
    char* end = nullptr;
    const long value = std::strtol(text, &end, 10);
    if (end == text || *end != 0 || value < low || value > high) return false;
    *out = value;
    return true;
}

// Takes the first line as the key and ignores the rest. The file is read in binary, so a line
// ending in CR LF still carries its CR after getline. It is removed here, so "abc" saved with
// either kind of line ending gives the same key. The result tells only whether the file could be
// opened.
bool ReadKeyFile(const std::string& path, std::string* key)
{
    std::ifstream in(path, std::ios::binary);
    if (!in) return false;
    std::getline(in, *key);
    if (!key->empty() && key->back() == '\r') key->pop_back();
    return true;
}

// Returns 0 on success and -1 after a problem, upon which main prints the usage and exits with 2.
// argv[1] is taken as the command without a check; main judges it later, so a bad option is
// reported before an unknown command. Options and operands may be mixed in any order, and a
// repeated option overwrites the earlier value.
int ParseArguments(int argc, char** argv, Options* options)
{
    if (argc < 2) return -1;
    options->command = argv[1];
    for (int i = 2; i < argc; ++i) {
        const std::string arg = argv[i];
        // Hands out the argument after the option and moves i past it, so the loop does not see it
        // again as an operand. It is taken even when it begins with a dash: in "-v -1" the text
        // "-1" is consumed as the value and then refused by the range.
        auto value = [&](const char* name) -> const char* {
            if (i + 1 >= argc) {
                std::fprintf(stderr, "zrpack: %s needs a value\n", name);
                return nullptr;
            }
            return argv[++i];
        };
        long number = 0;
        if (arg == "-v" || arg == "--version") {
            const char* text = value("--version");
            if (text == nullptr || !ParseInt(text, 0, ARCHIVE_VERSION_MAX, &number)) {
                std::fprintf(stderr, "zrpack: the version must be 0 to %d\n", ARCHIVE_VERSION_MAX);
                return -1;
            }
            options->version = static_cast<int>(number);
        } else if (arg == "-k" || arg == "--key-file") {
            const char* text = value("--key-file");
            if (text == nullptr) return -1;
            if (!ReadKeyFile(text, &options->key)) {
                std::fprintf(stderr, "zrpack: cannot read the key file %s\n", text);
                return -1;
            }
            options->haveKey = true;
        } else if (arg == "--key-env") {
            const char* text = value("--key-env");
            if (text == nullptr) return -1;
            const char* key = std::getenv(text);
            if (key == nullptr) {
                std::fprintf(stderr, "zrpack: the environment variable %s is not set\n", text);
                return -1;
            }
            // Copied into a std::string at once, because the buffer getenv returns belongs to the
            // environment and may change later.
            options->key = key;
            options->haveKey = true;
        } else if (arg == "--fixed-key") {
            options->fixedKey = true;
        } else if (arg == "-n" || arg == "--no-compress") {
            options->compress = false;
        } else if (arg == "-l" || arg == "--level") {
            const char* text = value("--level");
            if (text == nullptr || !ParseInt(text, 1, 9, &number)) {
                std::fprintf(stderr, "zrpack: the level must be 1 to 9\n");
                return -1;
            }
            options->level = static_cast<int>(number);
        } else if (arg == "-c" || arg == "--code-page") {
            const char* text = value("--code-page");
            if (text == nullptr || !ParseInt(text, 1, 65535, &number)) {
                std::fprintf(stderr, "zrpack: the code page must be a number\n");
                return -1;
            }
            options->codePage = static_cast<uint32_t>(number);
        } else if (arg == "--utf8") {
            options->codePage = 65001;
        } else if (arg == "--utf8-names") {
            options->utf8Names = true;
        } else if (arg == "-q" || arg == "--quiet") {
            options->quiet = true;
        } else if (arg == "--verbose") {
            options->verbose = true;
        } else if (!arg.empty() && arg[0] == '-' && arg != "-") {
            std::fprintf(stderr, "zrpack: unknown option %s\n", arg.c_str());
            return -1;
        } else {
            options->operands.push_back(arg);
        }
    }
    // Checks that involve two options wait until the loop is done, since "--utf8 -v 3" and "-v 3
    // --utf8" must give the same answer.
    if (options->codePage == 65001 && options->version < 4) {
        std::fprintf(stderr, "zrpack: UTF-8 names need version 4 or later (the code page field)\n");
        return -1;
    }
    if (options->haveKey && options->fixedKey) {
        std::fprintf(stderr, "zrpack: --fixed-key and a key string exclude each other\n");
        return -1;
    }
    return 0;
}

// ---- Names between the file system and the archive's code page -------------------------

std::string DisplayName(const fs::path& path)
{
#ifdef _WIN32
    const std::wstring wide = path.wstring();
    // With a length of -1 the size returned counts the terminating zero. A size of 1 is therefore
    // an empty name, and 0 a failed conversion; both give an empty string.
    const int size = WideCharToMultiByte(CP_ACP, 0, wide.c_str(), -1, nullptr, 0, nullptr, nullptr);
    std::string out(size > 0 ? size - 1 : 0, '\0');
    if (size > 1) WideCharToMultiByte(CP_ACP, 0, wide.c_str(), -1, &out[0], size, nullptr, nullptr);
    return out;
#else
    return path.string();
#endif
}

#ifndef _WIN32
// Maps the code page numbers the tool knows to iconv's names. Null for another number makes both
// name conversions fail instead of storing bytes in the wrong encoding.
const char* IconvName(uint32_t codePage)
{
    switch (codePage) {
    case 932: return "CP932";
    case 949: return "CP949";
    case 950: return "CP950";
    case 936: return "CP936";
    case 65001: return "UTF-8";
    default: return nullptr;
    }
}

// Converts a whole string in one call. It returns false, with *out untouched, when iconv does not
// know an encoding or meets a byte sequence it cannot convert.
bool Iconv(const std::string& in, const char* to, const char* from, std::string* out)
{
    iconv_t converter = iconv_open(to, from);
    if (converter == reinterpret_cast<iconv_t>(-1)) return false;
    // Four output bytes for each input byte leave room for the names to grow: a half-width
    // katakana is one byte in CP932 and three in UTF-8. The extra 8 keep the buffer from being
    // empty for an empty name.
    std::string buffer(in.size() * 4 + 8, '\0');
    char* input = const_cast<char*>(in.data());
    size_t inputLeft = in.size();
    char* output = &buffer[0];
    size_t outputLeft = buffer.size();
    const size_t result = iconv(converter, &input, &inputLeft, &output, &outputLeft);
    iconv_close(converter);
    if (result == static_cast<size_t>(-1)) return false;
    // iconv lowers outputLeft by what it wrote, so the difference is the length of the result. A
    // three-byte UTF-8 kana gets a buffer of 3 * 4 + 8 = 20 bytes; in CP932 it takes 2, outputLeft
    // ends at 18 and the string is cut to 2.
    buffer.resize(buffer.size() - outputLeft);
    *out = buffer;
    return true;
}
#endif

// A file-system name as the archive stores it. false when it cannot be
// written in the code page.
bool ToArchiveName(const fs::path& name, const Options& options, std::string* out)
{
#ifdef _WIN32
    const std::wstring wide = name.wstring();
    BOOL lossy = FALSE;
    const int size = WideCharToMultiByte(options.codePage, 0, wide.c_str(), -1, nullptr, 0, nullptr, nullptr);
    if (size <= 0) return false;
    std::string bytes(size - 1, '\0');
    // lossy becomes TRUE when a character had to be replaced by the default character. Two
    // different names could then end up the same in the archive, so the name is refused. For UTF-8
    // the pointer must be null, because WideCharToMultiByte fails when it is given one with that
    // code page.
    WideCharToMultiByte(options.codePage, 0, wide.c_str(), -1, &bytes[0], size, nullptr,
                        options.codePage == CP_UTF8 ? nullptr : &lossy);
    if (lossy) return false;
    *out = bytes;
    return true;
#else
    if (!options.utf8Names) {
        *out = name.string();
        return true;
    }
    const char* target = IconvName(options.codePage);
    return target != nullptr && Iconv(name.string(), target, "UTF-8", out);
#endif
}

// An archive name as a file-system name.
bool FromArchiveName(const std::string& name, uint32_t codePage, bool utf8Names, fs::path* out)
{
#ifdef _WIN32
    (void)utf8Names;
    // MB_ERR_INVALID_CHARS makes the measuring call fail on bytes that are not valid in the code
    // page. The second call converts the same bytes and needs no flag.
    const int size = MultiByteToWideChar(codePage, MB_ERR_INVALID_CHARS, name.c_str(), -1, nullptr, 0);
    if (size <= 0) return false;
    std::wstring wide(size - 1, L'\0');
    MultiByteToWideChar(codePage, 0, name.c_str(), -1, &wide[0], size);
    *out = fs::path(wide);
    return true;
#else
    if (!utf8Names) {
        *out = fs::path(name);
        return true;
    }
    const char* source = IconvName(codePage);
    std::string converted;
    if (source == nullptr || !Iconv(name, "UTF-8", source, &converted)) return false;
    *out = fs::path(converted);
    return true;
#endif
}

// Gives a count of 100 ns steps since 1601, with fractions of a second dropped. 11644473600 is the
// number of seconds from 1601 to 1970, so a file dated exactly 1970-01-01 00:00 UTC becomes
// 116444736000000000.
uint64_t ToFileTime(fs::file_time_type time)
{
    // Seconds since 1970 through the system clock, then FILETIME units. The
    // clocks' epochs lie whole seconds apart; rounding their difference keeps
    // the moment between reading the two from moving a time by a second, so
    // the same folder gives the same archive on every run and target.
    using std::chrono::seconds;
    // If the clocks lie 100 s apart and the two readings give 99.9999998 s, rounding restores 100,
    // where flooring would give 99 and shift the times by a second. Being static, the value is
    // measured once and applies to all files of the run.
    static const seconds epochs = std::chrono::round<seconds>(fs::file_time_type::clock::now().time_since_epoch() -
                                                              std::chrono::system_clock::now().time_since_epoch());
    // floor rather than a plain cast, so that times before 1970 also round towards the past: -0.5
    // s becomes -1, not 0.
    const long long since1970 = std::chrono::floor<seconds>(time.time_since_epoch() - epochs).count();
    return static_cast<uint64_t>(since1970 + 11644473600LL) * 10000000ULL;
}

// ---- Progress -------------------------------------------------------------------------------

struct Progress {
    bool quiet = false;
    bool verbose = false;
    bool terminal = false;
    std::chrono::steady_clock::time_point last;
    // Compared by tenths. -1 / 10 is 0 in integer division, so in a log the first line appears at
    // 10% or with the last file, whichever comes first.
    int lastPercent = -1;
};

// Callback given to WriteArchive. The name is printed before the quiet test, so --verbose lists
// the files even together with --quiet.
void ShowProgress(void* user, uint64_t doneBytes, uint64_t totalBytes, int doneFiles, int totalFiles, const char* name)
{
    Progress* progress = static_cast<Progress*>(user);
    if (progress->verbose) std::fprintf(stderr, "  %s\n", name);
    if (progress->quiet) return;
    // With no bytes to pack, for example only empty files, the division is skipped and the
    // progress counts as 100%.
    const int percent = totalBytes > 0 ? static_cast<int>(doneBytes * 100 / totalBytes) : 100;
    const auto now = std::chrono::steady_clock::now();
    const bool last = doneFiles == totalFiles;
    if (progress->terminal) {
        // Redraws at most ten times a second, but the call for the last file gets through, so the
        // line ends at its final figures and gets its newline.
        if (!last && now - progress->last < std::chrono::milliseconds(100)) return;
        std::fprintf(stderr, "\r[%3d%%] %d/%d files, %.1f MiB   ", percent, doneFiles, totalFiles,
                     static_cast<double>(doneBytes) / 1048576.0);
        if (last) std::fprintf(stderr, "\n");
    } else {
        // Not a terminal (a log, a build): one line per tenth.
        if (percent / 10 == progress->lastPercent / 10 && !last) return;
        std::fprintf(stderr, "[%3d%%] %d/%d files, %.1f MiB\n", percent, doneFiles, totalFiles,
                     static_cast<double>(doneBytes) / 1048576.0);
        progress->lastPercent = percent;
    }
    progress->last = now;
}

// ---- pack ---------------------------------------------------------------------------------------

// Reads a file piece by piece, keeping the last file open.
struct FileSource {
    fs::path path;
};

// Read callback for the packer: fills buffer with exactly size bytes from offset, or returns -1. A
// file that has become shorter since the folder was scanned therefore ends in an error, not in
// padded data. The stream is static and shared by all sources, so calls must not overlap.
int ReadSource(void* user, uint64_t offset, void* buffer, size_t size)
{
    static std::ifstream stream;
    static const FileSource* current = nullptr;
    const FileSource* source = static_cast<const FileSource*>(user);
    // Opens a file only when the source changes, so reading one file in many pieces costs one
    // open. It also keeps a single handle in use, however many files the folder has. After a
    // failed open the stream is not open, so the next call tries again.
    if (current != source || !stream.is_open()) {
        stream.close();
        stream.clear();
        stream.open(source->path, std::ios::binary);
        current = source;
        if (!stream) return -1;
    }
    // A read that came up short leaves the fail bit set, and seekg would then do nothing.
    stream.clear();
    stream.seekg(static_cast<std::streamoff>(offset));
    stream.read(static_cast<char*>(buffer), static_cast<std::streamsize>(size));
    return stream.gcount() == static_cast<std::streamsize>(size) ? 0 : -1;
}

// Adapts a C FILE to the write and seek callbacks of PACK_SINK. Pack opens and closes the file;
// the sink only borrows it.
struct FileSink {
    std::FILE* file = nullptr;
    static int Write(void* user, const void* data, size_t size)
    {
        return std::fwrite(data, 1, size, static_cast<FileSink*>(user)->file) == size ? 0 : -1;
    }
    static int SeekStart(void* user, uint64_t position)
    {
        std::FILE* file = static_cast<FileSink*>(user)->file;
#ifdef _WIN32
        // The 64-bit seek is needed because long has 32 bits on Windows, and plain fseek could not
        // reach positions beyond 2 GiB.
        return _fseeki64(file, static_cast<long long>(position), SEEK_SET) == 0 ? 0 : -1;
#else
        return fseeko(file, static_cast<off_t>(position), SEEK_SET) == 0 ? 0 : -1;
#endif
    }
};

// Creates the file or empties an existing one. Windows paths are wide strings, hence _wfopen,
// which opens names that the ANSI code page cannot express.
std::FILE* OpenForWriting(const fs::path& path)
{
#ifdef _WIN32
    return _wfopen(path.c_str(), L"wb");
#else
    return std::fopen(path.c_str(), "wb");
#endif
}

// Works in three stages: walk the folder and register its entries with the packer, write
// everything to a temporary file, then rename that file to the archive's name. File contents are
// read through ReadSource, not during the walk. Returns 2 for wrong operands, 1 for a failure and
// 0 for success.
int Pack(const Options& options)
{
    if (options.operands.size() != 2) {
        Usage();
        return 2;
    }
    const fs::path folder = options.operands[0];
    const fs::path archivePath = options.operands[1];
    std::error_code error;
    if (!fs::is_directory(folder, error)) {
        std::fprintf(stderr, "zrpack: %s is not a folder\n", DisplayName(folder).c_str());
        return 1;
    }
    ARCHIVE_PACK_OPTIONS packOptions = {};
    packOptions.Version = options.version;
    packOptions.KeyString = options.haveKey ? options.key.c_str() : nullptr;
    packOptions.KeyKind = options.fixedKey ? PACK_KEY_FALLBACK : PACK_KEY_DERIVED;
    packOptions.Compress = options.compress ? 1 : 0;
    packOptions.Level = options.level;
    packOptions.CodePage = options.codePage;
    // The deleter is tied to the pointer because the function has many early returns.
    std::unique_ptr<ARCHIVE_PACKER, void (*)(ARCHIVE_PACKER*)> packer(CreateArchivePacker(&packOptions),
                                                                      DeleteArchivePacker);
    if (!packer) {
        std::fprintf(stderr, "zrpack: out of memory\n");
        return 1;
    }

    // Walk the folder breadth first, each folder's entries in name order.
    std::vector<std::unique_ptr<FileSource>> sources;
    // Folders still to be read, each with the packer node its entries belong under; entries of
    // FOLDER itself get 0. The list grows while it is walked, which gives the breadth-first order.
    std::vector<std::pair<fs::path, int>> pending = {{folder, 0}};
    const fs::path absoluteArchive = fs::absolute(archivePath, error);
    size_t files = 0;
    for (size_t next = 0; next < pending.size(); ++next) {
        // A copy, not a reference: the push_back further down can reallocate pending and would
        // leave a reference invalid.
        const fs::path directory = pending[next].first;
        const int parent = pending[next].second;
        std::vector<fs::directory_entry> entries;
        fs::directory_iterator it(directory, error);
        if (error) {
            std::fprintf(stderr, "zrpack: cannot read the folder %s: %s\n", DisplayName(directory).c_str(),
                         error.message().c_str());
            return 1;
        }
        for (const fs::directory_entry& entry : it) entries.push_back(entry);
        // A directory iterator returns entries in no fixed order. Sorting makes the order in the
        // archive repeatable.
        std::sort(entries.begin(), entries.end(),
                  [](const fs::directory_entry& a, const fs::directory_entry& b) { return a.path() < b.path(); });
        for (const fs::directory_entry& entry : entries) {
            // Compares the files themselves, not the spelling of the paths, so an archive from an
            // earlier run inside FOLDER is found however it was named on the command line. When
            // there is no such archive yet, the result is false and the entry is packed.
            if (fs::equivalent(entry.path(), absoluteArchive, error)) continue; // the archive being written
            std::string name;
            if (!ToArchiveName(entry.path().filename(), options, &name)) {
                std::fprintf(stderr, "zrpack: %s cannot be written in code page %u\n",
                             DisplayName(entry.path()).c_str(), options.codePage);
                return 1;
            }
            PACK_TIMES times = {};
            times.LastWrite = ToFileTime(entry.last_write_time(error));
            // All three times come from the last write. Access times change by merely reading a
            // file, and storing them would make two archives of an unchanged folder differ.
            times.Creation = times.LastAccess = times.LastWrite;
            int node;
            if (entry.is_directory(error)) {
                node = PackerAddDirectory(packer.get(), parent, name.c_str(), &times);
                // A folder is queued only when the packer accepted it, because its node is the
                // parent of all its entries. A negative node is reported below, for folders and
                // files alike.
                if (node >= 0) pending.push_back({entry.path(), node});
            } else if (entry.is_regular_file(error)) {
                sources.push_back(std::make_unique<FileSource>(FileSource{entry.path()}));
                node = PackerAddFile(packer.get(), parent, name.c_str(), entry.file_size(error), &times, ReadSource,
                                     sources.back().get());
                ++files;
            } else {
                std::fprintf(stderr, "zrpack: skipping %s (not a file or folder)\n", DisplayName(entry.path()).c_str());
                continue;
            }
            if (node < 0) {
                std::fprintf(stderr, "zrpack: %s: %s\n", DisplayName(entry.path()).c_str(), GetPackerError(packer.get()));
                return 1;
            }
        }
    }

    // Created after the walk, so the walk cannot pick up this run's temporary file. The suffix is
    // added to the full path, data.bin becoming data.bin.partial, which keeps both names in one
    // folder and lets the rename replace the archive in one step. Until then an older archive
    // stays as it was.
    const fs::path temporary = archivePath.string() + ".partial";
    FileSink sink;
    sink.file = OpenForWriting(temporary);
    if (sink.file == nullptr) {
        std::fprintf(stderr, "zrpack: cannot create %s\n", DisplayName(temporary).c_str());
        return 1;
    }
    Progress progress;
    progress.quiet = options.quiet;
    progress.verbose = options.verbose;
    progress.terminal = ZRPACK_ISATTY(2) != 0;
    PACK_SINK out = {&sink, FileSink::Write, FileSink::SeekStart};
    const int written = WriteArchive(packer.get(), &out, ShowProgress, &progress);
    // Closed before anything else happens, whatever the outcome: buffered data may fail to reach
    // the disk only now, and Windows does not remove or rename a file that is still open this way.
    const bool closed = std::fclose(sink.file) == 0;
    if (written != 0 || !closed) {
        std::fprintf(stderr, "zrpack: %s\n", written != 0 ? GetPackerError(packer.get()) : "writing the archive failed");
        fs::remove(temporary, error);
        return 1;
    }
    fs::rename(temporary, archivePath, error);
    if (error) {
        std::fprintf(stderr, "zrpack: cannot rename to %s: %s\n", DisplayName(archivePath).c_str(), error.message().c_str());
        fs::remove(temporary, error);
        return 1;
    }
    int compressed = 0;
    uint64_t raw = 0, stored = 0;
    GetPackerStats(packer.get(), &compressed, &raw, &stored);
    if (!options.quiet)
        std::fprintf(stderr, "zrpack: %zu files, %.1f MiB into %.1f MiB (%d compressed), version %d\n", files,
                     static_cast<double>(raw) / 1048576.0, static_cast<double>(stored) / 1048576.0, compressed,
                     options.version);
    return 0;
}

// ---- list / extract ------------------------------------------------------------------------------

struct OpenedArchive {
    ARCHIVE archive = {};
    bool open = false;
    ~OpenedArchive()
    {
        if (open) CloseArchive(&archive);
    }
};

// Opens the archive for List and Extract. The test for existence only selects the message after a
// failure; the result is -1 in both cases.
int OpenForReading(const Options& options, const std::string& path, OpenedArchive* opened)
{
    const char* key = options.haveKey ? options.key.c_str() : nullptr;
    if (OpenArchiveFile(&opened->archive, path.c_str(), key) != 0) {
        std::error_code error;
        if (!fs::exists(path, error))
            std::fprintf(stderr, "zrpack: %s does not exist\n", path.c_str());
        else
            std::fprintf(stderr, "zrpack: %s is not an archive, is damaged, or needs another key\n", path.c_str());
        return -1;
    }
    opened->open = true;
    // The names are read as the archive stores them, never converted.
    SetCharSet(opened->archive.CharSet);
    return 0;
}

// Calls visit(inner path, info) for every entry, folders before their contents.
template <class Visit>
int WalkArchive(ARCHIVE* archive, const std::string& prefix, int depth, Visit visit)
{
    if (depth > 256) return -1; // a folder loop in a damaged archive
    // The folder is read completely and its search closed before anything is visited, so no more
    // than one search is open at a time, however deep the folders go.
    std::vector<FILEFINDINFO> entries;
    FILEFINDINFO info;
    ARCFIND* find = FindArchiveFirst(archive, (prefix + "*").c_str(), &info);
    if (find == nullptr) return 0;
    do {
        if (std::strcmp(info.Name, ".") != 0 && std::strcmp(info.Name, "..") != 0) entries.push_back(info);
    } while (FindArchiveNext(find, &info) == 0);
    FindArchiveClose(find);
    for (const FILEFINDINFO& entry : entries) {
        const std::string path = prefix + entry.Name;
        if (visit(path, entry) != 0) return -1;
        if (entry.DirFlag && WalkArchive(archive, path + "\\", depth + 1, visit) != 0) return -1;
    }
    return 0;
}

// Prints one line per entry, folders marked by a trailing backslash and left out of both totals.
// If the walk breaks off, the totals cover what was reached, and the exit code is 1.
int List(const Options& options)
{
    if (options.operands.size() != 1) {
        Usage();
        return 2;
    }
    OpenedArchive opened;
    if (OpenForReading(options, options.operands[0], &opened) != 0) return 1;
    std::printf("version %d, code page %llu\n", opened.archive.Header.Version,
                static_cast<unsigned long long>(opened.archive.Header.CodePage));
    uint64_t total = 0;
    int files = 0;
    const int result = WalkArchive(&opened.archive, "", 0, [&](const std::string& path, const FILEFINDINFO& info) {
        std::printf("%04d-%02d-%02d %02d:%02d %12lld  %s%s\n", info.LastWriteTime.Year, info.LastWriteTime.Mon,
                    info.LastWriteTime.Day, info.LastWriteTime.Hour, info.LastWriteTime.Min,
                    static_cast<long long>(info.Size), path.c_str(), info.DirFlag ? "\\" : "");
        if (!info.DirFlag) {
            total += static_cast<uint64_t>(info.Size);
            ++files;
        }
        return 0;
    });
    std::printf("%d files, %llu bytes\n", files, static_cast<unsigned long long>(total));
    if (result != 0) {
        std::fprintf(stderr, "zrpack: the archive's folders are damaged\n");
        return 1;
    }
    return 0;
}

// A name from an archive must stay inside the output folder.
bool IsSafeName(const char* name, int charSet)
{
    if (name[0] == 0 || std::strcmp(name, ".") == 0 || std::strcmp(name, "..") == 0) return false;
    for (const unsigned char* p = reinterpret_cast<const unsigned char*>(name); *p != 0; ++p) {
        // In a double-byte code page the second byte can have the value of a backslash. One CP932
        // kanji is 95 5C in hex: 95 is a lead byte, so both bytes are passed over and the name is
        // not refused for a separator it does not contain. The test of p[1] keeps a lead byte at
        // the very end from carrying the loop past the terminating zero.
        if (IsLeadByte(*p, charSet) && p[1] != 0) {
            ++p;
            continue;
        }
        if (*p == '/' || *p == '\\' || *p == ':' || *p < 0x20) return false;
    }
    return true;
}

// Recreates the tree under the output folder while WalkArchive runs. The first entry that fails
// stops the extraction, and what was written before it stays on disk. Existing files with the same
// names are overwritten.
int Extract(const Options& options)
{
    if (options.operands.size() != 2) {
        Usage();
        return 2;
    }
    OpenedArchive opened;
    if (OpenForReading(options, options.operands[0], &opened) != 0) return 1;
    const fs::path root = options.operands[1];
    std::error_code error;
    fs::create_directories(root, error);
    if (!fs::is_directory(root, error)) {
        std::fprintf(stderr, "zrpack: cannot create the folder %s\n", DisplayName(root).c_str());
        return 1;
    }
    const uint32_t codePage = static_cast<uint32_t>(ArchiveCodePageFromCharSet(opened.archive.CharSet));
    // Maps a folder's path inside the archive, without a trailing backslash, to the folder on
    // disk. Names are thus converted one part at a time, and the separators of the archive never
    // reach the file system. The empty key is the top level.
    std::map<std::string, fs::path> folders = {{"", root}};
    std::vector<char> buffer(1 << 20);
    int files = 0;
    Progress progress;
    progress.quiet = options.quiet;
    progress.terminal = ZRPACK_ISATTY(2) != 0;
    const int result = WalkArchive(&opened.archive, "", 0, [&](const std::string& path, const FILEFINDINFO& info) {
        // The parent is found from the length of the name, not by searching for the last
        // backslash, which could be the second byte of a character. For "a\b\c.txt" the path has 9
        // bytes and the name 5, so split is 4 and the parent is the first 3 bytes, "a\b".
        const size_t split = path.size() - std::strlen(info.Name);
        const std::string parentKey = split > 0 ? path.substr(0, split - 1) : "";
        fs::path name;
        if (!IsSafeName(info.Name, opened.archive.CharSet) ||
            !FromArchiveName(info.Name, codePage, options.utf8Names, &name) || folders.count(parentKey) == 0) {
            std::fprintf(stderr, "zrpack: refusing the unsafe or unreadable name %s\n", path.c_str());
            return -1;
        }
        // The parent is known to be in the map, as the test above counted it and folders are
        // visited before their contents. The lookup therefore adds no entry.
        const fs::path target = folders[parentKey] / name;
        if (info.DirFlag) {
            fs::create_directories(target, error);
            if (error) {
                std::fprintf(stderr, "zrpack: cannot create %s: %s\n", DisplayName(target).c_str(), error.message().c_str());
                return -1;
            }
            folders[path] = target;
            return 0;
        }
        ARCSTREAM stream;
        if (OpenArchiveStream(&stream, &opened.archive, path.c_str(), 0) != 0) {
            std::fprintf(stderr, "zrpack: %s cannot be read (damaged data)\n", path.c_str());
            return -1;
        }
        std::FILE* out = OpenForWriting(target);
        if (out == nullptr) {
            CloseArchiveStream(&stream);
            std::fprintf(stderr, "zrpack: cannot create %s\n", DisplayName(target).c_str());
            return -1;
        }
        uint64_t written = 0;
        bool ok = true;
        for (;;) {
            const size_t got = ReadArchiveStream(&stream, buffer.data(), buffer.size());
            if (got == 0) break;
            // After a failed write the remaining data is still read but no longer written, because
            // ok cuts off the fwrite.
            ok = ok && std::fwrite(buffer.data(), 1, got, out) == got;
            written += got;
        }
        CloseArchiveStream(&stream);
        // fclose stands first so that it runs even when ok is already false; the other order would
        // leave the file open.
        ok = std::fclose(out) == 0 && ok;
        // Reading ends at the first 0, which does not tell a complete file from one cut short.
        // Comparing the count with the size in the directory does.
        if (!ok || written != static_cast<uint64_t>(info.Size)) {
            std::fprintf(stderr, "zrpack: %s: %s\n", path.c_str(), ok ? "the archive is truncated" : "writing failed");
            return -1;
        }
        ++files;
        if (options.verbose) std::fprintf(stderr, "  %s\n", path.c_str());
        return 0;
    });
    if (result != 0) return 1;
    if (!options.quiet) std::fprintf(stderr, "zrpack: %d files extracted\n", files);
    return 0;
}

} // namespace

// Exit codes: 0 for success or requested help, 1 when a command failed, 2 for a command line that
// could not be used. Help is compared as a command, so it is recognized only as the first
// argument.
int main(int argc, char** argv)
{
    Options options;
    if (ParseArguments(argc, argv, &options) != 0) {
        Usage();
        return 2;
    }
    if (options.command == "pack") return Pack(options);
    if (options.command == "list") return List(options);
    if (options.command == "extract") return Extract(options);
    if (options.command == "-h" || options.command == "--help" || options.command == "help") {
        Usage();
        return 0;
    }
    std::fprintf(stderr, "zrpack: unknown command %s\n", options.command.c_str());
    Usage();
    return 2;
}
