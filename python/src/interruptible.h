// python/src/interruptible.h
//
// Long work that Python's signal handlers can stop. The work runs on a
// thread of its own while the calling thread, without the GIL, runs the
// handlers of the signals that have arrived (PyErr_CheckSignals) every few
// milliseconds. When a handler raises (KeyboardInterrupt for SIGINT, or
// whatever a program's own SIGTERM handler raises), the work's next
// checkpoint throws, the work unwinds (an output file is discarded by its
// destructor), and the handler's exception is raised in Python: Ctrl-C
// stops a write instead of raising after it has committed.
// A reader would get wrong: Python runs signal handlers only in its main
// thread, so called from another thread the work runs to its end, as
// Python code there would. The caller's own thread count
// (velkor_embed::setCallThreads) goes with the work to its thread.
#pragma once

#include <functional>

namespace velkor_python {

// Called and returns with the GIL held. `work` must call `checkpoint`
// often (between batches); it gets no GIL. The work's own exception is
// rethrown unless a signal handler raised, whose exception wins.
void runInterruptibly(const std::function<void(const std::function<void()>& checkpoint)>& work);

}  // namespace velkor_python
