/*
 * Saves dialogues (by two routes), an inventory and skills while writing is made to fail, and
 * expects the file from an earlier save to survive. Each save function builds its object afresh
 * with a text of the wished length, Case turns the function into a harness case, and the single
 * test runs all four in a temporary folder.
 */
#include "lib/gamedata/dialogue.h"
#include "lib/gamedata/inventory.h"
#include "lib/gamedata/skills.h"
#include "tests/support/failed_write.h"
#include "tests/support/test_support.h"

#include <gtest/gtest.h>

using namespace vantrel;

namespace {

// Each game-data file with a text of n characters in it.
void SaveDialogues(const std::string& path, size_t n)
{
    TVantrelDialogueSystem s;
    s.SetId(std::string(n, 'd'));
    s.SaveToFile(path);
}

void SaveDialoguesByWriter(const std::string& path, size_t n)
{
    TVantrelDialogueSystem s;
    s.SetId(std::string(n, 'w'));
    TVantrelDialogueWriter().SaveToFile(&s, path);
}

void SaveInventory(const std::string& path, size_t n)
{
    TVantrelInventory inv;
    inv.AddVisualItem(-1, std::string(n, 'i'), "a.png", "", "", "");
    inv.SaveToFile(path);
}

void SaveSkills(const std::string& path, size_t n)
{
    TVantrelSkillSystem s;
    s.AddGroup()->AddSkill()->SetNames("en-us", std::string(n, 's'));
    s.SaveToFile(path);
}

test_support::TWriterCase Case(const std::string& name, void (*save)(const std::string&, size_t))
{
    // The captured function pointer is copied, so both closures can outlive this call. One saves
    // 10 characters, the other 200000; a write failure must surface as fmx::EWriteError.
    return {name, name + ".xml", [save](const std::string& p) { save(p, 10); },
        [save](const std::string& p) { save(p, 200000); }, test_support::IsA<fmx::EWriteError>};
}

} // namespace

TEST(GameDataFiles, AFailedSaveKeepsTheEarlierFile)
{
    test_support::TempDir dir("gamedata_save_faults");
    test_support::ExpectFailedWritesKeepTheFile(
        {Case("dialogues", SaveDialogues), Case("dialogue_writer", SaveDialoguesByWriter),
            Case("inventory", SaveInventory), Case("skills", SaveSkills)},
        dir.Path().string());
}
