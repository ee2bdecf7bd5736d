// A request from outside (SIGINT or SIGTERM) to end the capture after the
// frame set being written.
#pragma once

// Installs the handlers of SIGINT and SIGTERM. The handlers only set a flag.
void installStopHandlers();

// True once SIGINT or SIGTERM has arrived.
bool stopRequested();
