// client: the QV program's game (subsystems 26 and 27 as far as they are
// built): the game object and its life, options, fatal errors, tables,
// settings, mounts, downloads, the server link, the history viewpoints and
// the audio layer; the visual effects (particles, beams, animated and static
// models, skyboxes); the host of the HTML interface kit with its file
// handlers; and the UI bridge with its panels, the icon atlases and the
// cursor.
// One line per header this library offers; include only what you use.
#pragma once

#include "client/audio/AudioOutput.h"        // where the mixer's output goes: SDL's audio device, or a test's
#include "client/audio/AudioProject.h"       // the sound project: events, categories and reverbs, a JSON document of our own
#include "client/audio/AudioWrapper.h"       // the one audio back end of the client, its handles and categories, addressed by cue name
#include "client/audio/FmodAudioWrapper.h"   // the sound back end over the client's own mixer: cues, cue mods, compressors, devices
#include "client/audio/Mixer.h"              // the low-level mixer: channels into a tree of groups, compressors, reverb and a 3D listener
#include "client/audio/NullAudioWrapper.h"   // the silent back end, for --no-audio and for a run whose mixer could not start
#include "client/audio/SoundData.h"          // one decoded sound as the mixer plays it, and the WAV and Ogg Vorbis decoders
#include "client/audio/WorldAudioDriver.h"   // sounds filed by planet, heard where the camera looks
#include "client/camera/CameraPlanet.h"      // what the cameras need of a planet: frame, radii, readiness and a terrain ray cast
#include "client/camera/Camera.h"            // the eye of a 3D view: pose, matrices, controller blends, anchors, pick rays and frustums
#include "client/camera/CameraActionMap.h"   // the 20 camera actions' keys, shared by every camera, and the key-name table
#include "client/camera/CameraController.h"  // the interface of the cameras' controllers, their kinds and the ray-sphere test
#include "client/camera/CameraOwner.h"       // the holder of a camera as its controllers call back: planets, space view, kind, movement, tracking, zoom levels, focus
#include "client/camera/PlanetCameraController.h"  // the player's camera: orbit, pan, roll and zoom around a planet through four bands
#include "client/camera/PlanetSpecialCameraControllers.h"  // the debug, free-flying and point-of-view cameras of a planet
#include "client/camera/SpaceCameraController.h"   // the solar system from above, and the dive into a planet
#include "client/editor/SystemEditorPlanet.h"  // one planet of the solar-system editor: placeholder, build, overlay, hand edits, generated spots and zones
#include "client/editor/SystemEditorView.h"    // the solar-system editor's view: camera, clock, planets, pointer, edits, messages and its page calls
#include "client/effects/AnimTree.h"       // animation trees: bind-pose and playback nodes, bound animations, events
#include "client/effects/AnimationWorld.h"  // animated models: their spec, component and world of one scene
#include "client/effects/BeamParticleGroup.h"  // lines and beams built point by point, drawn as ribbons
#include "client/effects/Particle.h"        // one live particle and the curve cursor emitters sample with
#include "client/effects/ParticleEmitterSpec.h"  // the particle effect (.pfx) and emitter specs
#include "client/effects/ParticleSpec.h"    // the particle look: facing, shape, shader, textures, data channels
#include "client/effects/ParticleSystemSet.h"  // an owner's particle systems and weak handles to them
#include "client/effects/ParticleWorld.h"   // the running particle effects of one scene, updated on workers
#include "client/effects/RenderWorld.h"     // static models of one scene in levels of detail
#include "client/effects/SkyboxSpec.h"      // a skybox of six faces made into one cube texture
#include "client/game/Client.h"              // the client world of one game view: its entities by type code and its frame steps
#include "client/entities/ClientArmy.h"       // an army's mirror: colours, diplomacy, efficiency, its summary and defeat report
#include "client/entities/ClientAttachable.h"  // the attachment tree of units and projectiles that hang on others
#include "client/entities/ClientEntity.h"     // the base of every client entity: id map, frame list, spatial leaves
#include "client/entities/ClientFeature.h"    // a feature's mirror: spec, placement in its planet's feature tree, burning
#include "client/entities/ParticleSystemDirect.h"  // particle groups without emitters: icons and status bars staged per frame
#include "client/entities/ClientProjectile.h"  // a projectile's mirror: transforms, trail, loop, icon and build bar
#include "client/entities/DirectIcons.h"       // the icon and bar records entities stage into the direct groups
#include "client/entities/EntityViewer.h"     // what entities ask of the viewer: its army, vision, commander, messages
#include "client/entities/planet/AbstractPlanet.h"  // what entities ask of any planet: transforms, parameters, outer radius, hover
#include "client/entities/planet/ClientPlanet.h"  // a game planet's mirror: builder, trees, icon systems, transforms
#include "client/entities/planet/StructureArea.h"  // an area build drag's ground placements, one per pattern cell
#include "client/game/ClientContext.h"       // what the client's parts share: spec library, unit types, settings, texture pool
#include "client/game/ClientGame.h"          // the QV program's game: construction, set-up, frame, reset, mounts, bindings
#include "client/game/ClientInterface.h"     // the player's side of the views: army, selection, control groups, modes
#include "client/game/ClientOptions.h"
#include "client/game/ClientView.h"          // one game view: its server, client world, orders, puppets and unit queries
#include "client/game/ClientWorld.h"         // the entities of one client world: registries, lists, trees, scene and queries       // the QV program's own command-line options, in the order of the usage text
#include "client/game/ConsoleInput.h"        // standard input as the console of a run without the interface
#include "client/game/FatalErrors.h"
#include "client/game/InterfaceStandIn.h"    // what stands in for the UI bridge where its callers (the server link) still use it         // the registry of the fatal errors a player may meet, with their support links
#include "client/game/ManualCrashReport.h"   // a crash report of the running process without a crash
#include "client/game/SettingsStore.h"       // the client's run-time settings: text keys and values, with watchers
#include "client/game/StartupTables.h"       // the client's fixed name tables: vendors, debug views, key actions, content
#include "client/game/TaskQueueStall.h"      // holds every thread of a pool idle while the client remounts its content
#include "client/holodeck/ClientWorldSelection.h"  // the player's unit selection: modes, refresh, summary flags, result text
#include "client/holodeck/HolodeckCoherentBinder.h"  // the pages' calls on the 3D game views: views, selection, orders, camera, raycast
#include "client/net/ConnectionToServer.h"  // the link to one game server: connect, log in, the control channel and its reports
#include "client/net/LanLookout.h"          // finds game servers on the local network by their beacons' replies
#include "client/net/ServerLink.h"          // the client game's side of the link: connecting, its reports, the lookout, server mods, statistics
#include "client/online/ChatLayer.h"         // the chat application as the client uses it: a core, its callbacks, activity
#include "client/online/ChatPresence.h"      // the player's chat identity and the activity the interface describes
#include "client/online/DownloadManager.h"   // downloads into the player's download folder, one record per file
#include "client/online/GameOnline.h"        // the client game's online services and its online bindings
#include "client/online/LocalMods.h"         // client and server mod folders: load order, mount order, mounting, packing
#include "client/online/LocalServer.h"       // the local `server` child: its command line, process and start call
#include "client/online/Matchmaking.h"       // the ladder's queue session, its paced poll and the player's actions
#include "client/online/OnlineBindings.h"    // the "trelnet." and "localserver." bindings the interface calls
#include "client/online/OnlineServices.h"    // live calls, eight running online-service requests, ticket, local server
#include "client/online/PendingCalls.h"      // calls answered later as "async_result": HTTP, online service, logins
#include "client/online/PlatformServices.h"  // the store and chat services as this platform has them: not running
#include "client/online/ScriptedChat.h"      // a chat back end that answers from a script, for tests
#include "client/online/ScriptedStore.h"     // a store back end that answers from a script, for tests
#include "client/online/ServiceUrls.h"       // which service addresses may carry tickets; query value encoding
#include "client/online/SteamLogin.h"        // the logins that carry a store ticket in their body
#include "client/online/StoreLayer.h"        // the store as the client uses it: callbacks by id, its interfaces
#include "client/online/StoreStats.h"        // the player's store statistics and the "tally." calls of each panel
#include "client/online/TaskQueueStall.h"    // holds every worker of a queue idle; fatal on the queue's own thread
#include "client/ui/BundleFileHandler.h"     // bundle://boot/boot.js and boot.css, built from /ui/boot.json with the locale's strings
#include "client/ui/ClientCursor.h"          // the mouse cursor by name, its images read from the interface's files
#include "client/ui/ClientIconAtlas.h"       // the unit and command icons a page draws off screen, as one texture
#include "client/ui/CoherentUI.h"            // the HTML interface kit's host: views, the frame's pump, input, surfaces
#include "client/ui/CoherentUIEventTranslator.h"  // window events as the kit's key and mouse records
#include "client/ui/CoherentViewListener.h"  // view errors, page console lines, alerts and kit lines to the log
#include "client/ui/Dates.h"                 // strptime and timegm for HTTP dates, free of the C library's locale
#include "client/ui/FileHandlers.h"          // the interface's schemes answered from the virtual filesystem
#include "client/ui/Md5.h"                   // the MD5 digest of RFC 1321 and its hex text
#include "client/ui/ProbedEventHandler.h"    // a bound call inside its profiler zone, and the page events the client writes
#include "client/ui/SpecFileHandler.h"       // spec://<path>: game specs as JSON for the pages, loaded off the main thread
#include "client/ui/StateFeeds.h"            // the bridge's state feeds: selection summary, change hashes, the frame's pushes
#include "client/ui/UIBridge.h"              // the panels, their views, input routing, messages, signals and results
#include "client/ui/UIViewSurface.h"         // a view's frames uploaded to a texture and drawn as an interface quad
#include "client/ui/WatchList.h"             // unit alerts, combats and unit counts for the interface, every 0.1 s
#include "client/ui/kit/EventHandler.h"      // a page's named call to a member function, its arguments and result converted
#include "client/ui/kit/UIKit.h"             // the interface kit's roles: system, context, views, listeners, handlers
#include "client/ui/chromium/DevToolsConnection.h"  // the DevTools protocol over the browser's pipe, main-thread answers
#include "client/ui/posix/BrowserProcess.h"  // the browser as a child with its pipe, and sealed memory segments
#include "client/units/ClientUnit.h"          // a unit's mirror: state, model, animation, looks, icons, effects, alerts
#include "client/units/ClientUnitSpec.h"      // the client's view of a unit type: models, animation tree, loops, cues, lights, icon values
#include "client/units/PingSpec.h"            // the sound and effect a map ping plays
#include "client/units/SpecFetch.h"           // a spec load on the library's loader queue, delivered to a completion queue unless cancelled
#include "client/units/UnitAudioLoop.h"       // a unit's looping sounds: spec records, start and stop conditions, the running loop
#include "client/units/UnitTypeNames.h"       // unit type values and sets as their "UNITTYPE_" names for the interface
#include "client/units/UnitVexaMemo.h"        // unit models with "qv_unit" materials over their companion textures
#include "client/units/anim/AnimNodeFactory.h"    // unit animation trees from JSON: the node factory, playback nodes, node names, the blend rule
#include "client/units/anim/ClientAnimTreeSpec.h" // a unit's animation tree file as a spec, fetched off the main thread
#include "client/units/anim/VString.h"            // interned names that compare and hash by pointer
#include "client/view/BuildingPreview.h"       // a planned structure's ghost: box, look, filed in its planet's preview tree
#include "client/view/CameraAnchors.h"         // the interface's saved camera poses by slot
#include "client/view/PlacementGeometry.h"     // structure placement's boxes, ground segment test and standing-structure index
#include "client/view/InterfaceArmies.h"       // the vision and control bits by army index and the player army they make
#include "client/view/CommandModes.h"          // the command mode, stop and stance commands of the player's interface
#include "client/view/ViewConsoleCommand.h"    // the console command "view" of the game views, one registration for them all
#include "client/view/InterfaceInput.h"        // the interface's modifier keys, mouse buttons with double clicks and drags, and cue sequences
#include "client/view/HolodeckCamera.h"        // the input side of a holodeck's camera: held keys, pointer events, bindings, the interface's picks and cursor
#include "client/view/WorldCameraPlanets.h"    // the planets of a client world as the cameras see them, synced as they come and go
#include "client/view/PlanetsReadyAsyncCall.h"    // a page's wait for a view's planets, answered once on its async tag
#include "client/viewpoint/ClientViewpoint.h"   // the game view's stream: a client object for each entity alive at the displayed time
#include "client/viewpoint/DecodeError.h"       // the text of a decoding failure for a log line
#include "client/viewpoint/HistoryViewer.h"     // the history streams: their records applied, their displayed time moved, the server asked
#include "client/viewpoint/ObjectInfos.h"       // the entity kinds' infos: states sampled, change masks, how long a sample holds
#include "client/viewpoint/ObjectStates.h"      // the state records: what a client entity knows of its entity at the displayed time
#include "client/viewpoint/StatsViewpoint.h"    // per-army statistics at a chosen time, from a stream of army histories
#include "client/viewpoint/ViewpointObject.h"   // the viewpoint's objects, infos and their factories
#include "client/viewpoint/ViewpointStandIn.h"  // what stands in for the client world's viewpoint until the client world exists
