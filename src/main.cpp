#include "lib/run.h"

int main(int argc, char** argv) { tev_desktop_lib::lib::run(argc, argv); }
