// The squad and task type readers.
#include <gtest/gtest.h>

#include "ai/platoons/PlatoonTypes.h"

namespace {

// One letter too many, as in "Generals", or a space before or after "Fast" makes the reader refuse
// the text, while letter case makes no difference.
TEST(PlatoonTypes, SquadNamesMatchWholeInAnyCase)
{
    struct Case {
        const char* text;
        bool ok;
        PlatoonSquadType type;
    } cases[] = {
        {"General", true, PlatoonSquadType::General}, {"general", true, PlatoonSquadType::General},
        {"GENERAL", true, PlatoonSquadType::General}, {"gEnErAl", true, PlatoonSquadType::General},
        {"Artillery", true, PlatoonSquadType::Artillery}, {"suicide", true, PlatoonSquadType::Suicide},
        {"Generals", false, {}}, {"", false, {}}, {" Fast", false, {}}, {"Fast ", false, {}}, {"None", false, {}},
    };
    for (const Case& c : cases) {
        // Escort is no row's expected type, so an out that was left alone can be told from one
        // that was written. A refused text must leave the caller's value as it was.
        PlatoonSquadType out = PlatoonSquadType::Escort;
        EXPECT_EQ(platoonSquadTypeFromString(out, c.text), c.ok) << c.text;
        EXPECT_EQ(out, c.ok ? c.type : PlatoonSquadType::Escort) << c.text;
    }
}

// Here "none" is a name that reads back as a type, though the squad reader refuses it; "General",
// a squad name, is refused in turn.
TEST(PlatoonTypes, TaskNamesMatchWholeInAnyCase)
{
    struct Case {
        const char* text;
        bool ok;
        PlatoonTaskType type;
    } cases[] = {
        {"none", true, PlatoonTaskType::None},
        {"Artillery", true, PlatoonTaskType::Artillery},
        {"landattack", true, PlatoonTaskType::LandAttack},
        {"OrbitalFabberMoveToSafePlanet", true, PlatoonTaskType::OrbitalFabberMoveToSafePlanet},
        {"OrbitalFabberMoveToPlanet", true, PlatoonTaskType::OrbitalFabberMoveToPlanet},
        {"giveup", true, PlatoonTaskType::GiveUp},
        {"Build ", false, {}},
        {"Builder", false, {}},
        {"General", false, {}},
        {"", false, {}},
    };
    for (const Case& c : cases) {
        // Patrol plays the part of the untouched value, as no row expects it.
        PlatoonTaskType out = PlatoonTaskType::Patrol;
        EXPECT_EQ(platoonTaskTypeFromString(out, c.text), c.ok) << c.text;
        EXPECT_EQ(out, c.ok ? c.type : PlatoonTaskType::Patrol) << c.text;
    }
    // Pins the number itself, which the rows above, comparing enumerators by name, would not
    // notice changing.
    EXPECT_EQ(static_cast<int32_t>(PlatoonTaskType::NavalAttack), 26);
}

}  // namespace
