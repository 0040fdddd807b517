// Graph pixels for the filter tests (host and Wine): a graph made from rows
// of 0xAARRGGBB values, and a graph's (or shadow map's) pixels read back the
// same way.
#ifndef ZORVIK_TEST_GRAPH_PIXELS_H
#define ZORVIK_TEST_GRAPH_PIXELS_H

#include "ZrBaseImage.h"
#include "ZrGraphics.h"

#include <Zorvik.h>

#include <stdint.h>
#include <string.h>

#include <vector>

namespace ZorvikTest {

using Pixels = std::vector<uint32_t>;

// With alpha an ARGB8 graph; without it an XRGB8 one (the top bytes are ignored).
inline int MakeGraphFromPixels(const Pixels& pixels, int w, int h, bool alpha = true)
{
    Zorvik::BaseImage image;
    if ((alpha ? Zorvik::CreateARGB8Image(w, h, &image) : Zorvik::CreateXRGB8Image(w, h, &image)) != 0) return -1;
    for (int y = 0; y < h; ++y)
        memcpy(static_cast<uint8_t*>(image.Pixels) + static_cast<size_t>(y) * image.Pitch,
               &pixels[static_cast<size_t>(y) * w], static_cast<size_t>(w) * 4);
    const int graph = Zorvik::CreateGraphFromBaseImage(&image, nullptr);
    Zorvik::ReleaseImage(&image);
    return graph;
}

// Empty when the graph cannot be read.
inline Pixels ReadGraphPixels(int graph)
{
    int w = 0, h = 0;
    Pixels out;
    Zorvik::BaseImage image;
    if (Zorvik::QueryGraphSize(graph, &w, &h) != 0) return out;
    const int read = Zorvik::IsShadowMapHandle(graph) ? Zorvik::ReadShadowMapImage(graph, 0, 0, w, h, &image)
                                                      : Zorvik::ReadGraphImage(graph, 0, 0, w, h, &image);
    if (read != 0) return out;
    for (int y = 0; y < h; ++y) {
        const uint32_t* row =
            reinterpret_cast<const uint32_t*>(static_cast<uint8_t*>(image.Pixels) + static_cast<size_t>(y) * image.Pitch);
        out.insert(out.end(), row, row + w);
    }
    Zorvik::ReleaseImage(&image);
    return out;
}

} // namespace ZorvikTest

#endif
