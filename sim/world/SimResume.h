// What a saved game keeps of a unit beyond its histories, between two
// ticks: its navigation agent's motion and goal. The tasks of its stacks
// are written and taken back by its order handler.
//
// Threads: the sim thread, between ticks.
#pragma once

#include "trelproto/records/SimResumeState.h"

class SimWorld;

namespace nav {
class Agent;
}

class DynamicObj;

void writeBodyResume(uint32_t entity, const DynamicObj& body, ResumeValues& record);
// False, with the body as the load made it, for values no body can have.
bool takeBodyResume(DynamicObj& body, const ResumeValues& record);

void writeAgentResume(const nav::Agent& agent, NavAgentResume& record);
// Puts the record back into an agent made by the load; false, with the
// agent as the load made it, when the record's values cannot be an agent's.
bool takeAgentResume(SimWorld& world, nav::Agent& agent, const NavAgentResume& record);
