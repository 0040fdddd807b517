// The filter shader set: every shader the filters name is in the library's
// archive, and the packed text is the source kept in Source/Library/Shaders
// (so a shader changed without repacking fails here).
#include "ZrGraphFilterShaderSet.h"
#include "ZrMemory.h"

#include "TestSupport.h"

#include <gtest/gtest.h>

#include <dirent.h>
#include <string.h>

#include <string>

using namespace Zorvik;

TEST(FilterShaderSet, ArchiveHoldsEverySourceAsWritten)
{
    for (int id = 0; id < FILTER_SHADER_COUNT; ++id) {
        std::string name = FilterShaderNames[id];
        SCOPED_TRACE(name);
        char* text = nullptr;
        int length = 0;
        ASSERT_EQ(ReadFilterShaderSource(id, &text, &length), 0);
        const std::string packed(text, static_cast<size_t>(length));
        ZR_FREE(text);
        const std::string source =
            ZorvikTest::ReadFileBytes(std::string(ZORVIK_SHADER_DIR) + "/" + name.substr(0, name.size() - 4) + ".psh");
        EXPECT_EQ(packed, source) << "run Source/Library/Shaders/MakeShaders.py with zrpack";
    }
    // No source is left out of the names.
    int sources = 0;
    DIR* folder = opendir(ZORVIK_SHADER_DIR);
    ASSERT_NE(folder, nullptr);
    while (dirent* entry = readdir(folder)) {
        const size_t n = strlen(entry->d_name);
        sources += n > 4 && strcmp(entry->d_name + n - 4, ".psh") == 0;
    }
    closedir(folder);
    EXPECT_EQ(sources, FILTER_SHADER_COUNT);
    char* none = nullptr;
    int length = 0;
    EXPECT_EQ(ReadFilterShaderSource(FILTER_SHADER_COUNT, &none, &length), -1);
    EXPECT_EQ(none, nullptr);
}
