/*
 * Builds the fixed table that turns a key name into its engine key code. Regular families of names
 * are generated in loops and the irregular ones come from a literal list. The result sits behind
 * one accessor and is read-only once built. Several names may share a code, so the table cannot be
 * turned round to find the one name of a key.
 */
#include "client/ui/KeyNames.h"

#include "ky/Hash.h"
#include "vorl/platform/KeyCodes.h"

namespace client {

size_t KeyNameHash::operator()(std::string_view name) const
{
    // Hashes by length, not up to a terminator, so a view into a longer text works.
    return size_t(ky::fnv1a64(name.data(), name.size()));
}

namespace {

KeyNameMap buildKeyNameTable()
{
    KeyNameMap t;
    // Room for all 119 names, so filling the table does not rehash.
    t.reserve(128);
    // Letters carry the code of their upper-case character: "w" gives 119 - 97 + 65 = 87.
    for (char c = 'a'; c <= 'z'; ++c)
        t.emplace(std::string(1, c), int32_t(c - 'a' + 'A'));
    for (char c = '0'; c <= '9'; ++c)
        t.emplace(std::string(1, c), int32_t(c));
    // Relies on the function keys having consecutive codes: "f5" becomes KeyF1 + 4.
    for (int i = 1; i <= 12; ++i)
        t.emplace("f" + std::to_string(i), vorl::KeyF1 + i - 1);
    // A pad digit is the pad base plus the digit's character code, not its value: "numpad7" is
    // KeyPadBase + 55.
    for (int i = 0; i <= 9; ++i)
        t.emplace("numpad" + std::to_string(i), vorl::KeyPadBase + '0' + i);
    static const std::pair<const char*, int32_t> kNamed[] = {
        {"none", 0},
        {"esc", vorl::KeyEscape},
        {"backspace", vorl::KeyBackspace},
        {"tab", vorl::KeyTab},
        {"enter", vorl::KeyReturn},
        {"space", vorl::KeySpace},
        {"`", '`'},
        {"~", '`'},
        {"-", '-'},
        {"_", '-'},
        {"=", '='},
        {"+", '='},
        {"[", '['},
        {"{", '['},
        {"]", ']'},
        {"}", ']'},
        {"\\", '\\'},
        {"|", '\\'},
        {";", ';'},
        {":", ';'},
        {"'", '\''},
        {"\"", '\''},
        {",", ','},
        {"<", ','},
        {".", '.'},
        {">", '.'},
        // Both spellings of numpad plus are taken.
        {"numpadp+", vorl::KeyPadBase + '+'},
        {"numpad/", vorl::KeyPadBase + '/'},
        {"numpad*", vorl::KeyPadBase + '*'},
        {"numpad-", vorl::KeyPadBase + '-'},
        {"numpad+", vorl::KeyPadBase + '+'},
        {"numpad.", vorl::KeyPadBase + '.'},
        {"numpadenter", vorl::KeyPadBase + vorl::KeyReturn},
        {"prtscn", vorl::KeyPrintScreen},
        {"pause", vorl::KeyPause},
        {"break", vorl::KeyPause},
        {"scrolllock", vorl::KeyScrollLock},
        {"capslock", vorl::KeyCapsLock},
        {"numlock", vorl::KeyNumLock},
        {"leftshift", vorl::KeyLeftShift},
        {"rightshift", vorl::KeyRightShift},
        {"leftctrl", vorl::KeyLeftCtrl},
        {"rightctrl", vorl::KeyRightCtrl},
        {"leftalt", vorl::KeyLeftAlt},
        {"rightalt", vorl::KeyRightAlt},
        {"leftgui", vorl::KeyLeftGui},
        {"rightgui", vorl::KeyRightGui},
        {"insert", vorl::KeyInsert},
        {"home", vorl::KeyHome},
        {"pageup", vorl::KeyPageUp},
        {"delete", vorl::KeyDelete},
        {"end", vorl::KeyEnd},
        {"pagedown", vorl::KeyPageDown},
        {"up", vorl::KeyUp},
        {"uparrow", vorl::KeyUp},
        {"left", vorl::KeyLeft},
        {"leftarrow", vorl::KeyLeft},
        {"down", vorl::KeyDown},
        {"downarrow", vorl::KeyDown},
        {"right", vorl::KeyRight},
        {"rightarrow", vorl::KeyRight},
    };
    // emplace keeps the first entry of a name, so a name repeated here would not replace one made
    // by the loops.
    for (const auto& [name, code] : kNamed)
        t.emplace(name, code);
    return t;
}

}  // namespace

const KeyNameMap& keyNameTable()
{
    // A function-local static: built once, the first caller's thread builds
    // it while any other waits.
    static const KeyNameMap table = buildKeyNameTable();
    return table;
}

}  // namespace client
