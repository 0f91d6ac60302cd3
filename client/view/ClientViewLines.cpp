// client::ClientView's lines of this frame: the command previews' path and
// facing lines, written into their renderer groups once per frame by the
// main thread's post-update, after the holodecks' steps that move them and
// before the frame's present (records written after one present are drawn
// by the next).
#include "client/game/ClientView.h"

namespace client {

void ClientView::drawLineThisFrame(const ky::Ref<vorl::BeamParticleGroup>& line)
{
    if (!line)
        return;
    // Handed over twice in one frame, a line would draw twice over itself.
    for (const auto& held : frameLines)
        if (held.get() == line.get())
            return;
    frameLines.push_back(line);
}

void ClientView::flushFrameLines()
{
    for (const auto& line : frameLines)
        line->flush();
    frameLines.clear();
}

}  // namespace client
