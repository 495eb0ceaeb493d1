/* A stand-in for the SketchUp C library, for the reader's tests only. It exports the entry
 * points the reader calls and serves a model described by a small text fixture, which is the
 * "file" the model is created from:
 *
 *   material NAME TYPE R G B A USE_OPACITY OPACITY TEXNAME [W H RRGGBBAA...]   (TEXNAME "-": none)
 *   entities N                                    (following lines belong to list N; 0 = model)
 *   face MAT NV x y z ... NT i j k ...            (MAT "-": no front material)
 *   group NAME ENTITIES MAT t0 .. t15
 *   instance DEFINITION_ENTITIES MAT t0 .. t15
 *
 * In names "+" stands for a space; a name starting "utf8:" is only given out as UTF-8.
 * SkpDoubleCounters reports calls and the handles still alive. */

#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

/* Keeps the symbol visible to dlsym even when the library is built with hidden visibility. */
#define EXPORT __attribute__((visibility("default")))
/* Bounds both the name buffers and the lists of handles. The scanf width of 63 used in the parser
   is this value less the terminator, so the two must change together. */
#define MAXN 64

/* SERIALIZATION answers both a fixture that cannot be opened and a UTF-16 length asked of a
   "utf8:" string. */
enum { OK = 0, NULL_IN = 1, NO_DATA = 9, SERIALIZATION = 7, OUT_OF_RANGE = 8 };

/* Four bytes without padding, so a whole pixel array can be handed over with one memcpy. */
typedef struct {
    uint8_t r, g, b, a;
} Color;
typedef struct {
    double x, y, z;
} Vec;

/* Owns its pixels. A non-null pixels pointer is what marks the material as textured, and the same
   struct then serves as the texture handle. */
typedef struct Material {
    char name[MAXN];
    int type, use_opacity;
    double opacity;
    Color color;
    char tex_name[MAXN];
    size_t w, h;
    Color* pixels;
} Material;

/* Must stay the first member of Group and Instance: their pointers are passed on unchanged as
   drawing elements and read back through this type. */
typedef struct {
    int kind;
    Material* mat;
} Element; /* header of groups and instances */

/* Owns v and idx but only borrows mat. There are nv vertices in v and three entries in idx for
   each of the nt triangles. */
typedef struct Face {
    Material* mat;
    size_t nv, nt;
    Vec* v;
    size_t* idx;
} Face;

struct Entities;
/* ents is a list number from 0 to 15, not a pointer; it is resolved through current_model when the
   group's entities are asked for. */
typedef struct Group {
    Element el;
    char name[MAXN];
    int ents;
    double t[16];
} Group;
/* Also plays the part of its own component definition, so ents here is the definition's list
   number. */
typedef struct Instance {
    Element el;
    int ents;
    double t[16];
} Instance;

typedef struct Entities {
    Face* faces[MAXN];
    size_t nfaces;
    Group* groups[MAXN];
    size_t ngroups;
    Instance* insts[MAXN];
    size_t ninsts;
} Entities;

/* The lists are embedded in the model, so entity handles point into this allocation and die with
   it. List 0 is the model's own. */
typedef struct Model {
    Material* mats[MAXN];
    size_t nmats;
    Entities ents[16];
} Model;

/* text is a heap copy from creation until release. */
typedef struct {
    char* text;
} String;

/* Groups and definitions carry only a list number, so this supplies the model that the number
   belongs to. Creating another model redirects those lookups to the new one. */
static Model* current_model;

/* The live counts rise on create and fall only on a release that found a handle, so a reader that
   balances its calls brings them back to where they started. */
static struct {
    int init, term, live_strings, live_helpers, live_reps, live_models;
} counters;

/* The slot order is fixed here, and tests read the numbers by position. */
EXPORT void SkpDoubleCounters(int out[6])
{
    out[0] = counters.init;
    out[1] = counters.term;
    out[2] = counters.live_strings;
    out[3] = counters.live_helpers;
    out[4] = counters.live_reps;
    out[5] = counters.live_models;
}

EXPORT void SUInitialize(void) { ++counters.init; }
EXPORT void SUTerminate(void) { ++counters.term; }
EXPORT void SUGetAPIVersion(size_t* major, size_t* minor)
{
    *major = 23;
    *minor = 1;
}

/* ---- strings */

static void set_string(void** ref, const char* text)
{
    /* The reference must already hold a string from SUStringCreate: its previous text is freed and
       replaced by a copy, so the caller's string never points into the model. */
    String* s = (String*)*ref;
    free(s->text);
    s->text = strdup(text);
}

EXPORT int SUStringCreate(void** out)
{
    String* s = calloc(1, sizeof(String));
    /* Starting with allocated empty text lets a string that was never set be measured as UTF-16,
       giving length 0, and lets set_string free the old text without a special case. */
    s->text = strdup("");
    *out = s;
    ++counters.live_strings;
    return OK;
}

EXPORT int SUStringRelease(void** ref)
{
    String* s = (String*)*ref;
    /* The first release nulls the caller's reference, so a second one through it lands here and
       leaves the counter alone. */
    if (!s) return NULL_IN;
    free(s->text);
    free(s);
    *ref = NULL;
    --counters.live_strings;
    return OK;
}

/* Returns the number of UTF-16 units without a terminator. With a null out it only counts, which
   lets callers size a buffer first and convert in a second pass. Input must be well-formed UTF-8,
   because continuation bytes are not checked. */
static size_t to_utf16(const char* in, uint16_t* out)
{
    const unsigned char* p = (const unsigned char*)in;
    size_t n = 0;
    while (*p) {
        uint32_t cp = *p++;
        if (cp >= 0xF0) {
            cp = ((cp & 7) << 18) | ((p[0] & 63) << 12) | ((p[1] & 63) << 6) | (p[2] & 63);
            p += 3;
        } else if (cp >= 0xE0) {
            /* p already stands past the lead byte, so p[0] is the first continuation byte. E2 82
               AC gives 0x2000, 0x80 and 0x2C, together U+20AC. */
            cp = ((cp & 15) << 12) | ((p[0] & 63) << 6) | (p[1] & 63);
            p += 2;
        } else if (cp >= 0xC0) {
            cp = ((cp & 31) << 6) | (p[0] & 63);
            p += 1;
        }
        /* Code points above the 16-bit range become a surrogate pair. U+1F600 less 0x10000 is
           0xF600; its upper bits 0x3D give D83D and its lower ten bits 0x200 give DE00. */
        if (cp >= 0x10000) {
            if (out) {
                out[n] = 0xD800 + ((cp - 0x10000) >> 10);
                out[n + 1] = 0xDC00 + ((cp - 0x10000) & 1023);
            }
            /* Counted even when nothing is written, so that both passes agree on the length. */
            n += 2;
        } else {
            if (out) out[n] = (uint16_t)cp;
            n += 1;
        }
    }
    return n;
}

/* The prefix is five characters long, which is the offset that the UTF-8 getters skip. */
static int utf8_only(const String* s) { return strncmp(s->text, "utf8:", 5) == 0; }

/* The length is in UTF-16 units and leaves out the terminator: "abc" gives 3, a single emoji above
   U+FFFF gives 2. */
EXPORT int SUStringGetUTF16Length(void* ref, size_t* out)
{
    String* s = ref;
    if (utf8_only(s)) return SERIALIZATION;
    *out = to_utf16(s->text, NULL);
    return OK;
}

EXPORT int SUStringGetUTF16(void* ref, size_t len, uint16_t* buffer, size_t* copied)
{
    String* s = ref;
    size_t n = to_utf16(s->text, NULL);
    /* len does not count the terminator written below, so a call with len equal to n passes and
       the buffer needs room for n + 1 units. */
    if (len < n) return OUT_OF_RANGE;
    to_utf16(s->text, buffer);
    buffer[n] = 0;
    *copied = n;
    return OK;
}

/* Meant for text carrying the "utf8:" prefix: "utf8:abc" gives 3. */
EXPORT int SUStringGetUTF8Length(void* ref, size_t* out)
{
    *out = strlen(((String*)ref)->text + 5);
    return OK;
}

EXPORT int SUStringGetUTF8(void* ref, size_t len, char* buffer, size_t* copied)
{
    const char* text = ((String*)ref)->text + 5;
    /* As with UTF-16, len excludes the terminator, and strcpy writes one byte more than the length
       compared here. */
    if (len < strlen(text)) return OUT_OF_RANGE;
    strcpy(buffer, text);
    *copied = strlen(text);
    return OK;
}

/* ---- model */

static void read_name(FILE* f, char* out)
{
    /* %s stops at white space, which is why names spell a space as "+". At the end of the input
       the name becomes empty. */
    if (fscanf(f, "%63s", out) != 1) out[0] = 0;
    for (char* c = out; *c; ++c)
        if (*c == '+') *c = ' ';
}

/* Returns the first match, so a duplicate name hides the later material. Unknown names, and "-"
   when no material bears it, give NULL, which the getters report as NO_DATA. */
static Material* find_material(Model* m, const char* name)
{
    for (size_t i = 0; i < m->nmats; ++i)
        if (strcmp(m->mats[i]->name, name) == 0) return m->mats[i];
    return NULL;
}

/* Fills all sixteen entries; a number that cannot be read becomes 0. */
static void read_transform(FILE* f, double* t)
{
    for (int i = 0; i < 16; ++i)
        if (fscanf(f, "%lf", &t[i]) != 1) t[i] = 0;
}

EXPORT int SUModelCreateFromFileWithStatus(void** model, const char* path, uint8_t* status)
{
    FILE* f = fopen(path, "r");
    /* Leaves the outputs, current_model and the counters untouched. */
    if (!f) return SERIALIZATION;
    Model* m = calloc(1, sizeof(Model));
    /* Items that come before any entities line go into the model's own list. */
    Entities* cur = &m->ents[0];
    char word[MAXN], name[MAXN];
    /* The fixture is read word by word, so line breaks carry no meaning. An unknown word is
       skipped on its own. A break at this level ends the parse, and the model is still returned
       with what was stored before it. */
    while (fscanf(f, "%63s", word) == 1) {
        if (strcmp(word, "material") == 0 && m->nmats < MAXN) {
            Material* mat = calloc(1, sizeof(Material));
            unsigned r, g, b, a;
            read_name(f, mat->name);
            if (fscanf(f, "%d %u %u %u %u %d %lf", &mat->type, &r, &g, &b, &a, &mat->use_opacity, &mat->opacity) != 7)
                break;
            mat->color = (Color){(uint8_t)r, (uint8_t)g, (uint8_t)b, (uint8_t)a};
            read_name(f, mat->tex_name);
            /* Without a texture pixels stays NULL from calloc, and SUMaterialGetTexture relies on
               that. */
            if (strcmp(mat->tex_name, "-") != 0) {
                if (fscanf(f, "%zu %zu", &mat->w, &mat->h) != 2) break;
                mat->pixels = calloc(mat->w * mat->h, sizeof(Color));
                for (size_t i = 0; i < mat->w * mat->h; ++i) {
                    unsigned px = 0;
                    /* Leaves only the pixel loop; the remaining pixels keep the zeros from calloc. */
                    if (fscanf(f, "%x", &px) != 1) break;
                    /* The first two hex digits are red: ff800040 gives r 255, g 128, b 0, a 64. */
                    mat->pixels[i] = (Color){(uint8_t)(px >> 24), (uint8_t)(px >> 16), (uint8_t)(px >> 8), (uint8_t)px};
                }
            }
            m->mats[m->nmats++] = mat;
        } else if (strcmp(word, "entities") == 0) {
            int n = 0;
            /* The bound is the size of Model.ents; raising one means raising the other, here and
               in the group and instance branches. */
            if (fscanf(f, "%d", &n) != 1 || n < 0 || n >= 16) break;
            /* Stays in force for all following items until the next entities line. */
            cur = &m->ents[n];
        } else if (strcmp(word, "face") == 0 && cur->nfaces < MAXN) {
            Face* face = calloc(1, sizeof(Face));
            read_name(f, name);
            /* Looked up while parsing, so a material has to stand in the fixture before the faces,
               groups and instances that name it. */
            face->mat = find_material(m, name);
            if (fscanf(f, "%zu", &face->nv) != 1) break;
            face->v = calloc(face->nv, sizeof(Vec));
            for (size_t i = 0; i < face->nv; ++i)
                if (fscanf(f, "%lf %lf %lf", &face->v[i].x, &face->v[i].y, &face->v[i].z) != 3) break;
            if (fscanf(f, "%zu", &face->nt) != 1) break;
            /* Three indices for each triangle: nt of 2 means six numbers follow. */
            face->idx = calloc(face->nt * 3, sizeof(size_t));
            for (size_t i = 0; i < face->nt * 3; ++i)
                if (fscanf(f, "%zu", &face->idx[i]) != 1) break;
            cur->faces[cur->nfaces++] = face;
        } else if (strcmp(word, "group") == 0 && cur->ngroups < MAXN) {
            Group* g = calloc(1, sizeof(Group));
            g->el.kind = 1;
            read_name(f, g->name);
            /* Checked here because the entity getters index current_model->ents with this number
               without a further test. */
            if (fscanf(f, "%d", &g->ents) != 1 || g->ents < 0 || g->ents >= 16) break;
            read_name(f, name);
            g->el.mat = find_material(m, name);
            read_transform(f, g->t);
            cur->groups[cur->ngroups++] = g;
        } else if (strcmp(word, "instance") == 0 && cur->ninsts < MAXN) {
            Instance* in = calloc(1, sizeof(Instance));
            in->el.kind = 2;
            if (fscanf(f, "%d", &in->ents) != 1 || in->ents < 0 || in->ents >= 16) break;
            read_name(f, name);
            in->el.mat = find_material(m, name);
            read_transform(f, in->t);
            cur->insts[cur->ninsts++] = in;
        }
    }
    fclose(f);
    *status = 0;
    *model = m;
    current_model = m;
    ++counters.live_models;
    return OK;
}

/* Faces, groups and instances only borrow their materials, so each material is freed once, through
   mats. Groups and instances own nothing beyond themselves. */
static void free_model(Model* m)
{
    for (size_t i = 0; i < m->nmats; ++i) {
        free(m->mats[i]->pixels);
        free(m->mats[i]);
    }
    for (int e = 0; e < 16; ++e) {
        Entities* ents = &m->ents[e];
        for (size_t i = 0; i < ents->nfaces; ++i) {
            free(ents->faces[i]->v);
            free(ents->faces[i]->idx);
            free(ents->faces[i]);
        }
        for (size_t i = 0; i < ents->ngroups; ++i) free(ents->groups[i]);
        for (size_t i = 0; i < ents->ninsts; ++i) free(ents->insts[i]);
    }
    free(m);
}

EXPORT int SUModelRelease(void** model)
{
    if (!*model) return NULL_IN;
    /* Cleared only if it is this model, so that releasing an older model keeps the newer one's
       lookups working. */
    if (current_model == *model) current_model = NULL;
    free_model((Model*)*model);
    *model = NULL;
    --counters.live_models;
    return OK;
}

/* The handle points inside the model and must not be used after SUModelRelease. */
EXPORT int SUModelGetEntities(void* model, void** out)
{
    *out = &((Model*)model)->ents[0];
    return OK;
}

EXPORT int SUModelGetNumAllMaterials(void* model, size_t* out)
{
    *out = ((Model*)model)->nmats;
    return OK;
}

/* Writes at most len handles and reports how many in count. The model keeps ownership of the
   materials. */
EXPORT int SUModelGetAllMaterials(void* model, size_t len, void** list, size_t* count)
{
    Model* m = model;
    size_t n = len < m->nmats ? len : m->nmats;
    for (size_t i = 0; i < n; ++i) list[i] = m->mats[i];
    *count = n;
    return OK;
}

/* ---- materials and textures */

EXPORT int SUMaterialGetType(void* mat, uint8_t* out)
{
    *out = (uint8_t)((Material*)mat)->type;
    return OK;
}
/* Every material reports owner type 0, whatever the fixture says. */
EXPORT int SUMaterialGetOwnerType(void* mat, uint8_t* out)
{
    (void)mat;
    *out = 0;
    return OK;
}
EXPORT int SUMaterialGetUseOpacity(void* mat, uint8_t* out)
{
    *out = (uint8_t)((Material*)mat)->use_opacity;
    return OK;
}
EXPORT int SUMaterialGetOpacity(void* mat, double* out)
{
    *out = ((Material*)mat)->opacity;
    return OK;
}
EXPORT int SUMaterialGetColor(void* mat, Color* out)
{
    *out = ((Material*)mat)->color;
    return OK;
}
EXPORT int SUMaterialGetName(void* mat, void** name)
{
    set_string(name, ((Material*)mat)->name);
    return OK;
}

EXPORT int SUMaterialGetTexture(void* mat, void** out)
{
    Material* m = mat;
    /* out is left unwritten here, so callers must go by the result code. */
    if (!m->pixels) return NO_DATA;
    *out = m; /* the texture handle is its material */
    return OK;
}

EXPORT int SUTextureGetFileName(void* tex, void** name)
{
    set_string(name, ((Material*)tex)->tex_name);
    return OK;
}

/* Refers to the material instead of copying its pixels, so the model must outlive the image. */
typedef struct {
    Material* tex;
} ImageRep;

/* Starts with no texture. SUTextureGetImageRep has to attach one before the size or the pixels are
   asked for. */
EXPORT int SUImageRepCreate(void** out)
{
    *out = calloc(1, sizeof(ImageRep));
    ++counters.live_reps;
    return OK;
}

EXPORT int SUTextureGetImageRep(void* tex, void** rep)
{
    ((ImageRep*)*rep)->tex = tex;
    return OK;
}

EXPORT int SUImageRepGetPixelDimensions(void* rep, size_t* w, size_t* h)
{
    *w = ((ImageRep*)rep)->tex->w;
    *h = ((ImageRep*)rep)->tex->h;
    return OK;
}

/* Copies the full image with no length argument; the caller sizes colors as w times h from
   SUImageRepGetPixelDimensions. */
EXPORT int SUImageRepGetDataAsColors(void* rep, Color* colors)
{
    Material* t = ((ImageRep*)rep)->tex;
    memcpy(colors, t->pixels, t->w * t->h * sizeof(Color));
    return OK;
}

EXPORT int SUImageRepRelease(void** rep)
{
    if (!*rep) return NULL_IN;
    /* Frees the small holder only; the pixels still belong to the material. */
    free(*rep);
    *rep = NULL;
    --counters.live_reps;
    return OK;
}

/* ---- entities, faces and mesh helpers */

EXPORT int SUEntitiesGetNumFaces(void* e, size_t* out)
{
    *out = ((Entities*)e)->nfaces;
    return OK;
}
EXPORT int SUEntitiesGetNumGroups(void* e, size_t* out)
{
    *out = ((Entities*)e)->ngroups;
    return OK;
}
EXPORT int SUEntitiesGetNumInstances(void* e, size_t* out)
{
    *out = ((Entities*)e)->ninsts;
    return OK;
}

/* Uses len, list and count from the enclosing function and ends with a return, so it has to be the
   last statement there. With len 2 and five items it copies two and sets count to 2. */
#define COPY_LIST(arr, n)                                                                                              \
    size_t k = len < (n) ? len : (n);                                                                                  \
    for (size_t i = 0; i < k; ++i) list[i] = (arr)[i];                                                                 \
    *count = k;                                                                                                        \
    return OK

EXPORT int SUEntitiesGetFaces(void* e, size_t len, void** list, size_t* count)
{
    COPY_LIST(((Entities*)e)->faces, ((Entities*)e)->nfaces);
}
EXPORT int SUEntitiesGetGroups(void* e, size_t len, void** list, size_t* count)
{
    COPY_LIST(((Entities*)e)->groups, ((Entities*)e)->ngroups);
}
EXPORT int SUEntitiesGetInstances(void* e, size_t len, void** list, size_t* count)
{
    COPY_LIST(((Entities*)e)->insts, ((Entities*)e)->ninsts);
}

EXPORT int SUFaceGetFrontMaterial(void* face, void** out)
{
    Face* f = face;
    /* Reached for "-" and for names that no earlier material had. */
    if (!f->mat) return NO_DATA;
    *out = f->mat;
    return OK;
}

/* The helper is the face itself. Nothing is allocated, and only the counter shows whether helpers
   are released. */
EXPORT int SUMeshHelperCreate(void** out, void* face)
{
    *out = face;
    ++counters.live_helpers;
    return OK;
}

/* Must not free anything, because the handle is a face owned by the model. */
EXPORT int SUMeshHelperRelease(void** helper)
{
    if (!*helper) return NULL_IN;
    *helper = NULL;
    --counters.live_helpers;
    return OK;
}

EXPORT int SUMeshHelperGetNumVertices(void* h, size_t* out)
{
    *out = ((Face*)h)->nv;
    return OK;
}
EXPORT int SUMeshHelperGetNumTriangles(void* h, size_t* out)
{
    *out = ((Face*)h)->nt;
    return OK;
}

/* At most len vertices are copied; an array sized from SUMeshHelperGetNumVertices receives them
   all. */
EXPORT int SUMeshHelperGetVertices(void* h, size_t len, Vec* list, size_t* count)
{
    Face* f = h;
    size_t k = len < f->nv ? len : f->nv;
    memcpy(list, f->v, k * sizeof(Vec));
    *count = k;
    return OK;
}

EXPORT int SUMeshHelperGetNormals(void* h, size_t len, Vec* list, size_t* count)
{
    Face* f = h;
    size_t k = len < f->nv ? len : f->nv;
    /* Each vertex gets +Z whatever the face's real direction, so tests can expect a constant. */
    for (size_t i = 0; i < k; ++i) list[i] = (Vec){0, 0, 1};
    *count = k;
    return OK;
}

EXPORT int SUMeshHelperGetFrontSTQCoords(void* h, size_t len, Vec* list, size_t* count)
{
    Face* f = h;
    size_t k = len < f->nv ? len : f->nv;
    /* The coordinates come from the position with q fixed at 1, so dividing by q changes nothing:
       vertex (2, 3, 5) gives (2, 3, 1). */
    for (size_t i = 0; i < k; ++i) list[i] = (Vec){f->v[i].x, f->v[i].y, 1};
    *count = k;
    return OK;
}

/* len counts indices, not triangles: two triangles need a len of 6. */
EXPORT int SUMeshHelperGetVertexIndices(void* h, size_t len, size_t* list, size_t* count)
{
    Face* f = h;
    size_t k = len < f->nt * 3 ? len : f->nt * 3;
    memcpy(list, f->idx, k * sizeof(size_t));
    *count = k;
    return OK;
}

/* ---- groups, instances and drawing elements */

EXPORT int SUGroupGetName(void* g, void** name)
{
    set_string(name, ((Group*)g)->name);
    return OK;
}

#ifndef SKP_DOUBLE_WITHOUT_GROUP_TRANSFORM
/* Defining SKP_DOUBLE_WITHOUT_GROUP_TRANSFORM builds a library that lacks just this entry point. */
EXPORT int SUGroupGetTransform(void* g, double* out)
{
    memcpy(out, ((Group*)g)->t, sizeof(double) * 16);
    return OK;
}
#endif

/* No conversion is needed, because a Group begins with its Element; the same holds for an Instance
   below. */
EXPORT void* SUGroupToDrawingElement(void* g) { return g; }
EXPORT void* SUComponentInstanceToDrawingElement(void* i) { return i; }

EXPORT int SUDrawingElementGetMaterial(void* el, void** out)
{
    Element* e = el;
    if (!e->mat) return NO_DATA;
    *out = e->mat;
    return OK;
}

/* The sixteen numbers are given out in the order in which the fixture lists them. */
EXPORT int SUComponentInstanceGetTransform(void* i, double* out)
{
    memcpy(out, ((Instance*)i)->t, sizeof(double) * 16);
    return OK;
}

/* Entities numbers of groups and definitions name lists of the last model created. */

EXPORT int SUGroupGetEntities(void* g, void** out)
{
    *out = &current_model->ents[((Group*)g)->ents];
    return OK;
}
/* Two instances of one list therefore have different definition handles that lead to the same
   entities. */
EXPORT int SUComponentInstanceGetDefinition(void* i, void** out)
{
    *out = i;
    return OK;
}
/* d is the instance pointer handed out by SUComponentInstanceGetDefinition, hence the cast to
   Instance. */
EXPORT int SUComponentDefinitionGetEntities(void* d, void** out)
{
    *out = &current_model->ents[((Instance*)d)->ents];
    return OK;
}
