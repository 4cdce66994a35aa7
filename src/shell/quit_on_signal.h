#pragma once

// Ends the event loop normally on SIGTERM and SIGINT (Unix), so that a
// session logout or Ctrl+C still runs the teardown: playback stops and
// pending settings reach the disk. Elsewhere it does nothing.
void quitOnTerminationSignals();
