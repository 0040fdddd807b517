// Whole files as byte strings for the tests (host and Wine).
#ifndef ZORVIK_TEST_FILE_BYTES_H
#define ZORVIK_TEST_FILE_BYTES_H

#include <fstream>
#include <sstream>
#include <string>

namespace ZorvikTest {

// Empty when the file cannot be read.
inline std::string ReadFileBytes(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

inline void WriteFileBytes(const std::string& path, const std::string& bytes)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

} // namespace ZorvikTest

#endif
