// sim: the simulation of one game: the Sim and its tick, the SimWorld and its entities.
// One line per header this library offers; include only what you use.
#pragma once

#include "sim/armies/ArmyEconomy.h"        // an army's energy and metal: flow, storage and listener nodes, and the tick's settlement with sharing between economic allies
#include "sim/armies/EconomiesPhase.h"     // the tick's economies phase: the sharing map from the armies' diplomacy, then every economy settled together
#include "sim/armies/SimArmy.h"            // the entity of one side: its economy, diplomacy tests, recorded statistics and the patrol points its units share
#include "sim/components/BurningEntity.h"   // the burn state of one burnable entity: resistance left, burn time, and its burning and burnt flag bits
#include "sim/components/Damageable.h"     // health changed only through queued changes, integrated once per tick into exact health curve segments
#include "sim/components/DamageVolume.h"      // an expanding sphere or capsule of splash damage on one planet: units hit once with fall-off, features removed, burnt out or lit
#include "sim/components/DamageablesPhase.h"  // the tick's damageables phase over every component with queued health changes
#include "sim/components/FireManager.h"     // the fires of one planet: ignition, spreading by chance, burning out, and fire clusters for recon
#include "sim/components/ModelBones.h"      // where a model's bones lie, and the rigid-transform products of attach chains
#include "sim/components/Positionable.h"   // something with a position, an orientation and maybe bones at any sim time
#include "sim/components/Targetable.h"     // something tasks, weapons and recon may name as a target
#include "sim/entities/FactoryObjectBinding.h"  // the tie between a unit that keeps what it builds and one stored object, in a numbered slot, as an entity clients see
#include "sim/entities/SimAudioVisualEffect.h"  // a sight or sound for the clients: an entity whose history holds its spec, place, spawn event and visibility
#include "sim/entities/SimDynamicBrush.h"       // a terrain brush that changes a planet from a sim time on, filed in the planet's brush timeline
#include "sim/entities/SimDynamicDecal.h"       // a mark put on a planet during the game, retired after its spec's lifetime or when removed
#include "sim/entities/SimPing.h"               // a map ping of an army, seen by it and its allies for five seconds
#include "sim/entities/SimPlayer.h"             // one player of the game: name, army and chat, named by the world's player list
#include "sim/features/SimFeature.h"   // a static object of a planet's surface: trees, rocks, metal spots and control points, with their spec, trees, stamp, metal, fire and recon
#include "sim/orders/AreaAttackTask.h"   // an attack on a Sphere or Rect area: into the area, one attack child per target picked, a patrol of the centre when none is left; launchers of one order share aim spots
#include "sim/orders/AreaPatrolTask.h"   // a patrol of an area by the units of one order: shares laid out per spec, random points within them, help for order-mates in a fight, and the army patrol cache on whole-planet patrols
#include "sim/orders/AssistTask.h"       // an assist of one friendly unit: building, repairing and reclaiming what it works on, down a chain of assists, else following within the leash
#include "sim/orders/AttackTask.h"       // an attack on one entity or spot: the weapons take the target, the agent chases until the chosen weapon reaches it, the chase radius shrinking at each futile arrival
#include "sim/orders/AutoBuilderTasks.h"  // a builder's automatic repair of damaged friends and reclaim of wrecks in reach, and a fighter's leashed chase of its primary weapon's target, on the background stack
#include "sim/orders/AutoWeaponTask.h"   // a weapon's automatic task on the background stack: the ordered target while it may be engaged, else the best enemy of the nearby-target list
#include "sim/orders/BuildTask.h"        // the build of one structure at one site (placing it, or assisting the building another builder of the order started) and the build of an area's sites one after another
#include "sim/orders/CelestialMoveTask.h"   // a unit's trip to another planet: lift-off into orbit, the transfer through space, the arrival freeze and the descent, and where the units of a group arrive
#include "sim/orders/DefaultOrderHandler.h"  // the order queue of most units: replacing, appending, pruning patrol points, blocking tasks, and idling when empty
#include "sim/orders/FactoryBuildTask.h"     // how a factory makes one unit or piece of ammunition: spawn, build from the economy, release and roll-off, orders passed on, cooldown
#include "sim/orders/FactoryOrderHandler.h"  // a factory's orders, which wait for the units it builds, and its build queue of spec paths with counts
#include "sim/orders/FreezeTask.h"          // the hold of a unit just arrived from space: its weapons silent, the move beneath waiting out the spec's cool-down
#include "sim/orders/InertOrderHandler.h"    // the handler of units that keep the orders they allow and never carry them out
#include "sim/orders/LoadTask.h"       // a transport's load of one named unit or the nearest fitting unit of an area, and its unload of all cargo at a drop point
#include "sim/orders/MassTeleportTask.h"  // a mass teleporter charging from its army's energy, then jumping to a landing point on any living planet with the allied units of its target types around it
#include "sim/orders/MoveTask.h"       // the move of one unit to a target on its planet with its nav agent, as an order task or a child, and the engagement leash
#include "sim/orders/OrderHandler.h"   // a unit's order queue and its two task stacks: the order stack that carries out the front order, and the background stack
#include "sim/orders/OrderSupport.h"   // what order tasks ask of units and entities: the unit's planet id and an entity's observability code for an army
#include "sim/orders/PatrolTask.h"       // a patrol toward one point that engages hostile units on the way and waits at the point until another order follows
#include "sim/orders/ReclaimTask.h"      // a builder taking one entity apart for its metal with its build arm, and the area reclaim that works through a Sphere or Rect nearest first
#include "sim/orders/RepairTask.h"       // a builder restoring one friendly entity with its build arm (health paid for in metal, or construction assisted), and the area repair that takes the damaged allies of an area in turn
#include "sim/orders/SelfDestructTask.h"  // a unit's self-destruct on its background stack: armed at its first plan, all health taken at the detonation time
#include "sim/orders/SimOrder.h"       // one order given to a group of units, as an entity with its history: invocation into tasks and the target lists its units share
#include "sim/orders/SimTask.h"        // the base of every task: plan and execute once per tick until done, results, child results and call counting
#include "sim/orders/TaskScheduler.h"  // every task stack of a world and the task prepare, plan and execute phases, background plans over the parallel-for driver
#include "sim/orders/TaskNavHelper.h"  // the callbacks object a task hands to its unit's nav agent, orphaned rather than freed when the task ends first
#include "sim/orders/TaskStack.h"      // one stack of tasks and its walk: the top task only for an order stack, every task on its own rhythm for a background stack
#include "sim/orders/UnitTask.h"       // the base of every task a unit runs: a task that knows its world and its unit
#include "sim/orders/UseTask.h"        // a Use order's tasks: through a teleporter gate to its partner, or up to another useable unit to be taken
#include "sim/orders/WaitForGroupTask.h"  // holds a unit at the end of a grouped order until its formation sub-group has arrived
#include "sim/planets/OrbitalThrustResolver.h"  // which army steers a movable planet: thrust per army against the required power, and the thruster record of a unit
#include "sim/planets/PlanetTicks.h"   // the navigation and physics phases over the world's planets, skipping planets without a navigation world
#include "sim/planets/PlanetWeaponControl.h"  // which army holds every control point of a planet, and the entry each control-point feature adds
#include "sim/planets/SimPlanet.h"     // the sim entity of one planet: its terrain, physics and navigation worlds, celestial body and history
#include "sim/projectiles/ProjectileMotion.h"  // the flight models of projectiles: ballistic, seeking with stages, interplanetary
#include "sim/projectiles/SimBeam.h"           // an instant-hit shot resolved at fire time, drawn for two ticks from its unit to where it ended
#include "sim/projectiles/SimProjectile.h"     // everything a weapon or factory launches that flies on its own: launch, tracking, lifetime, impact
#include "sim/projectiles/WeaponDamage.h"      // the splash filter and the one way a projectile's or beam's damage reaches an entity
#include "sim/testing/SimHarness.h"    // a headless sim world of test entities and armies, ticked with a seed and a thread count, and its history dump
#include "sim/testing/TestContent.h"   // the content files the sim's tests read, written into a memory filesystem with a spec library over it
#include "sim/testing/TestEntity.h"    // a test entity that plans, executes and records a moving position into its own history
#include "sim/tools/BallisticSolver.h" // the trial shots and arc search with which a ballistic weapon finds its firing solution
#include "sim/tools/SimBuildArm.h"    // a unit's build arm: which targets it may build, assist, repair or reclaim, and its turn toward them
#include "sim/tools/SimTool.h"        // the base of a unit's tools: the turn step, the wrap-aware aim curves and the tool history masks
#include "sim/tools/SimWeapon.h"      // a unit's weapon: ammunition per layer, mount, targets, reach, aim and firing
#include "sim/units/Buildable.h"      // build progress as one predicted ramp of the built fraction toward completion, or toward 0 in decay
#include "sim/units/ReconDatabase.h"      // what every army knows of every observable entity: observer item trees per army, the recon phase and the blips
#include "sim/units/ReconObservability.h" // the 4-bit code per army of what it knows of an entity: unknown, ghost, in sight, forgotten, and the radar bit
#include "sim/units/ReconObserverSet.h"   // the sensors one unit contributes to its army, registered with the recon database
#include "sim/units/ReconPhase.h"         // the tick's recon phase: vision sharing between allied armies, then the recon database's evaluation
#include "sim/units/ReconRecord.h"        // the observable side of one entity: army, planet, layer, shape, state and every army's code, with its blips
#include "sim/units/SimAttachable.h"  // the facet by which a unit or projectile hangs on a bone of another entity, recorded only in its curves
#include "sim/units/SimBlip.h"            // what an army sees of a radar-only contact: an entity with just a planet and a position
#include "sim/units/SimUnit.h"        // the simulated unit: its history, set-up, tick, death, placement, tools, energy and upkeep
#include "sim/units/Transporter.h"     // the facets by which a carrier hangs units on its bone within its capacity and drops them, and the carried unit's side
#include "sim/units/Teleporter.h"     // the gate facet (links, readiness, sending a traveller to the partner gate) and the traveller facet
#include "sim/units/Useable.h"        // the facet by which other units use a unit: stepping through a gate or boarding a transport
#include "sim/world/ArmyRelations.h"   // which armies share economy excess and which see each other as allies, built per phase in army order
#include "sim/world/CurveBinding.h"    // one curve of an entity's history together with that history and the curve's field mask
#include "sim/world/NavBudget.h"       // how one tick's navigation voxels and borders are shared between planets, with the serial tick's carry
#include "sim/world/Reclaimable.h"     // what is left to reclaim of an entity, as two curves of its history, and the callback when nothing is
#include "sim/world/Sim.h"             // the simulation of one game: its update queue, the fourteen phases of the serial and multithreaded ticks, and retirement
#include "sim/world/SimRebuild.h"      // which loaded histories become entities, and the reading of the "sim createunit" command
#include "sim/world/SimEntity.h"       // the base of every simulated entity: its history, its registration in the world, and counted tick requests
#include "sim/world/SimServices.h"     // what the server hands to the sim: profiler, task queue, parallel-for driver, spec library and the one seed
#include "sim/world/SimWorld.h"        // the container of one sim's entities, tick lists, star system, unit-type databases and random generator
#include "sim/world/StatusFlag.h"      // one bit of an integer flag curve of an entity's history, set and cleared at sim times
