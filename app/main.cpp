// Entry of the Vantrel executable.
#include <cstdio>

int main() {
  std::puts("Vantrel: the program has no window yet.");
  return 0;
}
