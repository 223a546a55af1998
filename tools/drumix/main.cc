// drumix: image stream of a block device.
#include "tools/drumix/drumix.h"

int main(int argc, char** argv) { return DrumixMain(argc, argv); }
