#include "framework/scene3d/ani_timer.h"

namespace fmx {

namespace {
std::atomic<TAniThread*> GAniThread{nullptr};
}

TAniThread& TAniThread::Instance()
{
    static TAniThread timer;
    static const bool published = (GAniThread.store(&timer), true);
    (void)published;
    return timer;
}

TAniThread* TAniThread::Existing() { return GAniThread.load(); }

} // namespace fmx
