/*
 * Turns the client's options into the kit's factory, context and start settings, then holds the
 * one kit system and the one view context from constructor to destructor. Each frame drives the
 * context first and the default file handler last. New views take their properties from
 * viewInfo(), and window events reach a view through sendInputToView(), which prefers the record
 * the event translator stored in the event and otherwise rebuilds one from the packed event
 * fields. The shared memory functions at the top create, map and close the segments the views draw
 * into and depend on no host object.
 */
#include "client/ui/CoherentUI.h"

#include <cstdlib>
#include <stdexcept>

#include "client/ui/CoherentUIEventTranslator.h"
#include "client/ui/CoherentViewListener.h"
#include "client/ui/FileHandlers.h"
#include "client/ui/posix/BrowserProcess.h"
#include "ky/Fatal.h"
#include "ky/Log.h"
#include "ky/Probe.h"
#include "ky/Utf.h"
#include "vorl/fs/Filesystem.h"
#include "vorl/platform/Platform.h"
#include "vorl/platform/UIEvent.h"

namespace client {

namespace ui = Coherent::UI;

namespace {

// How long a frame waits at most for the pages to handle the clicks sent to
// them (CoherentUI::settleInput).
constexpr int32_t kInputSettleMs = 25;

// Text that cannot be converted becomes an empty string instead of an exception, so a caller
// cannot tell a failed conversion from empty input.
std::u16string toUtf16(ky::StringRange text)
{
    try {
        return ky::utf8ToUtf16(text);
    } catch (const std::exception&) {
        return std::u16string();
    }
}

}  // namespace

bool SharedMemorySegment::map()
{
    if (handle == 0)
        return false;
    // A second call keeps the existing mapping; mapping again would lose the old address and leave
    // it mapped.
    if (view)
        return true;
    view = chromium::mapSegment(handle, size, false);
    return view != nullptr;
}

void SharedMemorySegment::unmap()
{
    chromium::unmapSegment(const_cast<void*>(view), size);
    view = nullptr;
}

// Afterwards the handle is 0 and the view null, so a later map() returns false instead of using a
// closed descriptor. The size keeps its old value.
void SharedMemorySegment::release()
{
    chromium::unmapSegment(const_cast<void*>(view), size);
    view = nullptr;
    chromium::closeSegment(handle);
    handle = 0;
}

SharedMemorySegment createSharedMemorySegment(const std::string& name, uint64_t size, ui::SurfaceResponse& response)
{
    // The C library's generator, never seeded here: the numbers only keep
    // two segments of one name apart.
    const std::string full = "qv-" + name + "-" + std::to_string(std::rand()) + "-" + std::to_string(std::rand());
    SharedMemorySegment segment;
    int32_t error = 0;
    segment.handle = chromium::createSegment(full, size, error);
    if (segment.handle == 0)
        KY_LOG(Error) << "Could not create file mapping " << full << " " << error;
    segment.size = size;
    if (segment.handle == 0)
        KY_LOG(Error) << "Could not create shared memory segment " << full;
    else
        segment.map();
    // Signalled on both paths, and on success after the mapping was attempted, so whoever waits on
    // the response gets an answer even when creation failed.
    response.signal(segment.handle);
    return segment;
}

std::string CoherentUI::additionalCommandLine(const CoherentUIOptions& options)
{
    // 128 MiB and 2 MiB.
    std::string line = "--resource-buffer-max-allocation-size=134217728 --resource-buffer-size=2097152";
    // The flag, not the text, decides: an option given with an empty value still adds the blank.
    if (options.extraSwitchesGiven)
        line += " " + options.extraSwitches;
    return line;
}

ui::ViewInfo CoherentUI::viewInfo(int32_t width, int32_t height, bool hostSoftware, bool viewSoftware)
{
    ui::ViewInfo info;
    info.width = width;
    info.height = height;
    info.transparent = true;
    info.supportClickThrough = true;
    info.clickThroughAlphaThreshold = 0;
    info.onDemand = true;
    info.targetFrameRate = 60;
    info.forceSoftwareRendering = false;
    info.ignoreDisplayScaling = false;
    // Either side can ask for software rendering: the whole host, or this one view. The choice
    // travels in this field, while forceSoftwareRendering stays false.
    info.usesSoftwareRendering = hostSoftware || viewSoftware;
    info.sharedMemorySurfaces = true;
    return info;
}

CoherentUI::CoherentUI(ky::StringRange hostDir, ky::StringRange localStoreDirectory,
                       ui::ContextListener* contextListener, vorl::Platform& platform,
                       const std::vector<CoherentUtilProtocol*>& fileHandlers, bool softwareUi, int32_t debuggerPort,
                       const CoherentUIOptions& options)
    : logHandler(std::make_unique<CoherentLogHandler>()), platform(platform),
      eventTranslator(std::make_unique<CoherentUIEventTranslator>()), softwareUi(softwareUi),
      logSeverity(options.logSeverity)
{
    hostDirectory = toUtf16(hostDir);
    contentRoot = "coui://ui/";
    const std::u16string localStore = toUtf16(localStoreDirectory);
    std::string userData = platform.getUserDataDirectory();
    // The separator is added only when missing: "/data/qv" and "/data/qv/" both give
    // "/data/qv/log". With no user directory it is the relative path "log".
    const std::string crashDumps =
        userData.empty() ? std::string("log") : userData + (userData.back() == '/' ? "" : "/") + "log";

    KY_LOG(Info) << "Coherent content root: \"" << contentRoot << "\"";
    KY_LOG(Info) << "Coherent host dir: \"" << hostDir << "\"";
    KY_LOG(Info) << "Coherent local store: \"" << localStoreDirectory << "\"";
    KY_LOG(Info) << "Coherent crash dumps: \"" << crashDumps << "\"";

    ui::FactorySettings factory;
    factory.hostDirectory = hostDirectory;
    factory.sandboxed = true;
    factory.crashDumpDirectory = toUtf16(crashDumps);
    factory.uploadCrashDumps = false;
    factory.reserved = nullptr;

    contextSettings.disableWebSecurity = false;
    contextSettings.enableLocalStorage = true;
    contextSettings.diskCacheSize = 0;
    contextSettings.reserved0 = 0;
    contextSettings.localStorageDirectory = localStore;
    contextSettings.enableCache = true;
    contextSettings.enableWebGL = true;
    contextSettings.debuggerPort = debuggerPort;
    contextSettings.ignoreCertificateErrors = false;
    // Names and handlers are parallel lists: entry i of one belongs to entry i of the other, and
    // schemeCount below must match both lengths.
    for (CoherentUtilProtocol* handler : fileHandlers) {
        contextSettings.schemeNames.push_back(toUtf16(handler->name()));
        contextSettings.schemeHandlers.push_back(handler);
    }
    contextSettings.schemeCount = int32_t(fileHandlers.size());
    contextSettings.additionalCommandLine = toUtf16(additionalCommandLine(options));
    contextSettings.answerTimeoutMs = options.answerTimeoutMs;

    // Made before the view context, which takes its pointer. It is handed over as the default
    // handler and does not appear in the scheme lists above.
    defaultFileHandler =
        std::make_unique<SynchronousFileHandler>("coui", ky::RefNoCount<vorl::Filesystem>(platform.getFilesystem().get()),
                                                 "", true);
    // Set before the context exists, so the setting already holds for the first request.
    defaultFileHandler->neverNotModified = options.disableCache;

    ui::InitSettings init;
    init.messageLevel = 3;
    // The kit gets a plain pointer to the log handler, which therefore has to outlive uiSystem.
    uiSystem = ui::InitializeCoherentUI(ui::kInterfaceVersion, factory, init, logSeverity, logHandler.get(), nullptr);
    if (!uiSystem)
        throw std::runtime_error("Coherent InitializeCoherentUI failed,");
    viewContext = uiSystem->createViewContext(contextSettings, contextListener, defaultFileHandler.get());
    // A constructor that throws does not get its destructor run, and uiSystem is a raw pointer, so
    // the kit must be shut down by hand here. The unique_ptr members free themselves.
    if (!viewContext) {
        uiSystem->uninitialize();
        uiSystem = nullptr;
        throw std::runtime_error("Coherent CreateViewContext failed,");
    }
    // Registered last, once nothing further can fail: a throw after this would leave the platform
    // holding a pointer to a freed translator.
    platform.eventTranslators.insert(eventTranslator.get());
}

// Takes things down in reverse order of dependence. The context ends before the system that made
// it, the file handler goes after the context that used it, and the translator leaves the
// platform's set before it is freed. The log handler goes last, so it still exists while the kit
// shuts down.
CoherentUI::~CoherentUI()
{
    KY_LOG(Info) << "Shutting down CoherentUI";
    if (viewContext)
        viewContext->uninitialize();
    viewContext = nullptr;
    if (uiSystem)
        uiSystem->uninitialize();
    uiSystem = nullptr;
    platform.eventTranslators.erase(eventTranslator.get());
    defaultFileHandler.reset();
    eventTranslator.reset();
    logHandler.reset();
}

// The zone numbers are static, so each name is registered once, on the first call. Every step has
// its own scope, which closes its probe zone before the next one opens and keeps the three timings
// apart.
void CoherentUI::update()
{
    static const uint32_t updateZone = probe::registerZoneName("Coherent Update()");
    static const uint32_t fetchZone = probe::registerZoneName("Coherent FetchSurfaces()");
    static const uint32_t handlerZone = probe::registerZoneName("FileHandler update()");
    {
        probe::ScopedZone zone(updateZone);
        viewContext->update();
    }
    {
        probe::ScopedZone zone(fetchZone);
        viewContext->fetchSurfaces();
    }
    {
        probe::ScopedZone zone(handlerZone);
        defaultFileHandler->update();
    }
}

void CoherentUI::settleInput()
{
    static const uint32_t zone = probe::registerZoneName("Coherent SettleInput()");
    probe::ScopedZone scope(zone);
    // The full wait of 25 ms is longer than one frame at the 60 per second viewInfo() asks for
    // (about 16.7 ms), so raising the limit can cost visible frames.
    viewContext->settleInput(kInputSettleMs);
}

void CoherentUI::createView(const std::string& url, int32_t width, int32_t height, CoherentViewListener* listener,
                            bool softwareRendering, ky::StringRange startupScript)
{
    createView(toUtf16(url), width, height, listener, softwareRendering, startupScript);
}

void CoherentUI::createView(const std::u16string& url, int32_t width, int32_t height, CoherentViewListener* listener,
                            bool softwareRendering, ky::StringRange startupScript)
{
    const ui::ViewInfo info = viewInfo(width, height, softwareUi, softwareRendering);
    if (listener) {
        // The handler captures the platform's address and not the host, so it depends on the
        // platform's lifetime alone. It replaces any handler the listener had before.
        vorl::Platform* box = &platform;
        listener->fatalErrorHandler = [box](const vorl::FatalError& error) { box->fatalErrorWithCode(error); };
    }
    if (startupScript.size() == 0)
        viewContext->createView(info, url, listener);
    else
        viewContext->createView(info, url, listener, toUtf16(startupScript));
}

void CoherentUI::forgetListener(CoherentViewListener* listener)
{
    // The destructor clears viewContext once the context has ended; from then on there is nothing
    // to forget.
    if (viewContext)
        viewContext->forgetListener(listener);
}

void CoherentUI::sendInputToView(const vorl::UIEvent& event, ui::View* view, int32_t originX, int32_t originY)
{
    if (!view)
        ky::fatal("!!! view is null. !!!");
    // The low 16 bits select the case below; higher bits are ignored.
    const uint32_t type = event.type & 0xFFFFu;
    // The position is packed in one number, x in the low half and y in the high half, both signed
    // so that places left of or above the window survive. For a = 0x0032FFF6 and origin (100, 20),
    // x is -10 - 100 = -110 and y is 50 - 20 = 30.
    const int32_t x = int16_t(uint32_t(event.a) & 0xFFFFu) - originX;
    const int32_t y = int16_t(uint32_t(event.a) >> 16) - originY;
    auto translated = event.translations.find(eventTranslator.get());
    const vorl::EventTranslation* translation =
        translated == event.translations.end() ? nullptr : translated->second.get();
    using MouseWrapper = CoherentUIEventTranslator::EventWrapper<ui::MouseEventData>;
    using KeyWrapper = CoherentUIEventTranslator::EventWrapper<ui::KeyEventData>;
    // A cast of a null or differently typed translation yields null, so at most one of these two
    // is set; each case falls back to the raw fields when its own is null.
    const auto* mouse = dynamic_cast<const MouseWrapper*>(translation);
    const auto* key = dynamic_cast<const KeyWrapper*>(translation);

    switch (type) {
    case 1: {
        ui::MouseEventData data;
        if (mouse) {
            data = mouse->data;
        } else {
            // Bits 8 to 15 hold the button and bit 16 the release flag: b = 0x10100 is button 1
            // going up. Buttons 3 to 5 all count as Middle, and unknown ones become None.
            const int32_t button = (event.b >> 8) & 0xFF;
            const bool released = (event.b >> 16) & 1;
            data.kind = released ? ui::MouseEventData::ButtonUp : ui::MouseEventData::ButtonDown;
            data.button = button == vorl::MouseLeft    ? ui::MouseEventData::Left
                          : button == vorl::MouseRight ? ui::MouseEventData::Right
                          : button >= 3 && button <= 5 ? ui::MouseEventData::Middle
                                                       : ui::MouseEventData::None;
        }
        // The stored record is made without knowledge of any view, so its position is replaced by
        // the one relative to this view's corner.
        data.x = x;
        data.y = y;
        view->setMousePositionForButton(y, x);
        view->mouseEvent(data);
        break;
    }
    case 2: {
        ui::MouseEventData data;
        if (mouse)
            data = mouse->data;
        else
            data.kind = ui::MouseEventData::Move;
        data.x = x;
        data.y = y;
        view->mouseEvent(data);
        break;
    }
    case 3: {
        ui::MouseEventData data;
        if (mouse) {
            data = mouse->data;
        } else {
            // The notch count sits above the low 8 bits in units of 120: b = 30720 is 120, one
            // notch, and b = 15360 is 60, half a notch.
            data.kind = ui::MouseEventData::Wheel;
            // Notches, with their fraction: a precise wheel's part of a notch
            // scrolls part of one.
            data.wheelY = float(event.b >> 8) / 120.0f;
        }
        data.x = x;
        data.y = y;
        view->mouseEvent(data);
        break;
    }
    case 4: {
        ui::KeyEventData data;
        if (key) {
            data = key->data;
        } else {
            static const int32_t kArrows[4] = {38, 37, 40, 39};  // engine up, left, down, right
            // Engine codes 531 to 534 index the table, so 533 (down) becomes 40; other codes pass
            // unchanged.
            data.keyCode = event.a >= 531 && event.a <= 534 ? kArrows[event.a - 531] : event.a;
            data.kind = event.b == 0 ? ui::KeyEventData::KeyDown : ui::KeyEventData::KeyUp;
        }
        view->keyEvent(data);
        break;
    }
    case 5: {
        ui::KeyEventData data;
        if (key)
            data = key->data;
        // The platform sends each code point of a text as an event of its
        // own, each carrying the whole text's translation: the event's own
        // code point is the one to send.
        data.kind = ui::KeyEventData::Char;
        data.keyCode = event.a;
        view->keyEvent(data);
        break;
    }
    case 9:
        // Here a and b are the plain width and height, not packed halves. Views are made on
        // demand, so a repaint is requested explicitly after the size changes.
        view->resize(event.a, event.b);
        view->redraw();
        break;
    default:
        break;
    }
}

}  // namespace client
