// The edge neighbours of a geometry as vorl::ManifoldGeometry::
// computeEdgeNeighbors finds them over its triangle tree, mostly without the
// tree: the navigation hand-over links every land piece, and its releasing
// pass hands them on without a tree.
#pragma once

#include "vorl/geometry/ManifoldGeometry.h"

// Sets the neighbours computeEdgeNeighbors finds over the tree
// buildTriangleTree builds, mostly without the tree. Returns false, with
// the neighbours untouched and no tree built, where a corner is not finite
// (its triangle would stay out of the tree) or an index is out of range.
//
// The search links edge a -> b of a triangle to every other triangle with an
// edge from a corner within 0.001 of b to one within 0.001 of a; those come
// here from the directed edges between positions that lie that close. An
// edge with one such triangle at most has it as its neighbour in whatever
// order the search meets them. Where an edge has more, the order decides:
// the search takes the tree's candidates in pre-order, each match
// overwriting the one before, until all three edges are linked. For those
// triangles the tree is built and its order replayed over their matches;
// the tree then stays in the geometry.
bool linkEdgesAsTheSearchDoes(vorl::ManifoldGeometry& g);
