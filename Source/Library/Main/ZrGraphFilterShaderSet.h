// ZrGraphFilterShaderSet: the library's filter shaders. Their assembly
// sources live in Source/Library/Shaders, packed (Shaders/MakeShaders.py)
// into a compressed archive of the library's own format that the build
// carries into the library (cmake/EmbedShaders.cmake). The archive is opened
// in memory once; the device assembles a shader the first time a filter
// needs it.
#ifndef ZR_GRAPH_FILTER_SHADER_SET_H
#define ZR_GRAPH_FILTER_SHADER_SET_H

namespace Zorvik {

// The archive's bytes, built by the build step; descrambled in place when opened.
extern unsigned char FilterShaderArchive[];
extern const int FilterShaderArchiveSize;

enum {
    FSH_MONO,
    FSH_GAUSS_8,
    FSH_GAUSS_16,
    FSH_GAUSS_32,
    FSH_DOWNSCALE_2,
    FSH_DOWNSCALE_4,
    FSH_DOWNSCALE_8,
    FSH_BRIGHTCLIP_LESS,
    FSH_BRIGHTCLIP_FILL_LESS,
    FSH_BRIGHTCLIP_GREATER,
    FSH_BRIGHTCLIP_FILL_GREATER,
    FSH_HSB_RGB_TO_HSB,
    FSH_HSB_HSB_TO_RGB,
    FSH_HSB_HLOCK,
    FSH_INVERT,
    FSH_LEVEL,
    FSH_TWOCOLOR,
    FSH_GRADIENTMAP,
    FSH_GRADIENTMAP_REV,
    FSH_PREMULALPHA,
    FSH_INTERPALPHA,
    FSH_COPY,
    FSH_SHADOWMAP_DEPTH, // not a filter: shadow-map drawing writes depths through it
    FILTER_SHADER_COUNT
};

// The shader's name, in the order above ("Invert.pso"); its source in the
// archive is named alike with ".psh".
extern const char* const FilterShaderNames[FILTER_SHADER_COUNT];
// The shader's assembly read from the archive into a new block (freed with
// ZR_FREE, not terminated). 0, or -1 when the archive has no such file.
int ReadFilterShaderSource(int id, char** text, int* length);

} // namespace Zorvik

#endif
