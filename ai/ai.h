// ai: the computer players: each AI army's brain, its data and personality,
// what it builds and where, its strategy and its platoons. Reads the sim
// through sim/sim.h and writes it only through the orders it posts.
// One line per header this library offers; include only what you use.
#pragma once

// Brain, data, options, personality, economy and planet utilities
#include "ai/AIBrain.h"        // the root of one AI army: its data, planet managers, event handling, unit records, spec evaluation and posted changes
#include "ai/AIDataFiles.h"    // the unit maps, build lists and platoon templates of the AI data path, as the spec library reads them
#include "ai/AIOptions.h"      // the server's seven AI options: logging, no AI, debugging, and the neural networks' directory and learning values
#include "ai/AIPersonality.h"  // the per-brain personality record and how a personality JSON adjusts it
#include "ai/AIStartLocation.h"  // a landing candidate the game offers an AI army, and the brain's choice
#include "ai/AITeleporter.h"  // the AI's record of one teleporter: its destinations, links and on/off switching
#include "ai/AISpecInfo.h"     // the AI's evaluation of one unit spec: influence per category and its radius
#include "ai/EconomyManager.h"  // the brain's view of its army's energy and metal: snapshot, support and affordability tests, pending drains
#include "ai/InfluenceType.h"  // the sixteen influence categories and their names
#include "ai/PlanetManager.h"  // the brain's manager of one planet: units, bases and the main base, rally and control points, teleporters, spatial queries
#include "ai/PlanetUtilities.h"  // surface distance, build sites, metal spots and control points, movement types and ranges of unit groups, and a weapon's damage rate
#include "ai/testing/AIHarness.h"  // AI armies on a headless sim world, with the AI step after every tick, serial or a job per brain

// Build items, conditions, spec evaluation and neural networks
#include "ai/AIUnitInfo.h"               // the brain's record of one unit: its platoon, manager, build assignment with its drain, and assisting
#include "ai/BaseManager.h"              // one AI base: metal spots, the site store and search, reservations, factory and deploy flags
#include "ai/BuildCondition.h"           // one shareable build test: its 113 types, operators, per-base (and per-unit) cache and the economy tests
#include "ai/BuildItem.h"                // one build-list entry of a brain: instance limits, shared counts per planet and condition groups
#include "ai/FabberManager.h"            // a planet's fabbers, each in its own platoon: what to build where, whom to assist, the idle pass
#include "ai/FactoryManager.h"           // a base's factories: one unit each from the factory build list, rally orders, the build delay
#include "ai/UnitManager.h"              // how the brain and planet manager hand units to the fabber and factory managers
#include "ai/NeuralNetwork.h"            // a small feed-forward network read from JSON: layers, activations, seeded weights, one locked evaluation
#include "ai/NeuralNetworkCollective.h"  // the named cache of networks a brain uses, loaded once from content or a data directory, saved back

// Platoons (ai/platoons/) and strategy (ai/strategy/)
#include "ai/platoons/PlatoonTypes.h"  // the squad and task types of AI platoons and their readers
#include "ai/platoons/Platoon.h"       // a group of one army's units on one planet under one task: squads, position and reach, posted orders
#include "ai/platoons/PlatoonTask.h"   // the behaviour a platoon runs, its schedule in 100 ms steps, and the table that makes one per task type
#include "ai/platoons/PlatoonManager.h"  // a planet's platoons and pool: forming from templates and build items, ticking tasks, dropping empty ones
#include "ai/platoons/BuilderTasks.h"    // one fabber's build, area build and builder assist tasks, handing it back when done
#include "ai/platoons/CommanderTask.h"   // the commander's task: jobs from the fabber manager, home and danger, secondary weapon, transfers
#include "ai/platoons/ThreatResponseTask.h"  // a platoon sent to a threatened base: path there, fight its anti-surface threats, go home when calm
#include "ai/platoons/ScoutTasks.h"          // the scout, orbital recon and recon transfer tasks, with their claims on the intel lattice
#include "ai/platoons/HomeTasks.h"           // one artillery structure at the most wanted target in reach; a patrol around the main base
#include "ai/platoons/LandAttackTask.h"  // a ground platoon's attack: a claimed destination, the path there, and the network's 46 actions once enemies are near
#include "ai/platoons/FighterAttackTask.h"  // fighters that answer calls for air support or hunt air units where the network sends them
#include "ai/platoons/BomberAttackTask.h"  // bombers sent where the network search picks, bombing the kind of ground target the network picks
#include "ai/platoons/NavalAttackTask.h"   // naval units sent where the plain search picks, attacking by a fixed priority of kinds
#include "ai/platoons/NukeTask.h"          // missile launchers firing their ready missiles at the strategic manager's nuke targets
#include "ai/platoons/AttackTaskSupport.h"  // what the network attack tasks share: the sides of a fight, aiming, the fall-back base
#include "ai/strategy/NeuralNetInputs.h"  // a unit group as the attack networks' 77 statistics, two groups as their 154 inputs, and the strongest output
#include "ai/strategy/InfluenceMap.h"     // an army's memory of the units it knows on one planet: threat per category, fading, area sums and lists
#include "ai/strategy/DirectionGrid.h"    // the influence items of a planet binned by direction on a cube's faces, for area queries
#include "ai/strategy/IntelManager.h"     // the intel lattice of a planet: what the army saw and knows at each position, scout and attack rankings
#include "ai/strategy/PathRequest.h"      // a platoon's coarse route request over the intel lattice or the navigation borders, searched a budget at a time
#include "ai/strategy/StrategicManager.h" // the strategy of one army on one planet: influence, intel, path requests, present armies and shared answers
#include "ai/strategy/AttackDestination.h"  // attack platoons' claims on their destinations and their calls for air support
