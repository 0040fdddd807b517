// A filter request over a source rectangle into a destination position, the
// shape most filter tests send: no blend graph, every other field zero.
#ifndef ZR_TEST_FILTER_REQUEST_H
#define ZR_TEST_FILTER_REQUEST_H

#include "ZrGraphFilter.h"

namespace ZorvikTest {

inline Zorvik::GRAPH_FILTER_REQUEST AreaFilterRequest(int source, int dest, int type, int x1, int y1, int x2, int y2,
                                                      int destX, int destY)
{
    Zorvik::GRAPH_FILTER_REQUEST request = {};
    request.source = source;
    request.blend = -1;
    request.dest = dest;
    request.type = type;
    request.x1 = x1;
    request.y1 = y1;
    request.x2 = x2;
    request.y2 = y2;
    request.destX = destX;
    request.destY = destY;
    return request;
}

} // namespace ZorvikTest

#endif
