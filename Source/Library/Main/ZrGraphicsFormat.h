// ZrGraphicsFormat: the decisions taken from what the adapter can do: the
// texture-format table (each slot's candidates tried in order), the depth
// formats, and the capability flags with the texture-size limits. They ask
// the adapter only through the hardware layer's check operations, so host
// tests run them against fake adapters.
//
// Depends on ZrGraphicsHardware (format codes, the check operations) and
// ZrLog (every choice is logged).
#ifndef ZR_GRAPHICS_FORMAT_H
#define ZR_GRAPHICS_FORMAT_H

#include "ZrGraphicsHardware.h"

namespace Zorvik {

// Flags derived from the device capabilities.
struct GRAPHICS_CAPS {
    int blendOperation;         // BLEND_SUB in hardware
    int tssArgTemp;             // texture-stage temporary register
    int pow2Only;
    int nonPow2Conditional;
    int squareOnly;
    int maxTextureWidth;        // 0 reported is taken as 256
    int maxTextureHeight;
    int maxTextureSize;         // the smaller of the two
    int renderTargetCount;      // 1..16
    int textureStages;
    int maxPrimitiveCount;
    int maxVertexIndex;
    uint32_t vertexShaderVersion;
    uint32_t pixelShaderVersion;
    int shaderModel2;
    int shaderModel3;
};

// Fills the table for the adapter format and screen depth (16 or 32),
// logging every choice. -1 when a plain slot (0-5) has no usable format;
// the slot's failure line is then the last thing logged.
int FillTexFormatTable(const GRAPHICS_HARDWARE* hw, int adapterFormat, int screenBits, TEXFMT_TABLE* table);
// The three depth formats (16, 24, 32 bits) for the adapter format.
void ChooseDepthFormats(const GRAPHICS_HARDWARE* hw, int adapterFormat, TEXFMT_TABLE* table);
// The flags from the raw capabilities; softwareVertex forces the shader models off.
void DeriveGraphicsCaps(const ADAPTER_CAPS* raw, int softwareVertex, GRAPHICS_CAPS* caps);
// Writes the limits and flags into the log.
void LogGraphicsCaps(const GRAPHICS_CAPS* caps);

} // namespace Zorvik

#endif
