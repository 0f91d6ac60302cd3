// The interface kit's back end on Chromium's headless shell (see
// client/ui/kit/UIKit.h for the roles it fills).
//
//   UI system      finds the browser program; the context starts it over
//                  --remote-debugging-pipe with the network's background
//                  services off and every host resolving to nothing
//   view context   one browser; readiness once it answers Browser.getVersion
//   view           one page target and its session: Target.createTarget and
//                  attachToTarget; Emulation.setDeviceMetricsOverride for its
//                  size, a transparent default background; frames from
//                  Page.startScreencast, decoded into the view's surface in
//                  fetchSurfaces and acknowledged there
//   file handlers  the client's schemes map onto reserved origins
//                  ("coui://ui/x" is "https://ui.coui.invalid/x"), whose
//                  requests Fetch.requestPaused hands to the scheme's handler;
//                  any other request fails as an unresolved name
//   input          Input.dispatchMouseEvent and Input.dispatchKeyEvent
//   listeners      Runtime.consoleAPICalled and exceptionThrown (console),
//                  Page.javascriptDialogOpening (alerts, refused),
//                  Inspector.targetCrashed (abnormal termination),
//                  Page.loadEventFired
//   bindings       Runtime.addBinding and a start-up shim that gives pages of
//                  the client's schemes alone an `engine` object; answers
//                  through Runtime.evaluate
//
// A page or a browser that leaves a call unanswered for the context's
// answer time-out, or a browser that ends, is an ERROR line and an abnormal
// termination of every view it takes with it; nothing waits without a
// time-out.
#pragma once

#include <string>

namespace client::chromium {

// The Debian package's browser program.
inline constexpr const char kSystemBrowser[] = "/usr/lib/chromium/chromium-headless-shell";
// Its name in a host directory, where it is looked for first.
inline constexpr const char kBrowserName[] = "chromium-headless-shell";

// "coui://ui/main/main.html" -> "https://ui.coui.invalid/main/main.html" for a
// scheme of `schemes` (names joined by ","); any other URL as it is.
std::string toBrowserUrl(const std::string& url, const std::string& schemes);
// The reverse; false when the URL is on no origin of `schemes`.
bool fromBrowserUrl(const std::string& url, const std::string& schemes, std::string& out);
// `text` (a page, style sheet or script of ours) with every address of a
// scheme of `schemes` ("coui://ui/x.png") at its origin instead
// ("https://ui.coui.invalid/x.png").
std::string rewriteClientUrls(const std::string& text, const std::string& schemes);
// Whether an origin ("https://ui.coui.invalid") is one of the schemes'.
bool isGameOrigin(const std::string& origin, const std::string& schemes);

}  // namespace client::chromium
