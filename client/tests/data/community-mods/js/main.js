// The community mods' entry script, as the client's download tests serve it.
var QvTestCommunityMods = QvTestCommunityMods || {};
QvTestCommunityMods.started = true;
