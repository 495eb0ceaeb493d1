/*
 * Holds one process-wide record, read by reference and replaced by copying; nested scopes must end
 * in reverse order to restore it correctly.
 */
#include "lib/context/backend.h"

namespace vantrel {

namespace {
TContextBackend GBackend;
} // namespace

const TContextBackend& ContextBackend() { return GBackend; }

void InstallContextBackend(const TContextBackend& ABackend) { GBackend = ABackend; }

TContextBackendScope::TContextBackendScope(const TContextBackend& ABackend) : FSaved(GBackend) { GBackend = ABackend; }

TContextBackendScope::~TContextBackendScope() { GBackend = FSaved; }

} // namespace vantrel
