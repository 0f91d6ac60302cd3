// The kit's form of each raw window event, made when the platform receives
// it (keys, text and mouse motion and buttons; not the wheel), so that
// delivery to a view later uses the event's exact data. The platform stores
// the translation in the engine event under this translator.
//
// Threads: the main thread, in the platform's event dispatch.
#pragma once

#include "client/ui/kit/UIKit.h"
#include "ky/Ref.h"
#include "vorl/platform/UIEvent.h"

namespace client {

class CoherentUIEventTranslator : public vorl::PlatformEventTranslator {
public:
    // One kit record, zero-filled (a mouse record's button starts at none).
    template <class Data>
    class EventWrapper : public vorl::EventTranslation {
    public:
        Data data;
    };

    // Key down and up, text input, mouse motion and buttons; null otherwise.
    ky::Ref<vorl::EventTranslation> translate(const SDL_Event& raw) override;
};

}  // namespace client
