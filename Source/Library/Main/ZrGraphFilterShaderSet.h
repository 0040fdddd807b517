// ZrGraphFilterShaderSet: the library's filter shaders. Their assembly
// sources live in Source/Library/Shaders; the build embeds each file's text
// (cmake/EmbedShaders.cmake) under its shader name, and the device assembles
// a shader the first time a filter needs it.
#ifndef ZR_GRAPH_FILTER_SHADER_SET_H
#define ZR_GRAPH_FILTER_SHADER_SET_H

namespace Zorvik {

struct FILTER_SHADER_SOURCE {
    const char* name;  // "Invert.pso"
    const char* text;  // assembly, not terminated
    int length;
};

// Built by the build step, in no particular order.
extern const FILTER_SHADER_SOURCE FilterShaderSet[];
extern const int FilterShaderSetCount;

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
    FILTER_SHADER_COUNT
};

// The shader's name, in the order above.
extern const char* const FilterShaderNames[FILTER_SHADER_COUNT];
// Its source in the set; null when the set has none of that name.
const FILTER_SHADER_SOURCE* FindFilterShaderSource(int id);

} // namespace Zorvik

#endif
