// Serving automation calls from other programs on a Qt program's event loop.
#pragma once

// Called once on the GUI thread at start-up, after the application object exists. Calls that other
// programs make on the objects this thread serves or hands out (served classes, event receivers)
// are queued onto the event loop and run on the GUI thread, one at a time. While the GUI thread
// waits for an answer of its own (an automation call to another program, a message sent to another
// program's window), its events keep flowing, so a peer that calls back before it answers is
// served meanwhile; the same pump is handed to the plug-in libraries the program loads.
void InstallRemoteCallDispatcher();
