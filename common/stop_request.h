// A request from outside (SIGINT, SIGTERM or SIGHUP, the terminal closed)
// to end the program at its next safe point: after the frame set being
// written, or before an output file is given its final name.
#pragma once

// Installs the handlers of SIGINT, SIGTERM and SIGHUP. The handlers only set
// a flag. They do not restart an interrupted call, so a call blocked in the
// system returns (EINTR) and the program can look at the flag.
void installStopHandlers();

// True once one of those signals has arrived.
bool stopRequested();

// Ends the process by the signal that requested the stop, with its default
// action, as it would have ended without a handler; for a program that has
// removed what it had not finished. Returns only when no signal arrived.
void endByStopSignal();
