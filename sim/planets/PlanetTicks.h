// The dynamic-brush, navigation and physics phases over the world's
// planets, in planet-list order. A planet without a navigation world (its nav spec did not load) is
// skipped by the navigation step and takes no share of its budgets; its
// physics world still steps.
//
// A planet's weight is the number of search spaces its navigation world is
// updating; the navigation world keeps no such count yet, so every planet
// weighs 0 and the world steps with empty budgets.
//
// Threads: the serial steps on the sim thread; each task of planetTasks
// touches only its own planet's navigation and physics worlds and the
// profiler's counters.
#pragma once

#include <cstdint>
#include <vector>

#include "ky/TaskQueue.h"

class SimWorld;

// The "dynamic brushes" phase: every planet's brush step at the tick's start.
void updatePlanetDynamicBrushes(SimWorld& world, int32_t from);
// The serial "navigation" phase: budgets split by weight, with the carry.
void tickPlanetNavigation(SimWorld& world);
// The serial "physics" phase: every planet's physics world from `from` to `to`.
void tickPlanetPhysics(SimWorld& world, int32_t from, int32_t to);
// The multithreaded tick's per-planet tasks, in planet-list order: each
// ticks its planet's navigation world with its own share (no carry), then
// its physics world. They touch nothing of each other's, so they may run in
// any order and on any threads.
std::vector<ky::Task> planetTasks(SimWorld& world, int32_t from, int32_t to);
