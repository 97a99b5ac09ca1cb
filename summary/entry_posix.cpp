#include "summary/system.h"

int main(int argc, char** argv) { return os::summaryMain({argv, argv + argc}); }
