#include "lib/viewport/engine_startup.h"

#include <cstdio>

int main()
{
    vantrel::InitializeEngine();
    std::puts("Shapeloom: the engine starts and every model reader is registered; the viewer window is not there yet.");
    vantrel::FinalizeEngine();
    return 0;
}
