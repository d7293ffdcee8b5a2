// Engine messages raised on worker threads are shown by the user-interface thread: a program calls
// QueueUserMessagesToThisThread once, on that thread, after its QApplication exists.
#pragma once

// The calling thread shows every user message; one raised on another thread is queued to this
// thread's event loop (the raising thread does not wait).
void QueueUserMessagesToThisThread();
