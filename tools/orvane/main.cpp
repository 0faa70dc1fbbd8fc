#include <cstdio>

int main() {
  std::puts("orvane: the command-line host is not built yet");
  return 0;
}
