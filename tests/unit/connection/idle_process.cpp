// A process that only waits to be ended, whatever its arguments: stands in
// for processes whose command lines the leftover-engine cleanup must judge.
#include <unistd.h>

int main() {
  while (true) pause();
}
