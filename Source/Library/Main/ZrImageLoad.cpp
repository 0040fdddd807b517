// ZrImageLoad: the loader chain, the load settings and the "_a" companion.
// See ZrImageLoad.h.
#include "ZrImageLoad.h"

#include "ZrBaseImageInternal.h"
#include "ZrFile.h"
#include "ZrFilePlatform.h"
#include "ZrFolderNames.h"
#include "ZrImageDecode.h"
#include "ZrMemory.h"
#include "ZrString.h" // lead bytes of the current character set
#include "ZrUseCLib.h"

#include <string.h>

namespace Zorvik {

// Turns a file or a block of memory into a BaseImage by offering one stream to a row of decoders
// until one returns 0. The process-wide settings sit in a static record; a load works from the
// IMAGELOADPARAMS it is handed, so a setter called after GetImageLoadParams filled it has no
// effect on that load. LoadBaseImage opens the stream, runs the decoders, applies mirroring and
// the alpha steps, and gives out either the image or a DIB made from it. LoadBaseImageWithAlpha
// runs it a second time for the alpha picture, whose failure leaves the first image in place.
struct IMAGELOAD_SETTINGS {
    ImageLoaderFunc userLoaders[IMAGE_USER_LOADER_MAX];
    int userLoaderCount;
    int premultiply;
    int transColorFlag;
    uint32_t transColor;
    int bmpAlphaCheck;
};

static IMAGELOAD_SETTINGS Settings;

// ---- Settings ----

void GetImageLoadParams(IMAGELOADPARAMS* params)
{
    memset(params, 0, sizeof(*params));
    memcpy(params->UserLoaders, Settings.userLoaders, sizeof(params->UserLoaders));
    params->UserLoaderCount = Settings.userLoaderCount;
    GetProgramLoaders(params->ProgramLoaders, &params->ProgramLoaderCount);
    // The function tables are copied by value, so a load keeps the file access it began with even
    // when another set is installed meanwhile.
    memcpy(&params->FileAccess, GetFileAccessFuncs(), sizeof(params->FileAccess));
    memcpy(&params->MemoryStream, GetMemoryStreamFuncs(), sizeof(params->MemoryStream));
    params->PremultiplyOnLoad = Settings.premultiply;
    params->TransColorFlag = Settings.transColorFlag;
    params->TransColor = Settings.transColor;
    params->BmpAlphaCheck = Settings.bmpAlphaCheck;
}

int SetImageLoadPremultiply(int flag)
{
    Settings.premultiply = flag ? 1 : 0;
    return 0;
}

int SetImageLoadTransColor(int flag, uint32_t color)
{
    Settings.transColorFlag = flag ? 1 : 0;
    // The top byte is dropped, so 0x80FF00FF is stored as 0xFF00FF; ApplyTransColor sets that byte
    // to 0xFF when it builds its key.
    Settings.transColor = color & 0xFFFFFFu;
    return 0;
}

int SetBmpAlphaCheck(int flag)
{
    Settings.bmpAlphaCheck = flag ? 1 : 0;
    return 0;
}

int AddImageLoader(ImageLoaderFunc loader)
{
    // Duplicates are accepted: a loader added twice takes two slots, and RemoveImageLoader takes
    // out the first of them only.
    if (loader == nullptr || Settings.userLoaderCount >= IMAGE_USER_LOADER_MAX) return -1;
    Settings.userLoaders[Settings.userLoaderCount++] = loader;
    return 0;
}

int RemoveImageLoader(ImageLoaderFunc loader)
{
    for (int i = 0; i < Settings.userLoaderCount; ++i) {
        if (Settings.userLoaders[i] != loader) continue;
        // Later entries move down one place, which keeps the order in which they are tried. With 4
        // loaders and i = 1, two entries move.
        memmove(&Settings.userLoaders[i], &Settings.userLoaders[i + 1],
                sizeof(ImageLoaderFunc) * (size_t)(Settings.userLoaderCount - i - 1));
        --Settings.userLoaderCount;
        // GetImageLoadParams copies the whole array, so the vacated slot is cleared rather than
        // left with a stale pointer.
        Settings.userLoaders[Settings.userLoaderCount] = nullptr;
        return 0;
    }
    return -1;
}

// ---- The chain ----

typedef int (*BuiltInLoader)(FileStream* stream, BaseImage* image, const IMAGELOADPARAMS* params);

// The library's loaders in the order they are tried.
static const BuiltInLoader BuiltInLoaders[] = {
    [](FileStream* s, BaseImage* i, const IMAGELOADPARAMS* p) { return LoadBmpImage(s, i, p->BmpAlphaCheck); },
    [](FileStream* s, BaseImage* i, const IMAGELOADPARAMS*) { return LoadJpegImage(s, i); },
    [](FileStream* s, BaseImage* i, const IMAGELOADPARAMS*) { return LoadPngImage(s, i); },
    [](FileStream* s, BaseImage* i, const IMAGELOADPARAMS*) { return LoadTgaImage(s, i); },
    [](FileStream* s, BaseImage* i, const IMAGELOADPARAMS*) { return LoadDdsImage(s, i); },
    [](FileStream* s, BaseImage* i, const IMAGELOADPARAMS*) { return LoadTiffImage(s, i); },
    [](FileStream* s, BaseImage* i, const IMAGELOADPARAMS*) { return LoadBgraImage(s, i); },
};

enum { BUILTIN_LOADER_COUNT = sizeof(BuiltInLoaders) / sizeof(BuiltInLoaders[0]) };

// One index runs over all three groups. With 2 user loaders, i = 0 and 1 are theirs, 2 is the
// single turn for all program loaders, and 3 to 9 are BuiltInLoaders[0] to [6].
static int RunLoaders(FileStream* stream, BaseImage* image, const IMAGELOADPARAMS* params)
{
    // The user's loaders, the program's (public) ones, then the library's own.
    for (int i = 0; i < params->UserLoaderCount + 1 + BUILTIN_LOADER_COUNT; ++i) {
        // A loader that gave up may have left the stream anywhere, so each turn starts again at
        // the first byte.
        stream->Funcs.Seek(stream->State, 0, FILESEEK_SET);
        // The record is wiped, not released: a loader that fails has to free its own pixels before
        // it returns, or they are lost here.
        memset(image, 0, sizeof(*image));
        int result;
        if (i < params->UserLoaderCount)
            result = params->UserLoaders[i] != nullptr ? params->UserLoaders[i](stream, image) : -1;
        else if (i == params->UserLoaderCount)
            result = params->ProgramLoaderCount > 0 ? RunProgramLoaders(stream, image, params) : -1;
        else
            result = BuiltInLoaders[i - params->UserLoaderCount - 1](stream, image, params);
        if (result == 0) return 0;
    }
    // LoadBaseImage passes the record to ReleaseImage after a failure, so nothing of the last
    // attempt may remain in it.
    memset(image, 0, sizeof(*image));
    return -1;
}

// Colour-keyed pixels become transparent black.
static int ApplyTransColor(BaseImage* image, uint32_t transColor)
{
    if (!IsARGB8Format(&image->Format)) {
        BaseImage converted;
        if (CreateARGB8Image(image->Width, image->Height, &converted) != 0) return -1;
        // The original is released only once the conversion has worked; on failure the caller
        // still owns it unchanged.
        if (ConvertPixels(converted.Pixels, converted.Pitch, &converted.Format, 0, 0, WholeImageSource(image)) < 0) {
            ReleaseImage(&converted);
            return -1;
        }
        ReleaseImage(image);
        *image = converted;
    }
    // The comparison includes the alpha byte, so only fully opaque pixels can match: a colour of
    // 0xFF00FF is looked for as 0xFFFF00FF.
    const uint32_t key = 0xFF000000u | transColor;
    for (int y = 0; y < image->Height; ++y) {
        uint8_t* p = RowAt(image, y);
        for (int x = 0; x < image->Width; ++x, p += 4)
            if (ReadPixelValue(p, 4) == key) memset(p, 0, 4);
    }
    return 0;
}

static int PostProcess(BaseImage* image, const IMAGELOADPARAMS* params, int mirror)
{
    if (mirror) {
        // Compressed blocks have no single pixels to swap, so they are decoded before mirroring.
        if (DecodeBlockImage(image) != 0 || MirrorImage(image) != 0) return -1;
    }
    // The colour key is looked at only inside this branch; with premultiplying off it has no
    // effect on the image.
    if (params->PremultiplyOnLoad) {
        if (DecodeBlockImage(image) != 0) return -1;
        // Both steps may widen the image to ARGB8: a run-length file of a
        // few bytes must not buy more than the decoders' own cap.
        if ((uint64_t)image->Width * 4 * (uint64_t)image->Height > IMAGE_MAX_BYTES) return -1;
        // ChannelCount decides when it is set, AlphaBits otherwise. An image with alpha of its own
        // is premultiplied even when a colour key is on; the key serves only images without alpha.
        const int hasAlpha = image->Format.ChannelCount != 0 ? image->Format.ChannelCount >= 4 : image->Format.AlphaBits != 0;
        if (hasAlpha || !params->TransColorFlag) return PremultiplyImageAlpha(image);
        return ApplyTransColor(image, params->TransColor);
    }
    return 0;
}

// 262144 bytes; a longer file is decoded through its own stream.
enum { WHOLE_READ_MAX = 256 * 1024 };

// A small file opened through the library's own file sets, with only the
// built-in loaders to see it, is read whole at once and decoded from memory:
// the loaders' many small reads and seeks are each a call into the system.
// Returns the bytes (the caller frees them) or null to read from the stream.
static void* ReadSmallFileWhole(const IMAGELOADPARAMS* params, FileStream* stream, size_t* size)
{
    const FileAccessFuncs* access = &params->FileAccess;
    // A set is recognised by its Read function alone.
    const int ownSet = access->Read == GetArchiveFileAccessFuncs()->Read || access->Read == GetDirectFileAccessFuncs()->Read;
    if (!ownSet || params->UserLoaderCount != 0 || params->ProgramLoaderCount != 0) return nullptr;
    void* state = stream->State;
    if (stream->Funcs.Seek(state, 0, 2) != 0) return nullptr;
    const int64_t length = stream->Funcs.Tell(state);
    // The seek back to the start comes first in the condition, so it also happens for an empty or
    // oversized file.
    if (stream->Funcs.Seek(state, 0, 0) != 0 || length <= 0 || length > WHOLE_READ_MAX) return nullptr;
    void* bytes = ZR_ALLOC(static_cast<size_t>(length));
    if (bytes == nullptr) return nullptr;
    // A short read leaves the position inside the file; LoadBaseImage seeks back to 0 when it gets
    // null.
    if (stream->Funcs.Read(bytes, 1, static_cast<size_t>(length), state) != static_cast<size_t>(length)) {
        ZR_FREE(bytes);
        return nullptr;
    }
    *size = static_cast<size_t>(length);
    return bytes;
}

int LoadBaseImage(const IMAGELOADPARAMS* params, const IMAGE_SOURCE& source, DIB_INFO** dibHeader, int mirror,
                  BaseImage* image, void** dibRows)
{
    const char* fileName = source.fileName;
    const void* fileImage = source.fileImage;
    const size_t fileImageSize = source.fileImageSize;
    const int fromMemory = source.fromMemory;
    void* wholeFile = nullptr;
    BaseImage loaded;
    memset(&loaded, 0, sizeof(loaded));
    FileStream stream;
    memset(&stream, 0, sizeof(stream));
    if (fromMemory) {
        if (fileImage == nullptr) return -1;
        MEMSTREAM* memory = OpenMemoryStream(fileImage, fileImageSize);
        if (memory == nullptr) return -1;
        stream.Funcs = params->MemoryStream;
        stream.State = memory;
    } else {
        if (fileName == nullptr || OpenFileToStreamThrough(&stream, &params->FileAccess, fileName) != 0) return -1;
        size_t wholeSize = 0;
        wholeFile = ReadSmallFileWhole(params, &stream, &wholeSize);
        MEMSTREAM* memory = wholeFile != nullptr ? OpenMemoryStream(wholeFile, wholeSize) : nullptr;
        if (memory != nullptr) {
            // From here the memory stream stands in for the file, which is no longer needed.
            // wholeFile has to live until that stream is closed.
            stream.Funcs.Close(stream.State);
            stream.Funcs = params->MemoryStream;
            stream.State = memory;
        } else {
            // Reached when the file was not read whole or no memory stream could be opened over
            // it. The null wholeFile tells the code below that the stream is still the file's.
            ZR_FREE(wholeFile);
            wholeFile = nullptr;
            stream.Funcs.Seek(stream.State, 0, 0);
        }
    }
    int result = RunLoaders(&stream, &loaded, params);
    if (fromMemory || wholeFile != nullptr) {
        stream.Funcs.Close(stream.State);
        // Marks the stream as closed so that the close at the end skips it; a stream on a real
        // file stays open until then.
        stream.State = nullptr;
    }
    if (result == 0 && PostProcess(&loaded, params, mirror) != 0) result = -1;
    if (result == 0) {
        if (dibHeader == nullptr) {
            if (image != nullptr) {
                *image = loaded;
            } else {
                // With neither a header nor an image asked for, the call only tells whether the
                // data can be decoded.
                ReleaseImage(&loaded);
            }
        } else {
            DIB_INFO* header = static_cast<DIB_INFO*>(ZR_ALLOC_ZERO(sizeof(DIB_INFO)));
            void* rows = nullptr;
            // Below 0 is failure, 1 means that rows is a separate buffer, and any other value that
            // rows is the image's own pixel memory.
            const int copied = header != nullptr ? ImageToDIB(&loaded, header, &rows, 0, 0) : -1;
            if (copied < 0) {
                ZR_FREE(header);
                result = -1;
            } else {
                // Rows that are the image's own pixels now belong to the caller.
                if (copied == 1) {
                    ReleaseImage(&loaded);
                } else {
                    // Forgetting the pixels keeps them from being released through loaded while
                    // the caller holds them as rows.
                    memset(&loaded, 0, sizeof(loaded));
                }
                *dibHeader = header;
                if (dibRows != nullptr) {
                    *dibRows = rows;
                } else {
                    ZR_FREE(rows);
                }
            }
        }
    }
    // Covers a failed PostProcess or DIB conversion, where loaded still owns its pixels.
    if (result != 0) ReleaseImage(&loaded);
    if (stream.State != nullptr) stream.Funcs.Close(stream.State);
    ZR_FREE(wholeFile);
    return result == 0 ? 0 : -1;
}

static int LoadWithCompanion(const IMAGELOADPARAMS* params, const IMAGE_SOURCE& source,
                             const IMAGE_SOURCE* alphaSource, BaseImage* image, BaseImage* alphaImage, int mirror);

int LoadBaseImageWithAlpha(const IMAGELOADPARAMS* params, const IMAGE_SOURCE& source, const IMAGE_SOURCE* alphaSource,
                           BaseImage* image, BaseImage* alphaImage, int mirror)
{
    // The file and its companion share their folders' checks.
    const unsigned scope = EnterFolderCheckScope();
    const int result = LoadWithCompanion(params, source, alphaSource, image, alphaImage, mirror);
    // LoadWithCompanion returns from many places; closing the scope here covers all of them.
    LeaveFolderCheckScope(scope);
    return result;
}

static int LoadWithCompanion(const IMAGELOADPARAMS* params, const IMAGE_SOURCE& source,
                             const IMAGE_SOURCE* alphaSource, BaseImage* image, BaseImage* alphaImage, int mirror)
{
    if (LoadBaseImage(params, source, nullptr, mirror, image, nullptr) != 0) return -1;
    if (alphaImage == nullptr) return 1;
    // LoadBaseImage writes the image only on success, so this clearing is what the caller finds
    // after a failed alpha load.
    memset(alphaImage, 0, sizeof(*alphaImage));
    if (alphaSource != nullptr) return LoadBaseImage(params, *alphaSource, nullptr, mirror, alphaImage, nullptr) == 0 ? 0 : 1;
    if (source.fileName == nullptr) return 1;
    char alphaName[FULLPATH_MAX];
    if (MakeAlphaFileName(alphaName, sizeof(alphaName), source.fileName) != 0) return 1;
    // The earlier value is kept and put back after the load, whether or not the companion was
    // found.
    const int guessing = SetGuessedNameLookup(1);
    const int loaded = LoadBaseImage(params, ImageFileSource(alphaName), nullptr, mirror, alphaImage, nullptr);
    SetGuessedNameLookup(guessing);
    return loaded == 0 ? 0 : 1;
}

// ---- Names ----

int MakeAlphaFileName(char* out, size_t outSize, const char* name)
{
    if (out == nullptr || outSize == 0 || name == nullptr) return -1;
    const size_t length = strlen(name);
    // The last dot of the last path component.
    size_t dot = length;
    for (size_t i = 0; i < length;) {
        const unsigned char c = (unsigned char)name[i];
        // A trail byte of the current character set is never a separator.
        const int width = CharLength(name + i, GetCharSet());
        // A dot in a folder name does not count: for "a.b/c" the slash sets dot back to 5, the
        // length, and the result is "a.b/c_a".
        if (width == 1 && (c == '\\' || c == '/')) dot = length;
        if (width == 1 && c == '.') dot = i;
        i += static_cast<size_t>(width);
    }
    // Two added characters and the terminator: "Player.bmp" has 10 characters and needs 13 bytes.
    if (length + 3 > outSize) {
        out[0] = '\0';
        return -1;
    }
    memcpy(out, name, dot);
    out[dot] = '_';
    out[dot + 1] = 'a';
    // Copies the extension with its terminator. For "Player.bmp" dot is 6, so 10 - 6 + 1 = 5 bytes
    // follow "Player_a"; without a dot only the terminator is copied.
    memcpy(out + dot + 2, name + dot, length - dot + 1);
    return 0;
}

} // namespace Zorvik
