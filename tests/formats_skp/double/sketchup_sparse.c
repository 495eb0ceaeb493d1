/* A library that exports only a few of the SketchUp entry points, some the reader calls and some
 * it never calls, for the binding's tests: it must still be taken, with the rest left null.
 * SkpSparseCalls reports how often SUInitialize and SUTerminate ran. */

#include <stddef.h>

#define EXPORT __attribute__((visibility("default")))

static int initialized, terminated;

EXPORT void SkpSparseCalls(int out[2])
{
    out[0] = initialized;
    out[1] = terminated;
}

EXPORT void SUInitialize(void) { ++initialized; }
EXPORT void SUTerminate(void) { ++terminated; }

/* Called by the reader. */
EXPORT int SUStringCreate(void** out)
{
    *out = NULL;
    return 0;
}
EXPORT int SUFaceGetFrontMaterial(void* face, void** out)
{
    (void)face;
    *out = NULL;
    return 9;
}

/* Never called by the reader; the last two stand outside their area's prefix. */
EXPORT int SUSchemaGetSchemaName(void* schema, void** name)
{
    (void)schema;
    (void)name;
    return 0;
}
EXPORT int SUSceneGetName(void* scene, void** name)
{
    (void)scene;
    (void)name;
    return 0;
}
EXPORT int SUGetColorOrder(void) { return 0; }
EXPORT int SULayerGroupGetVisibleOnNewScenes(void* folder, int* out)
{
    (void)folder;
    *out = 1;
    return 0;
}
