// Fuzz target: the archive-as-folder lookup of the file layer. A scratch
// folder holds "data.zra" (a small tree packed once) beside a loose folder
// "loose"; any path the input spells is opened, searched and made the
// current directory through the archive-aware set. Whatever opens must read
// as one of the files that are there, byte for byte.
#include "ZrArchivePack.h"
#include "ZrArchive_.h"
#include "ZrFile.h"
#include "ZrString.h"

#include "FuzzCheck.h"

#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <set>
#include <string>
#include <vector>

using namespace Zorvik;

namespace {

// One file of the packed tree; its bytes are served to the packer by ReadTreeFile and kept in
// KnownContents as an accepted result.
struct TreeFile {
    const char* path;   // inside the archive; '\\' separates
    std::string bytes;
};

// PackTree gives the packer the address of each element, so the vector must not be resized before
// WriteArchive has finished.
std::vector<TreeFile>& Tree()
{
    static std::vector<TreeFile> tree = {
        {"A.BMP", "archived A"},
        {"sub\\b.txt", std::string(3000, 'b')},
        {"sub\\deep\\c.bin", "deep inside"},
        {"\x95\x5C.txt", "a Shift-JIS name ending in 0x5C"},
        {"empty", ""},
    };
    return tree;
}

// Whole contents of the files written by PackTree and WriteLoose. What a handle reads is looked up
// by content, not by path, so one file served under another's name still passes.
std::set<std::string> KnownContents;
std::string Scratch;
char ScratchFull[FULLPATH_MAX];   // the scratch folder as the archive layer spells it

// Read callback whose user pointer is a TreeFile. It copies the full size or returns -1; there is
// no short read.
int ReadTreeFile(void* user, uint64_t offset, void* buffer, size_t size)
{
    const std::string& bytes = static_cast<TreeFile*>(user)->bytes;
    if (offset + size > bytes.size()) return -1;
    memcpy(buffer, bytes.data() + offset, size);
    return 0;
}

// Callbacks that let WriteArchive write to a stdio file; both return 0 on success, and a short
// write counts as failure.
struct FileSink {
    FILE* file;
    static int Write(void* user, const void* data, size_t size)
    {
        return fwrite(data, 1, size, static_cast<FileSink*>(user)->file) == size ? 0 : -1;
    }
    static int SeekStart(void* user, uint64_t position)
    {
        return fseek(static_cast<FileSink*>(user)->file, (long)position, SEEK_SET);
    }
};

// Directories are added first because their returned numbers are the parents of the files; 0 is
// the root.
void PackTree(const std::string& path)
{
    ARCHIVE_PACK_OPTIONS options = {};
    options.Version = 6;
    options.Compress = 1;
    options.KeyKind = PACK_KEY_DERIVED;
    options.CodePage = 932;
    ARCHIVE_PACKER* packer = CreateArchivePacker(&options);
    if (packer == nullptr) abort();
    const PACK_TIMES times = {132000000000000000ull, 132000000000000000ull, 132500000000000000ull};
    const int sub = PackerAddDirectory(packer, 0, "sub", &times);
    const int deep = PackerAddDirectory(packer, sub, "deep", &times);
    for (TreeFile& file : Tree()) {
        const std::string name = file.path;
        const size_t cut = name.rfind('\\');
        // The second byte of this Shift-JIS character is 0x5C, the same as a backslash, so rfind
        // would split the name inside the character. Such a name stays whole and goes in the root.
        const bool sjis = (unsigned char)name[0] == 0x95;
        // "sub\deep\c.bin" matches the nine-byte prefix and lands in deep as "c.bin"; "sub\b.txt"
        // lands in sub as "b.txt".
        const int parent = sjis || cut == std::string::npos ? 0 : (name.compare(0, 9, "sub\\deep\\") == 0 ? deep : sub);
        const std::string leaf = sjis || cut == std::string::npos ? name : name.substr(cut + 1);
        if (PackerAddFile(packer, parent, leaf.c_str(), file.bytes.size(), &times, ReadTreeFile, &file) < 0) abort();
        KnownContents.insert(file.bytes);
    }
    FileSink sink = {fopen(path.c_str(), "wb")};
    if (sink.file == nullptr) abort();
    PACK_SINK out = {&sink, FileSink::Write, FileSink::SeekStart};
    if (WriteArchive(packer, &out, nullptr, nullptr) != 0) abort();
    fclose(sink.file);
    DeleteArchivePacker(packer);
}

void WriteLoose(const std::string& path, const std::string& bytes)
{
    FILE* file = fopen(path.c_str(), "wb");
    if (file == nullptr) abort();
    fwrite(bytes.data(), 1, bytes.size(), file);
    fclose(file);
    KnownContents.insert(bytes);
}

void SetUp()
{
    const char* dir = getenv("TMPDIR");
    // The process id keeps fuzzers that run at the same time out of each other's folder.
    Scratch = std::string(dir != nullptr ? dir : "/tmp") + "/zorvik-path-fuzz-" + std::to_string(getpid());
    mkdir(Scratch.c_str(), 0700);
    PackTree(Scratch + "/data.zra");
    mkdir((Scratch + "/loose").c_str(), 0700);
    WriteLoose(Scratch + "/loose/x.txt", "a loose file");
    // The folder "data" shares its name with data.zra, and the two A.BMP files differ in content,
    // so "data\A.BMP" can mean either one.
    mkdir((Scratch + "/data").c_str(), 0700);
    WriteLoose(Scratch + "/data/A.BMP", "loose beside the archive");
    if (chdir(Scratch.c_str()) != 0) abort();
    SetCharSet(CHARSET_SHIFTJIS);
    if (MakeArchiveFullPath(Scratch.c_str(), ScratchFull, sizeof(ScratchFull)) != 0) abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    // The comma expression runs SetUp once, on the first input, and the tree is then reused by
    // every later one.
    static bool ready = (SetUp(), true);
    (void)ready;
    if (size < 1) return 0;
    // Bits 0 and 1 choose the path's form, bit 2 the loose-first setting, bit 3 the directory
    // change. For example 0x0A prefixes "data\", leaves loose-first off and changes directory.
    const int flags = data[0];
    std::string path(reinterpret_cast<const char*>(data + 1), size - 1);
    // Cuts at the first NUL, so that the string's length agrees with what the C calls see.
    path = path.substr(0, strnlen(path.c_str(), path.size()));
    if (path.size() > 600) return 0;
    // Relative to the scratch folder, from its full path, or as spelled.
    if ((flags & 3) == 1) path = Scratch + "/" + path;
    if ((flags & 3) == 2) path = "data\\" + path;
    SetLooseFileFirst((flags >> 2) & 1);
    const FileAccessFuncs* funcs = GetArchiveFileAccessFuncs();

    const FILEACCESS_HANDLE handle = funcs->Open(path.c_str(), 0, 1, 0);
    if (handle != 0) {
        std::string bytes;
        char buffer[4096];
        size_t got;
        while ((got = funcs->Read(buffer, 1, sizeof(buffer), handle)) > 0) bytes.append(buffer, got);
        Check(funcs->Eof(handle) != 0);
        Check(funcs->Close(handle) == 0);
        // Inside the scratch folder a file must be one of ours (a path may
        // climb out of it to the machine's own files).
        char full[FULLPATH_MAX];
        const size_t length = strlen(ScratchFull);
        // The backslash test after the prefix keeps out siblings: a folder ending in "-123" also
        // begins with the one ending in "-12".
        if (MakeArchiveFullPath(path.c_str(), full, sizeof(full)) == 0 && strncmp(full, ScratchFull, length) == 0 &&
            full[length] == '\\')
            Check(bytes.empty() || KnownContents.count(bytes) == 1);
    }

    FILEFINDINFO info;
    const FILEFIND_HANDLE find = funcs->FindFirst(path.c_str(), &info);
    if (find != (FILEFIND_HANDLE)-1 && find != 0) {
        // The cap of 64 bounds the time spent on a large folder outside the scratch tree.
        for (int i = 0; i < 64 && funcs->FindNext(find, &info) == 0; ++i) Check(strlen(info.Name) < sizeof(info.Name));
        funcs->FindClose(find);
    }

    if (flags & 8) {
        char before[FILEPATH_MAX];
        Check(funcs->GetDir(before) == 0);
        // The current directory outlives this call, so it must be put back or later relative paths
        // would start elsewhere.
        if (funcs->ChangeDir(path.c_str()) == 0) Check(funcs->ChangeDir(before) == 0);
    }
    CloseIdleArchives();
    return 0;
}
