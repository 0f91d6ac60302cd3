/*
 * Keeps camera anchors in a map by slot number. callBinding checks the slot argument and hands it
 * to capture, which writes the map, or to recall, which reads it and puts the pose back on the
 * camera.
 */
#include "client/view/CameraAnchors.h"

#include <cmath>

#include "client/audio/AudioWrapper.h"
#include "client/camera/AbstractPlanet.h"
#include "client/camera/CameraController.h"
#include "client/view/HolodeckCamera.h"
#include "ky/Log.h"

namespace client {

void CameraAnchors::capture(int32_t slot, HolodeckCamera* camera)
{
    if (!camera) {
        KY_LOG(Error) << "client::ClientInterface::cameraCaptureAnchor no holodeck";
        return;
    }
    Camera& c = camera->getCamera();
    CameraController* controller = c.activeController();
    // With no active controller the anchor carries planet -1, which recall takes as world space.
    anchors[slot] = c.captureAnchor(controller ? controller->getPlanetId() : -1);
}

void CameraAnchors::recall(int32_t slot, HolodeckCamera* camera, bool hasWorld, vorl::AudioWrapper* audio)
{
    if (!camera || !hasWorld) {
        KY_LOG(Error) << "client::ClientInterface::cameraRecallAnchor no view, world or holodeck";
        return;
    }
    auto it = anchors.find(slot);
    if (it == anchors.end()) {
        if (audio)
            audio->playCue("/SE/UI/UI_Error");
        return;
    }
    const CameraAnchor& anchor = it->second;
    AbstractPlanet* planet = camera->findPlanet(anchor.planetId);
    // A negative planetId skips this test, so a world-space anchor goes on with whatever
    // findPlanet gave for it.
    if (anchor.planetId >= 0 && (!planet || !planet->isAlive()))
        return;
    camera->getCamera().recallAnchor(anchor, planet);
}

std::optional<ky::Json> CameraAnchors::callBinding(const std::string& name, const ky::Json& args,
                                                   HolodeckCamera* camera, bool hasWorld, vorl::AudioWrapper* audio)
{
    if (name != "camera.captureAnchor" && name != "camera.recallAnchor")
        return std::nullopt;
    const ky::Json slot = args.at(0);
    // Anything but a number becomes NAN, so the finite test below refuses it too.
    const double value = slot.type() == ky::Json::TYPE_Number ? slot.toNumber(0) : NAN;
    // Must come before the int32_t casts, which are undefined out of range. Fractions pass and
    // truncate, so 2.9 means slot 2.
    if (!std::isfinite(value) || std::fabs(value) > 2147483647.0) {
        KY_LOG(Error) << name << ": refused, the slot is not a 32-bit number";
        return ky::Json();
    }
    if (name == "camera.captureAnchor")
        capture(int32_t(value), camera);
    else
        recall(int32_t(value), camera, hasWorld, audio);
    return ky::Json();
}

}  // namespace client
