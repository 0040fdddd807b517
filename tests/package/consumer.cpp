// A program outside the tree, linked against the installed library through
// its one public header. Its exit code says whether the library answered
// as it must: 0 when it did.
#include <Zorvik.h>

#include <string.h>

int main()
{
    char full[260];
    if (Zorvik::MakeFullPath("..\\a.bmp", full, sizeof(full), "C:\\GAME\\BIN") != 0) return 2;
    return strcmp(full, "C:\\GAME\\a.bmp") == 0 ? 0 : 1;
}
