#pragma once

// Sets up the counter and the carried values, then for ever waits for the compositor's next
// pass and writes one report line for it. Ends only when the process is ended from outside.
[[noreturn]] void runTimingProbe();
