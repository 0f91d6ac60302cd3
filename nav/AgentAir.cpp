#include "nav/Agent.h"
namespace nav {
bool Agent::startAir() { return false; }
void Agent::updateAir(float) {}
}  // namespace nav
