#pragma once
// Checks shared by the tests of this folder.

#include "framework/gl/native_context.h"

// Clears a 64x64 frame buffer, draws a triangle over its lower-left half with a GLSL 4.30
// program and checks pixels on both sides and the covered area; the context must be current.
void DrawAndCheckTriangle();

// Makes a context of `backend` beside the headless shared one and checks that it leaves the
// current context alone, has 4.3 compatibility, draws, and hands back to the shared context.
void CheckSeparateContext(fmx::gl::TContextBackend backend);
