// The server's game rules begin here: ServerGame runs this module ("main")
// once at set-up, and the game port opens only when it ran without throwing.
// For now it only says that the scripts are running; the lobby, the game
// set-up and the end of a game grow from here.
console.log('Server script main started');
