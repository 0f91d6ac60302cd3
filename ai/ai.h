// ai: the computer players: each AI army's brain, its data and personality,
// what it builds and where, its strategy and its platoons. Reads the sim
// through sim/sim.h and writes it only through the orders it posts.
// One line per header this library offers; include only what you use.
#pragma once

// Brain, data, options, personality, economy and planet utilities

// Build items, conditions, spec evaluation and neural networks

// Platoons (ai/platoons/) and strategy (ai/strategy/)
