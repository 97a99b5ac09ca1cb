#include <cstdio>
#include <cstdlib>

// The least a pass could spend on its line: one printf of three numbers of the same sizes as the
// probe's, and a flush.
int main(int argc, char** argv) {
  const long passes = argc > 1 ? std::strtol(argv[1], nullptr, 10) : 1000;
  for (long pass = 1; pass <= passes; ++pass) {
    std::printf("Adjustment is: %lld, dwm flush interval: %lld, vsync interval %lld\n",
                static_cast<long long>(52 + pass % 97), static_cast<long long>(16667 - pass % 2),
                static_cast<long long>(16667 - pass % 3 / 2));
    std::fflush(stdout);
  }
}
