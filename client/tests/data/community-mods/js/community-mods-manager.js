// The community mods' manager script, as the client's download tests serve it.
var QvTestModManager = { list: [], add: function (id) { this.list.push(id); return this.list.length; } };
