#include "probe/probe_loop.h"

// The command line is not read: the probe has nothing to configure.
int main() { runTimingProbe(); }
