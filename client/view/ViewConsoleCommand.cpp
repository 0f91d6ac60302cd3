/*
 * Keeps a list of views, each with a function that looks up its sun at the moment of use, and
 * turns console input into one direction for all of them. The registered handler reaches that list
 * through the single instance.
 */
#include "client/view/ViewConsoleCommand.h"

#include <algorithm>
#include <exception>

#include "client/camera/MainThread.h"
#include "ky/Json.h"
#include "ky/JsonMath.h"
#include "ky/Log.h"
#include "ky/StringUtil.h"
#include "vorl/console/ConsoleRegistry.h"

namespace client {

ViewConsoleCommand& ViewConsoleCommand::instance()
{
    static ViewConsoleCommand command;
    return command;
}

void ViewConsoleCommand::attach(const void* view, SunTarget sun)
{
    checkCameraThread();
    // Tested before the push, so only an attach that finds the list empty registers the command.
    if (views.empty())
        vorl::ConsoleRegistry::instance().registerCommand(
            "view", [](const std::vector<std::string>& args) { return ViewConsoleCommand::instance().handle(args); });
    views.push_back({view, std::move(sun)});
}

void ViewConsoleCommand::detach(const void* view)
{
    checkCameraThread();
    std::erase_if(views, [view](const Entry& e) { return e.view == view; });
    if (views.empty())
        vorl::ConsoleRegistry::instance().unregisterCommand("view");
}

bool ViewConsoleCommand::handle(const std::vector<std::string>& args)
{
    if (args.empty() || ky::toLower(args[0]) != "sundir")
        return false;
    if (args.size() < 2) {
        KY_LOG(Error) << "expected vector";
        return false;
    }
    ky::Vec3<float> direction;
    try {
        direction = ky::jsonToVec3(ky::Json::parse(args[1]), {0, 0, 0});
    } catch (const std::exception& e) {
        KY_LOG(Error) << e.what();
        return false;
    }
    direction = ky::normalize(direction);
    // The sun is looked up anew for each command, so a view that changed planets turns the current
    // one's; an empty function at either level skips the view.
    for (const Entry& e : views)
        if (e.sun)
            if (std::function<void(const ky::Vec3<float>&)> sun = e.sun())
                sun(direction);
    return true;
}

}  // namespace client
