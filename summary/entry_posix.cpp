/*
 * Hands the arguments to summaryMain unconverted, the program's name included.
 */
#include "summary/main.h"

int main(int argc, char** argv) { return summaryMain({argv, argv + argc}); }
