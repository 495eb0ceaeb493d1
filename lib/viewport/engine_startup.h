#pragma once
// The engine's start-up and shut-down: every unit's registrations in one place, in the order
// the units depend on each other. The application calls InitializeEngine once before it makes
// a form and FinalizeEngine after the last one is gone; tests that need the whole engine do
// the same.

namespace vantrel {

// Class registries (scene, materials, passes, assets), the definitions' view of texture
// assets, the mesh material factory, the game-data components, the OpenGL context classes, the
// image filter registry (which stays: its classes are process-wide records) and every model
// reader and exporter with the loader registry. Calling it twice does no harm.
void InitializeEngine();
// The reverse: readers and exporters unregistered, classes removed, the factory dropped.
void FinalizeEngine();

} // namespace vantrel
