#include "lib/run.hpp"

int main() { return tivra_desktop::run(); }
