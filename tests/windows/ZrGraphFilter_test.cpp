// Graph filters on Wine's Direct3D 9: graph pixels read back from managed,
// default-pool and drawable textures, filtered and written back.
#include "ZrBaseImage.h"
#include "ZrGraphFilter.h"
#include "ZrGraphics.h"
#include "ZrGraphicsScreen.h"

#include "GraphPixels.h"
#include "WinTestSupport.h"

#include <Zorvik.h>

#include <gtest/gtest.h>

#include <stdint.h>
#include <stdlib.h>

#include <vector>

using namespace Zorvik;
using ZorvikTest::ScopedStartDirectory;

namespace {

using ZorvikTest::Pixels;

Pixels TestPixels(int w, int h)
{
    Pixels out(static_cast<size_t>(w) * h);
    uint32_t seed = 777;
    for (uint32_t& p : out) {
        seed = seed * 1664525u + 1013904223u;
        p = seed ^ (seed >> 13);
    }
    return out;
}

int MakeGraph(const Pixels& pixels, int w, int h) { return ZorvikTest::MakeGraphFromPixels(pixels, w, h); }
Pixels Read(int graph) { return ZorvikTest::ReadGraphPixels(graph); }

class FilterDevice : public ::testing::Test {
protected:
    void SetUp() override
    {
        ChangeWindowMode(1);
        ASSERT_EQ(SetScreenMode(-1, -1, 32, 0, -1), 0);
        ASSERT_EQ(InitLibrary(), 0);
        ASSERT_TRUE(IsHardwareGraphics());
        GraphCreateParam.NotUseTransColor = 1; // black is a colour here, not a key
    }
    void TearDown() override
    {
        GraphCreateParam.NotUseTransColor = 0;
        GraphCreateParam.DrawValid = 0;
        EndLibrary();
        EXPECT_EQ(GetAllocCount(), 0);
    }
    ScopedStartDirectory dir;
};

TEST_F(FilterDevice, TexturesReadBackAndTakeTheResult)
{
    const int w = 70, h = 33; // several texture pieces for a plain graph
    const Pixels image = TestPixels(w, h);
    for (int drawable : {0, 1}) {
        SCOPED_TRACE(drawable);
        GraphCreateParam.DrawValid = drawable;
        GraphCreateParam.DrawAlphaChannel = 1;
        const int graph = MakeGraph(image, w, h);
        ASSERT_GE(graph, 0);
        EXPECT_EQ(Read(graph), image);
        ASSERT_EQ(ApplyGraphFilter(graph, FILTERTYPE_INVERT), 0);
        Pixels inverted = image;
        for (uint32_t& p : inverted) p ^= 0x00FFFFFFu;
        EXPECT_EQ(Read(graph), inverted);
        ASSERT_EQ(ApplyGraphFilter(graph, FILTERTYPE_INVERT), 0);
        EXPECT_EQ(Read(graph), image);
        EXPECT_EQ(DeleteGraph(graph), 0);
    }
    GraphCreateParam.DrawAlphaChannel = 0;
}

} // namespace
