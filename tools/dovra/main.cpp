// dovra command (placeholder until the full tool lands).
#include "dovra/dovra.h"
#include <cstdio>
int main() { std::puts("dovra"); return 0; }
