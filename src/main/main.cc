/*
 * Hands the process arguments to entry and returns its status.
 */
#include "main/entry.h"

int main(int argc, char** argv) {
  return pelk::entry(argc, argv);
}
