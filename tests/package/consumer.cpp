// Links against the installed library through its one public header.
#include <Zorvik.h>

int main()
{
    // Before the start the clock has nothing to read on Windows; any value links.
    return Zorvik::GetMilliCount() == -2 ? 1 : 0;
}
