/*
 * Entry point: hands control to velmora::run, which never returns.
 */
#include "lib/run.h"

int main() {
    velmora::run();
}
