// vorl::ConsoleVar: a tunable value that the console's "set" command assigns from
// text, such as "game.SimSpeed". The variable points at its owner's value and owns
// nothing; the owner keeps the variable object and registers it with
// vorl::ConsoleRegistry::addVariable, and removes it before either goes away.
#pragma once

#include <string>
#include <utility>

namespace vorl {

class ConsoleVarBase {
public:
    explicit ConsoleVarBase(std::string name) : name_(std::move(name)) {}
    virtual void set(const std::string& text);  // the base ignores the text
    virtual ~ConsoleVarBase();

    const std::string& name() const { return name_; }

private:
    std::string name_;
};

// Made for float and bool only.
//  - float: the atof value of the text (0 without a leading number); a number beyond
//    the range of a float is refused with an ERROR line and the value kept.
//  - bool: false for "false" in any case and for "0", true for every other text, the
//    empty one included.
template <class T>
class ConsoleVar final : public ConsoleVarBase {
public:
    ConsoleVar(std::string name, T* value) : ConsoleVarBase(std::move(name)), value_(value) {}
    void set(const std::string& text) override;

private:
    T* value_;  // the owner's
};

template <>
void ConsoleVar<float>::set(const std::string& text);
template <>
void ConsoleVar<bool>::set(const std::string& text);

}  // namespace vorl
