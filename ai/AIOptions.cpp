/*
 * Holds the AI's command-line option records at file scope and answers questions about them. The
 * readers look at the records on each call and keep no copy, so an answer is meaningful only once
 * the command line has been parsed.
 */
#include "ai/AIOptions.h"

#include "ky/CommandLineOption.h"

namespace {

ky::CommandLineOption aiLogOption("", "--ai-log", ky::OptionKind::Flag, "Enables AI logging.");
ky::CommandLineOption noAIOption("", "--no-ai", ky::OptionKind::Flag, "Prevents ticking of AI armies.");
ky::CommandLineOption aiDebugOption("", "--ai-debug", ky::OptionKind::Flag, "Enables AI debugging.");
ky::CommandLineOption neuralNetDataDirOption("", "--neuralnetdatadir", ky::OptionKind::Text,
                                             "Sets the neural network data directory.");
ky::CommandLineOption neuralLearnRateOption("", "--neural-learnrate", ky::OptionKind::Real,
                                            "Sets neural network learning rate.");
ky::CommandLineOption neuralMomentumOption("", "--neural-momentum", ky::OptionKind::Real,
                                           "Sets neural network momentum rate.");
ky::CommandLineOption neuralRandomRateOption("", "--neural-randomrate", ky::OptionKind::Real,
                                             "Sets neural network random rate.");

// Keeps "absent" apart from "given but unusable". For "--neural-momentum abc" the caller gets an
// optional that holds 0, not an empty one, so its own default does not apply.
std::optional<float> realValue(const ky::CommandLineOption& option)
{
    if (!option.isSet)
        return std::nullopt;
    float value = 0;
    // Out of float range is refused by the record; it reads as 0 like any
    // other text that is not a usable number.
    if (!option.realValue(value))
        value = 0;
    return value;
}

}  // namespace

bool aiLogEnabled()
{
    return aiLogOption.isSet;
}

bool aiDisabled()
{
    return noAIOption.isSet;
}

bool aiDebugEnabled()
{
    return aiDebugOption.isSet;
}

std::string neuralNetDataDir()
{
    return neuralNetDataDirOption.isSet ? neuralNetDataDirOption.valueString() : std::string();
}

std::optional<float> neuralLearnRate()
{
    return realValue(neuralLearnRateOption);
}

std::optional<float> neuralMomentum()
{
    return realValue(neuralMomentumOption);
}

// The empty body is intended: referring to this function is enough to make the linker take in this
// object file, and the option records come with it.
void aiOptionsRegistered()
{
}
