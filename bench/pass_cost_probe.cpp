#include <cstdint>
#include <cstdlib>

#include "probe/probe_loop.h"
#include "tests/fake_platform/fake_platform.h"

// The probe loop on the scripted platform of the tests, for the given number of passes of a
// 60 Hz display and a 10 MHz counter, so that an instruction count can be taken per pass.
int main(int argc, char** argv) {
  const long passes = argc > 1 ? std::strtol(argv[1], nullptr, 10) : 1000;
  fakeScript.frequency = 10000000;
  for (long pass = 1; pass <= passes; ++pass) {
    const std::int64_t vblank = pass * 10000000 / 60;
    fakeScript.passes.push_back({static_cast<std::uint64_t>(vblank), vblank + 523 + pass % 97});
  }
  runTimingProbe();
}
