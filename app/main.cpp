#include <cstdio>

int main()
{
    std::puts("Shapeloom: the engine libraries are built; the viewer window is not there yet.");
    return 0;
}
