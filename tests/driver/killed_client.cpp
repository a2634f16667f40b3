// A client of TavricLwf's control device killed in the middle of its requests: it
// connects to the socket at the path it is given, sends a request and a memory
// share and kills itself before it reads an answer (DieMidRequest). The hostile
// clients' load starts it by the hundred.

#include "tests/driver/hostile_load.h"

int main(int argc, char** argv) { return argc == 2 ? tavric::testing::DieMidRequest(argv[1]) : 1; }
