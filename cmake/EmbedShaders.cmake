# Writes OUTPUT: a C++ source holding the bytes of ARCHIVE, the library's
# compressed archive of its filter shaders (Source/Library/Shaders).
# Run as: cmake -DOUTPUT=file.cpp -DARCHIVE=FilterShaders.zra -P EmbedShaders.cmake
file(READ ${ARCHIVE} hex HEX)
string(LENGTH "${hex}" hexLength)
math(EXPR length "${hexLength} / 2")
string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${hex}")
set(body "// Generated from Source/Library/Shaders/FilterShaders.zra by cmake/EmbedShaders.cmake.\n")
string(APPEND body "#include \"ZrGraphFilterShaderSet.h\"\n\nnamespace Zorvik {\n\n")
string(APPEND body "// Writable: the archive is opened in place, once.\n")
string(APPEND body "unsigned char FilterShaderArchive[] = {${bytes}};\n")
string(APPEND body "const int FilterShaderArchiveSize = ${length};\n\n} // namespace Zorvik\n")
file(WRITE ${OUTPUT}.tmp "${body}")
file(COPY_FILE ${OUTPUT}.tmp ${OUTPUT} ONLY_IF_DIFFERENT)
file(REMOVE ${OUTPUT}.tmp)
