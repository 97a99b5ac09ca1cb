// A program that imports dwmapi.dll the ordinary way, as a check on the planted-library test:
// started beside the planted copy, it has to pick that copy up.
#include <windows.h>

#include <dwmapi.h>

int main() { return DwmFlush() == S_OK ? 0 : 1; }
