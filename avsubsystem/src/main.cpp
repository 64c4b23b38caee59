// plover: the A/V SoC's program (see PloverMain.h). Arguments are not read.
#include "PloverMain.h"

int main() { return Plover::Run(); }
