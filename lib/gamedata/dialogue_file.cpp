/*
 * Turns the XML form of a dialogue system into objects and back. Reading parses the whole
 * document, finds the dialogues tag and then descends through characters, items and events, adding
 * a node to its parent's collection before filling it in. Writing walks the same tree and leaves
 * out several attributes that hold their default. Both directions share three name tables whose
 * positions match the enum values, and the tag and attribute names appear separately on both
 * sides, so a change to the format has to be made in the reader and the writer alike.
 */
#include <cctype>
#include <charconv>

#include "framework/core/numbers.h"
#include "lib/gamedata/dialogue.h"
#include "lib/gamedata/game_data_text.h"
#include "lib/utils/xml_document.h"
#include "framework/core/file_writer.h"

namespace vantrel {

namespace {

// Indexed by the enum value when writing and searched when reading. The entries have to be lower
// case because the reader lowers the file's text, but not the entry, before comparing.
const char* const kItemKinds[] = {"none", "question", "answer", "flow", "reference"};
const char* const kEventKinds[] = {
    "text", "image", "audio", "video", "animation", "method", "property", "redirect", "timer", "misc"};
// Written to the file in this mixed case. The reader lowers both sides, so "ONEND" and "onEnd"
// both match entry 2, OnEnd.
const char* const kTriggers[] = {"undefined", "onBegin", "onEnd", "onTimeout"};

// Strips spaces, tabs, line breaks and other control characters from both ends. The cast matters
// where char is signed: without it, bytes from 0x80 up, as in UTF-8 letters, would count as
// negative and be cut off. Text of blanks alone gives an empty string.
std::string Trim(const std::string& s)
{
    size_t b = 0, e = s.size();
    while (b < e && static_cast<unsigned char>(s[b]) <= ' ') ++b;
    while (e > b && static_cast<unsigned char>(s[e - 1]) <= ' ') --e;
    return s.substr(b, e - b);
}

// Names and ids are taken as written: the typed conversion would turn "007" into "7".
std::string Raw(const TQd_XmlElement* e, const char* name) { return e->attribute_raw(name); }

// Invariant settings keep the decimal separator independent of the user's locale, so a file
// written on one machine can be read on another.
std::string FloatText(double v) { return fmx::FloatToStr(v, fmx::TFormatSettings::Invariant()); }

// A point with X 10 and Y 20.5 becomes "10;20.5".
std::string PositionText(const fmx::TPointF& p) { return FloatText(p.X) + ";" + FloatText(p.Y); }

// Passes null through, so a missing list element can go straight into ForChildren, which then does
// nothing.
const TQd_XmlElement* FirstChild(const TQd_XmlElement* e, const char* name) { return e ? e->find(name) : nullptr; }

// Visits direct children alone and skips nodes of another kind or name. A null element or a
// missing node list counts as empty.
template <class F> void ForChildren(const TQd_XmlElement* e, const char* name, F&& f)
{
    if (!e || !e->nodes()) return;
    for (const TQd_XmlElement* c : *e->nodes())
        if (c->kind() == qdDefault && c->name() == name) f(c);
}

// Callers fill in the returned element but neither attach nor delete it; passing the parent to the
// constructor is what ties it to the tree.
TQd_XmlElement* NewElement(TQd_XmlElement* parent, const char* name)
{
    return new TQd_XmlElement(parent->document(), parent, "", name);
}

// Writes no list element when there are no parameters. Values become text through
// GameDataValueToText and come back through GameDataTextToValue, so a new kind of value needs
// support in both.
void WriteParams(TQd_XmlElement* parent, const TVantrelDialogueParameters& params)
{
    if (params.Count() == 0) return;
    TQd_XmlElement* list = NewElement(parent, "params");
    for (const auto& [name, value] : params.Entries()) {
        TQd_XmlElement* p = NewElement(list, "param");
        p->setAttribute_raw("name", name);
        p->setRawValue(GameDataValueToText(value));
    }
}

// Used for dialogues and characters. Items and events write the same three attributes themselves,
// so an attribute added here has to be added there as well.
void WriteCommon(TQd_XmlElement* e, const TVantrelDialogueCustomItem* item)
{
    e->setAttribute_raw("id", item->Ident());
    if (!item->Enabled()) e->setAttribute_raw("enabled", "false");
    e->setAttribute_raw("position", PositionText(item->Position()));
}

void WriteEvent(TQd_XmlElement* parent, const TVantrelDialogueItemEvent* ev)
{
    TQd_XmlElement* e = NewElement(parent, "event");
    e->setAttribute_raw("id", ev->Ident());
    if (!ev->OwnerEvent().empty()) e->setAttribute_raw("owner", ev->OwnerEvent());
    e->setAttribute_raw("kind", kEventKinds[size_t(ev->Kind())]);
    if (!ev->Enabled()) e->setAttribute_raw("enabled", "false");
    e->setAttribute_raw("position", PositionText(ev->Position()));
    e->setAttribute_raw("trigger", kTriggers[size_t(ev->Trigger())]);
    if (!ev->Scope().empty()) e->setAttribute_raw("scope", ev->Scope());
    if (ev->Iterations() > 0) e->setAttribute_raw("iterations", std::to_string(ev->Iterations()));
    WriteParams(e, ev->Parameters());
    if (ev->Data().Count() > 0) ev->Data().ToXml("data", true, e);
}

// Calls itself for child items, so the nesting in the file mirrors the tree and the call depth
// grows with it.
void WriteItem(TQd_XmlElement* parent, const TVantrelDialogueItem* item)
{
    TQd_XmlElement* e = NewElement(parent, "item");
    e->setAttribute_raw("id", item->Ident());
    e->setAttribute_raw("kind", kItemKinds[size_t(item->Kind())]);
    if (!item->Enabled()) e->setAttribute_raw("enabled", "false");
    e->setAttribute_raw("position", PositionText(item->Position()));
    if (!item->Character().empty()) e->setAttribute_raw("character", item->Character());
    std::string display = item->DisplayName();
    if (!display.empty()) e->setAttribute_raw("display-name", display);
    // The reader looks at ref under the same condition, so a reference set on an item of another
    // kind is not saved.
    if (item->Kind() == TVantrelDialogueItemKind::Reference) e->setAttribute_raw("ref", item->Reference());
    if (item->DisplayTime() > 0) e->setAttribute_raw("display-time", std::to_string(item->DisplayTime()));
    WriteParams(e, item->Parameters());
    if (item->Text().Count() > 0) item->Text().ToXml("text", true, e);
    if (item->Events()->Count() > 0) {
        TQd_XmlElement* events = NewElement(e, "events");
        for (int i = 0; i < item->Events()->Count(); ++i) WriteEvent(events, item->Events()->Items(i));
    }
    if (item->Items()->Count() > 0) {
        TQd_XmlElement* items = NewElement(e, "items");
        for (int i = 0; i < item->Items()->Count(); ++i) WriteItem(items, item->Items()->Items(i));
    }
}

// Takes the whole text or fails: "1500" and "+1500" give 1500, while an empty text, "1500ms" and
// "3000000000", which does not fit 32 bits, return false. Use out just after a true result, since
// "1500ms" has already put 1500 there.
bool ParseInt(const std::string& text, int32_t& out)
{
    if (text.empty()) return false;
    const char* b = text.data();
    const char* e = b + text.size();
    // from_chars accepts a minus sign but no plus, so the plus is stepped over first.
    if (*b == '+') ++b;
    auto r = std::from_chars(b, e, out);
    return b != e && r.ec == std::errc() && r.ptr == e;
}

} // namespace

// ------------------------------------------------------------------ reader

std::unique_ptr<TVantrelDialogueSystem> TVantrelDialogueReader::LoadFromFile(const std::string& AFileName)
{
    fmx::TFileStream stream(AFileName, fmx::fmOpenRead);
    return LoadFromStream(stream);
}

std::unique_ptr<TVantrelDialogueSystem> TVantrelDialogueReader::LoadFromStream(fmx::TStream& AStream)
{
    // Held by a unique_ptr while it is filled, so an exception from the reading frees the partly
    // built system.
    auto system = std::make_unique<TVantrelDialogueSystem>(nullptr);
    AddFromStream(AStream, system.get());
    return system;
}

void TVantrelDialogueReader::AddFromFile(const std::string& AFileName, TVantrelDialogueSystem* ASystem)
{
    fmx::TFileStream stream(AFileName, fmx::fmOpenRead);
    AddFromStream(stream, ASystem);
}

void TVantrelDialogueReader::AddFromStream(fmx::TStream& AStream, TVantrelDialogueSystem* ASystem)
{
    // Has to come before the guard below, whose constructor uses the pointer.
    if (!ASystem) throw EVantrelDialogueReaderException("failed to read dialogue file - no dialogue system given");
    TQd_XmlDocument doc;
    doc.loadFromStream(&AStream);
    const TQd_XmlElement* root = doc.root();
    // The dialogues tag may be the root itself or sit inside an xml root, which is the shape the
    // writer builds.
    if (root && root->name() == "xml") root = root->find("dialogues");
    if (!root || root->name() != "dialogues")
        throw EVantrelDialogueReaderException("invalid xml structure - \"dialogues\" tag expected");

    // Clears the flag in its destructor, so an exception during reading cannot leave the system in
    // reading mode. The flag is all it restores: the id, the language and nodes added before an
    // error stay.
    struct TReadingGuard {
        TVantrelDialogueSystem* S;
        explicit TReadingGuard(TVantrelDialogueSystem* s) : S(s) { S->SetReading(true); }
        ~TReadingGuard() { S->SetReading(false); }
    } guard(ASystem);

    ASystem->SetId(Raw(root, "id"));
    ASystem->SetLanguage(LanguageIdToIndex(Raw(root, "default-lang")));
    // Any child node satisfies this check, so a root that holds just other tags passes and adds no
    // dialogue.
    if (!root->nodes() || root->nodes()->Count() == 0)
        throw EVantrelDialogueReaderException("invalid xml structure - no child nodes inside of \"dialogues\" tag");
    ForChildren(root, "dialogue", [&](const TQd_XmlElement* e) {
        TVantrelDialogue* d = ASystem->Dialogues()->Add();
        ReadDialogue(e, d);
    });
}

void TVantrelDialogueReader::ReadCommon(const TQd_XmlElement* ANode, TVantrelDialogueCustomItem* AItem)
{
    // Unlike the values below, this is set without a check for empty text, so it replaces whatever
    // ident the new node had.
    AItem->SetIdent(Raw(ANode, "id"));
    std::string enabled = Raw(ANode, "enabled");
    // "true" in any case enables the node; other non-empty text, "1" and "yes" included, disables
    // it.
    if (!enabled.empty()) AItem->SetEnabled(fmx::LowerCase(enabled) == "true");
    std::string position = Raw(ANode, "position");
    if (!position.empty()) AItem->SetPosition(ParseGameDataPosition(position));
}

void TVantrelDialogueReader::ReadDialogue(const TQd_XmlElement* ANode, TVantrelDialogue* ADialogue)
{
    ReadCommon(ANode, ADialogue);
    // Characters are read before items, so they exist by the time an item names one.
    ForChildren(
        FirstChild(ANode, "characters"), "character", [&](const TQd_XmlElement* e) { ReadCharacter(e, ADialogue); });
    ForChildren(FirstChild(ANode, "items"), "item", [&](const TQd_XmlElement* e) { ReadItem(e, ADialogue); });
}

void TVantrelDialogueReader::ReadCharacter(const TQd_XmlElement* ANode, fmx::TCollectionItem* AParent)
{
    auto* dialogue = dynamic_cast<TVantrelDialogue*>(AParent);
    if (!dialogue)
        throw EVantrelDialogueReaderException(
            "failed to read dialogue file - invalid parent component in dialog character " + Raw(ANode, "id"));
    TVantrelDialogueCharacter* c = dialogue->Characters()->Add();
    ReadCommon(ANode, c);
    std::string name = Raw(ANode, "name");
    if (!name.empty()) c->SetName(Trim(name));
    ForChildren(ANode, "params", [&](const TQd_XmlElement* e) { ReadParams(e, c); });
}

void TVantrelDialogueReader::ReadParams(const TQd_XmlElement* ANode, TVantrelDialogueParameterizedItem* AItem)
{
    ForChildren(ANode, "param",
        [&](const TQd_XmlElement* e) { AItem->AddParameter(Raw(e, "name"), GameDataTextToValue(e->getRawValue())); });
}

void TVantrelDialogueReader::ReadItem(const TQd_XmlElement* ANode, fmx::TCollectionItem* AParent)
{
    auto* parent = dynamic_cast<TVantrelDialogueParentItem*>(AParent);
    if (!parent || (!dynamic_cast<TVantrelDialogue*>(AParent) && !dynamic_cast<TVantrelDialogueItem*>(AParent)))
        throw EVantrelDialogueReaderException(
            "failed to read dialogue file - invalid parent component in dialog item " + Raw(ANode, "id"));
    TVantrelDialogueItem* item = parent->Items()->Add();
    item->SetIdent(Raw(ANode, "id"));
    std::string kind = fmx::LowerCase(Raw(ANode, "kind"));
    // Set first so that an unknown kind stays None. The text "Answer" is lowered to "answer",
    // matches index 2 and gives Answer.
    item->SetKind(TVantrelDialogueItemKind::None);
    for (size_t i = 0; i < std::size(kItemKinds); ++i)
        if (kind == kItemKinds[i]) item->SetKind(TVantrelDialogueItemKind(i));
    std::string enabled = Raw(ANode, "enabled");
    if (!enabled.empty()) item->SetEnabled(fmx::LowerCase(enabled) == "true");
    std::string position = Raw(ANode, "position");
    if (!position.empty()) item->SetPosition(ParseGameDataPosition(position));
    std::string character = Raw(ANode, "character");
    if (!character.empty()) item->SetCharacter(Trim(character));
    std::string display = Raw(ANode, "display-name");
    if (!display.empty()) item->SetDisplayName(Trim(display));
    // Depends on the kind, which therefore has to be read before this point.
    if (item->Kind() == TVantrelDialogueItemKind::Reference) {
        std::string ref = Raw(ANode, "ref");
        if (!ref.empty()) item->SetReference(Trim(ref));
    }
    int32_t time = 0;
    if (ParseInt(Trim(Raw(ANode, "display-time")), time)) item->SetDisplayTime(time);

    if (!ANode->nodes()) return;
    // Children are handled as they come, so their order by name does not matter, and a second
    // events or items list adds to the first. Other tags are skipped.
    for (const TQd_XmlElement* c : *ANode->nodes()) {
        if (c->kind() != qdDefault) continue;
        if (c->name() == "text")
            item->Text().FromXml(c);
        else if (c->name() == "params")
            ReadParams(c, item);
        else if (c->name() == "events")
            ForChildren(c, "event", [&](const TQd_XmlElement* e) { ReadEvent(e, item); });
        else if (c->name() == "items")
            ForChildren(c, "item", [&](const TQd_XmlElement* e) { ReadItem(e, item); });
    }
}

void TVantrelDialogueReader::ReadEvent(const TQd_XmlElement* ANode, TVantrelDialogueItem* AItem)
{
    TVantrelDialogueItemEvent* ev = AItem->Events()->Add();
    ev->SetIdent(Raw(ANode, "id"));
    std::string owner = Raw(ANode, "owner");
    if (!owner.empty()) ev->SetOwnerEvent(owner);
    std::string kind = fmx::LowerCase(Raw(ANode, "kind"));
    ev->SetKind(TVantrelDialogueEventKind::Misc);
    for (size_t i = 0; i < std::size(kEventKinds); ++i)
        if (kind == kEventKinds[i]) ev->SetKind(TVantrelDialogueEventKind(i));
    std::string enabled = Raw(ANode, "enabled");
    if (!enabled.empty()) ev->SetEnabled(fmx::LowerCase(enabled) == "true");
    std::string position = Raw(ANode, "position");
    if (!position.empty()) ev->SetPosition(ParseGameDataPosition(position));
    std::string trigger = fmx::LowerCase(Raw(ANode, "trigger"));
    ev->SetTrigger(TVantrelDialogueEventTrigger::Undefined);
    // Starts at 1 because Undefined, entry 0, is already set.
    for (size_t i = 1; i < std::size(kTriggers); ++i)
        if (trigger == fmx::LowerCase(kTriggers[i])) ev->SetTrigger(TVantrelDialogueEventTrigger(i));
    ev->SetScope(Raw(ANode, "scope"));
    int32_t iterations = 0;
    // A missing or malformed number leaves the default of 0 in place.
    if (ParseInt(Trim(Raw(ANode, "iterations")), iterations)) ev->SetIterations(iterations);
    if (!ANode->nodes()) return;
    for (const TQd_XmlElement* c : *ANode->nodes()) {
        if (c->kind() != qdDefault) continue;
        if (c->name() == "data")
            ev->Data().FromXml(c);
        else if (c->name() == "params")
            ReadParams(c, ev);
    }
}

// ------------------------------------------------------------------ writer

void TVantrelDialogueWriter::SaveToStream(const TVantrelDialogueSystem* ASystem, fmx::TStream* AStream)
{
    if (!ASystem || !AStream) return;
    TQd_XmlDocument doc;
    auto decl = std::make_unique<TQd_XmlElement>(&doc, nullptr, "", "xml");
    decl->setKind(qdDocument);
    // Gives "1.0" with a point in any locale.
    decl->setAttribute_raw("version", fmx::FormatFloat("0.0", 1, fmx::TFormatSettings::Invariant()));
    decl->setAttribute_raw("encoding", "UTF-8");
    decl->setAttribute_raw("standalone", "yes");
    // Taken before the move empties decl. The move hands over ownership without relocating the
    // element, so this pointer stays usable.
    TQd_XmlElement* root = decl.get();
    doc.setRoot(std::move(decl));

    TQd_XmlElement* dialogues = NewElement(root, "dialogues");
    dialogues->setAttribute_raw("id", ASystem->Id());
    dialogues->setAttribute_raw("default-lang", LanguageIndexToId(ASystem->Language()));
    for (int i = 0; i < ASystem->Dialogues()->Count(); ++i) {
        const TVantrelDialogue* d = ASystem->Dialogues()->Items(i);
        TQd_XmlElement* e = NewElement(dialogues, "dialogue");
        WriteCommon(e, d);
        if (d->Characters()->Count() > 0) {
            TQd_XmlElement* chars = NewElement(e, "characters");
            for (int c = 0; c < d->Characters()->Count(); ++c) {
                const TVantrelDialogueCharacter* ch = d->Characters()->Items(c);
                TQd_XmlElement* ce = NewElement(chars, "character");
                WriteCommon(ce, ch);
                ce->setAttribute_raw("name", ch->Name());
                WriteParams(ce, ch->Parameters());
            }
        }
        if (d->Items()->Count() > 0) {
            TQd_XmlElement* items = NewElement(e, "items");
            for (int n = 0; n < d->Items()->Count(); ++n) WriteItem(items, d->Items()->Items(n));
        }
    }
    // Output starts at the beginning of the stream wherever the caller had left it, and the old
    // position is not restored.
    AStream->SetPosition(0);
    doc.saveToStream(AStream, true);
}

void TVantrelDialogueWriter::SaveToFile(const TVantrelDialogueSystem* ASystem, const std::string& AFileName)
{
    // Checked before the file is opened for writing, because SaveToStream would return without
    // output for a null system and leave nothing to store.
    if (!ASystem) return;
    fmx::WriteFileAtomically(AFileName, [&](fmx::TStream& stream) { SaveToStream(ASystem, &stream); });
}

} // namespace vantrel
